/*
 * Checks the whole text first and computes the value in a second pass, so out is written only on
 * success.
 */
#include "pc/Decimal.h"

#include <cctype>

namespace tallybot {

bool parseDecimal(const std::string& text, double& out)
{
    bool digits = false;
    bool point = false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    // An empty text or a lone point has no digit and fails here.
    if (!digits || text.size() > 20)
        return false;
    // Worked out by hand: the C library's parser follows the locale.
    double value = 0;
    double scale = 1;
    bool fraction = false;
    for (char c : text) {
        if (c == '.') {
            fraction = true;
        } else if (fraction) {
            // For ".25", scale 0.1 adds 0.2, then 0.01 adds 0.05.
            scale /= 10;
            value += (c - '0') * scale;
        } else {
            value = value * 10 + (c - '0');
        }
    }
    out = value;
    return true;
}

} // namespace tallybot
