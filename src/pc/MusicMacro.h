#pragma once
// The music macro language of the PC speaker, parsed into sound elements.
//
//   m f|b|n|s|l   foreground / background mode; normal, staccato, legato
//   o0..o6  > <   octave (octave 3 begins at middle C), one octave up / down
//   l1..l64       default note length: 1/n of a whole note
//   a..g          a note, then "#" or "+" (sharp) or "-" (flat), an optional
//                 length 1..64 for this note alone and any number of dots
//   n0..n84       a note by number (0 is a rest of the default length)
//   p1..p64       a rest of 1/n of a whole note, dots allowed
//   t32..t255     tempo: accepted and ignored, the tempo stays fixed
// Case does not matter and blanks are skipped.  Anything else is skipped
// without complaint, and numbers out of range are clamped.
#include <string>
#include <vector>

namespace tallybot {

enum class Articulation { Normal, Staccato, Legato };

struct MusicState {
    bool background = false; // "mb" / "mf"
    Articulation articulation = Articulation::Normal;
    int octave = 4; // 0..6
    int length = 4; // a note lasts 1/length of a whole note
};

// One element before it is placed on the clock.
struct MusicElement {
    double hz = 0;  // 0 for a rest
    double on = 0;  // sounding seconds
    double off = 0; // silent seconds after it
};

struct MusicResult {
    std::vector<MusicElement> elements;
    MusicState state;
};

// A whole note lasts this long: 120 quarter notes a minute.
inline constexpr double WholeNoteSeconds = 2.0;

// Equal temperament with A of octave 3 at 440 Hz; semitone 0 is C of octave 0.
double noteFrequency(int semitone);

MusicResult parseMusic(const std::string& text, const MusicState& state);

} // namespace tallybot
