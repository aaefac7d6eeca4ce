#pragma once
// Verification of a replay held in memory: the verdict --verify prints, as
// data, for a program that checks replays it was sent.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tallybot {

struct VerifiedGame { int game = 0; double score = 0; int level = 0; std::string name; };
struct Verification {
    int status = 0;        // 0 verified; 2 malformed, not a replay, another version or too large; 3 parted; 4 stopped
    std::string message;   // what --verify prints on standard error for it ("LINE: ..." or "NAME: LINE: the run parted ...")
    int line = 0;          // the replay's line at fault, 0 when none
    std::vector<VerifiedGame> games; // each game that ended as the replay says, in order
};
// Plays a replay held in memory on a virtual clock: no disk, no standard streams, no global mutable state, so
// several may run at once on different threads.  stop is polled at each wait of the game; when it returns true
// the run ends with status 4.
Verification verifyReplayText(std::string_view text, const std::string& name, const std::function<bool()>& stop = {});

} // namespace tallybot
