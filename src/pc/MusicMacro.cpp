#include "pc/MusicMacro.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tallybot {

namespace {

constexpr int MinOctave = 0;
constexpr int MaxOctave = 6;
constexpr int MinLength = 1;
constexpr int MaxLength = 64;
constexpr int MaxNoteNumber = 84;

// Semitones above C of each note letter a..g.
constexpr int LetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool done()
    {
        skipBlanks();
        return pos_ >= text_.size();
    }

    // The next significant character in lower case, or 0 at the end.
    char peek()
    {
        skipBlanks();
        if (pos_ >= text_.size())
            return 0;
        const char c = text_[pos_];
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }

    // Takes the next significant character; a NUL byte inside the text is
    // taken like any other unknown character, so the reader always moves on.
    char next()
    {
        const char c = peek();
        if (pos_ < text_.size())
            ++pos_;
        return c;
    }

    // A run of digits, saturated so that a long run cannot overflow.  False
    // when no digit follows.
    bool number(int& out)
    {
        if (!(peek() >= '0' && peek() <= '9'))
            return false;
        long value = 0;
        while (peek() >= '0' && peek() <= '9') {
            value = std::min(value * 10 + (next() - '0'), 1000000L);
        }
        out = static_cast<int>(value);
        return true;
    }

    // The factor that any dots give a length: each dot adds half of what
    // the one before it added.
    double dots()
    {
        double factor = 1.0;
        double added = 0.5;
        while (peek() == '.') {
            next();
            factor += added;
            added /= 2;
        }
        return factor;
    }

private:
    void skipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                                       text_[pos_] == '\r'))
            ++pos_;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

int clampInt(int value, int lo, int hi) { return std::max(lo, std::min(hi, value)); }

void addNote(MusicResult& result, int semitone, double seconds)
{
    double sounding = seconds;
    switch (result.state.articulation) {
    case Articulation::Normal: sounding = seconds * 7.0 / 8.0; break;
    case Articulation::Staccato: sounding = seconds * 3.0 / 4.0; break;
    case Articulation::Legato: break;
    }
    result.elements.push_back({noteFrequency(semitone), sounding, seconds - sounding});
}

void addRest(MusicResult& result, double seconds) { result.elements.push_back({0.0, 0.0, seconds}); }

} // namespace

double noteFrequency(int semitone) { return 440.0 * std::pow(2.0, (semitone - (3 * 12 + 9)) / 12.0); }

MusicResult parseMusic(const std::string& text, const MusicState& state)
{
    MusicResult result;
    result.state = state;
    MusicState& s = result.state;
    // A carried state from elsewhere is brought back into range first.
    s.octave = clampInt(s.octave, MinOctave, MaxOctave);
    s.length = clampInt(s.length, MinLength, MaxLength);

    Reader in(text);
    int n = 0;
    while (!in.done()) {
        const char c = in.next();
        switch (c) {
        case 'm':
            switch (in.peek()) {
            case 'f': s.background = false; in.next(); break;
            case 'b': s.background = true; in.next(); break;
            case 'n': s.articulation = Articulation::Normal; in.next(); break;
            case 's': s.articulation = Articulation::Staccato; in.next(); break;
            case 'l': s.articulation = Articulation::Legato; in.next(); break;
            default: break;
            }
            break;
        case 'o':
            if (in.number(n))
                s.octave = clampInt(n, MinOctave, MaxOctave);
            break;
        case '>': s.octave = std::min(s.octave + 1, MaxOctave); break;
        case '<': s.octave = std::max(s.octave - 1, MinOctave); break;
        case 'l':
            if (in.number(n))
                s.length = clampInt(n, MinLength, MaxLength);
            break;
        case 't':
            in.number(n); // the tempo is fixed; the number is consumed and ignored
            break;
        case 'p': {
            int length = s.length;
            if (in.number(n))
                length = clampInt(n, MinLength, MaxLength);
            addRest(result, WholeNoteSeconds / length * in.dots());
            break;
        }
        case 'n':
            if (in.number(n)) {
                n = clampInt(n, 0, MaxNoteNumber);
                const double seconds = WholeNoteSeconds / s.length * in.dots();
                if (n == 0)
                    addRest(result, seconds);
                else
                    addNote(result, n - 1, seconds);
            }
            break;
        case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': {
            int semitone = s.octave * 12 + LetterSemitone[c - 'a'];
            const char accidental = in.peek();
            if (accidental == '#' || accidental == '+') {
                ++semitone;
                in.next();
            } else if (accidental == '-') {
                --semitone;
                in.next();
            }
            int length = s.length;
            if (in.number(n))
                length = clampInt(n, MinLength, MaxLength);
            addNote(result, semitone, WholeNoteSeconds / length * in.dots());
            break;
        }
        default:
            break; // not part of the language: skipped
        }
    }
    return result;
}

} // namespace tallybot
