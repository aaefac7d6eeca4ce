#pragma once
// A replay read whole into memory, for the tests that look at all its
// events at once.  The program itself reads a replay an event at a time, as
// it plays (ReplayReader), and never holds it whole.
#include <string>
#include <string_view>
#include <vector>

#include "replay/ReplayFile.h"

namespace tallybot::testing {

struct WholeReplay {
    ReplayHeader header;
    std::vector<ReplayEvent> events;
    bool complete = false; // the file holds the run's end
    int endLine = 1;       // the number of the line after the last one read
    int errorLine = 0;     // 0 when the file is good; else nothing above is kept
    std::string error;     // what is wrong on that line
};

inline WholeReplay readWholeReplay(std::string_view text)
{
    WholeReplay whole;
    ReplayReader reader(text);
    if (reader.readHeader()) {
        whole.header = reader.header();
        ReplayEvent event;
        while (reader.next(event))
            whole.events.push_back(event);
        whole.complete = reader.complete();
        whole.endLine = reader.endLine();
    }
    if (reader.errorLine() != 0) {
        whole = {};
        whole.errorLine = reader.errorLine();
        whole.error = reader.error();
    }
    return whole;
}

} // namespace tallybot::testing
