#include "monsters/Rules.h"

namespace tallybot {

int monsterForDraw(double r)
{
    if (r < 0.15)
        return 4;
    if (r < 0.4)
        return 3;
    if (r <= 0.675)
        return 2;
    return 1;
}

const std::string& deathSequence()
{
    // The figure loses its edges, then its middle block turns into ever
    // smaller dots: 46 fixed characters, the sun symbol, five blanks.
    static const std::string sequence = [] {
        static constexpr unsigned char shrinking[46] = {
            219, 219, 219, 219, //
            222, 219, 219, 219, //
            222, 219, 219, 221, //
            32,  219, 219, 32,  //
            32,  222, 219, 32,  //
            32,  32,  219, 32,  //
            32,  32,  254, 32,  //
            32,  32,  249, 32,  //
            32,  32,  250, 32,  //
            32,  32,  43,  32,  //
            32,  32,  42,  32,  //
            32,  32,
        };
        std::string s(reinterpret_cast<const char*>(shrinking), sizeof shrinking);
        s += static_cast<char>(15);
        s += std::string(5, ' ');
        return s;
    }();
    return sequence;
}

} // namespace tallybot
