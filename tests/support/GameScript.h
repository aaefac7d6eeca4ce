#pragma once
// Headless scripts that play a game from its start, and readers for the
// screen, attribute and sound dumps they print.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pc/Cp437.h"
#include "support/HeadlessRun.h"

namespace tallybot::testing {

// A screen dump row as CP437 bytes, one per column.
inline std::string rowBytes(const Dump& screen, int row) { return utf8ToCp437(screen.lines.at(row - 1)); }

// The attribute byte of a column in an attrs dump row.
inline int attrAt(const Dump& attrs, int row, int column)
{
    return std::stoi(attrs.lines.at(row - 1).substr((column - 1) * 2, 2), nullptr, 16);
}

struct Sound {
    double start, hz, on, off;
};

inline std::vector<Sound> soundsOf(const Dump& d)
{
    std::vector<Sound> out;
    for (const auto& line : d.lines) {
        Sound s{};
        if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &s.start, &s.hz, &s.on, &s.off) == 4)
            out.push_back(s);
    }
    return out;
}

// When the intro tune of the first game has played out (0 on a silent speaker).
inline double introEnd()
{
    static const double end = [] {
        const HeadlessResult r = runHeadless("key enter\nwait 30\nsounds\n");
        double last = 0;
        if (const Dump* d = r.find("sounds"))
            for (const Sound& s : soundsOf(*d))
                if (s.start < 20)
                    last = std::max(last, s.start + s.on + s.off);
        return last;
    }();
    return end;
}

// A script that ends the title with the key and waits until just after the
// game's first tick has begun, then goes on with the rest.
inline std::string atGameStart(const std::string& rest, const std::string& titleKey = "enter")
{
    char wait[64];
    std::snprintf(wait, sizeof wait, "wait %.3f\n", introEnd() + 0.05);
    return "key " + titleKey + "\n" + wait + rest;
}

} // namespace tallybot::testing
