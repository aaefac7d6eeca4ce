#pragma once
// The music macro language of the PC speaker, parsed into sound elements.
#include <string>
#include <vector>

namespace tallybot {

struct MusicState {
    bool background = false; // "mb" / "mf"
    bool staccato = false;   // "ms" / "mn"
    int octave = 4;          // "o", ">" and "<"
    int length = 4;          // "l": a note lasts 1/length of a whole note
};

// One element before it is placed on the clock.
struct MusicElement {
    double hz = 0; // 0 for a pause
    double on = 0;
    double off = 0;
};

struct MusicResult {
    std::vector<MusicElement> elements;
    MusicState state;
};

MusicResult parseMusic(const std::string& text, const MusicState& state);

} // namespace tallybot
