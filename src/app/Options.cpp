/*
 * Turns the argument list into an OptionsParse, and holds the help text, the version text and the
 * name of the score file variable. parseOptions walks the arguments once from left to right and
 * fills Options as it goes; the first bad argument ends the walk with error set. Rules that span
 * several options wait until the walk is over, when conflicts looks at the filled Options together
 * with flags for options whose presence their values may not show. Nothing is printed or opened
 * here: help, version and error go back to the caller as data.
 */
#include "app/Options.h"

#include <cctype>

#include "pc/Decimal.h"
#include "pc/Printable.h"

namespace tallybot {

// programVersion cuts this at the first newline and puts the result in the header of a recording,
// so the first line has to stay the program's name and version alone.
const char* const VersionText = "tallybot 1.0.0\n"
                                "Copyright (c) 2026 The TALLYBOT authors.\n"
                                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";

// parseOptions does not read the environment itself; it is handed the variable's value. usageText
// spells the name out again, so the two change together.
const char* const ScoreFileVariable = "TALLYBOT_SCORE_FILE";

std::string usageText()
{
    return "Usage: tallybot [OPTION]...\n"
           "A maze-chase game dressed up as a spreadsheet, for an 80x24 terminal.\n"
           "\n"
           "  --headless SCRIPT    run on a virtual clock, driven by SCRIPT (- for stdin)\n"
           "  --seed N             fix the random seed (0 to 4294967295)\n"
           "  --display=KIND       auto, mono, color or palette (default auto)\n"
           "  --keys=SET           also steer with letters: vi (h j k l) or wasd\n"
           "  --no-sound           no audio output\n"
           "  --wav FILE           record the speaker to a WAV file\n"
           "  --sound-log FILE     write every sound element to FILE\n"
           "  --score-file PATH    keep the all-time table in PATH\n"
           "  --record FILE        write a replay of the run to FILE\n"
           "  --replay FILE        show the run a replay holds (with --headless, the\n"
           "                       script's waits and dumps look at it)\n"
           "  --replay-speed R     show the replay R times as fast as it was played\n"
           "  --verify FILE        play a replay as fast as it runs and print each\n"
           "                       game's score, level and name; status 3 if it does\n"
           "                       not play out\n"
           "  --submit URL [FILE]  post the replay FILE to the score server at URL (such as\n"
           "                       http://127.0.0.1:8080/); with --record, the run's replay\n"
           "                       at its end; status 1 when the server does not enter it\n"
           "  --help               show this help and exit\n"
           "  --version            show the version and exit\n"
           "\n"
           "Keys: arrows or keypad 2 4 6 8 (5 = down) move (with --keys, also h j k l\n"
           "or w a s d), space flips the indicator, Ctrl-C quits at once,\n"
           "Ctrl-Z suspends (fg resumes).\n"
           "\n"
           "The all-time table is $XDG_DATA_HOME/tallybot/TALLYBOT.SCO (that is\n"
           "~/.local/share/tallybot/TALLYBOT.SCO when XDG_DATA_HOME is not set), or\n"
           "TALLYBOT.SCO in the current directory when there is one there already;\n"
           "--score-file or the environment variable TALLYBOT_SCORE_FILE names another\n"
           "file.  Headless, it is TALLYBOT.SCO in the current directory.\n";
}

namespace {

// Digits alone are accepted, with no sign or space. Leading zeros count towards the length, so
// "0000000007" is 7 but one more zero is refused. out is left as it was on failure.
bool parseSeed(const std::string& text, std::uint32_t& out)
{
    // Ten digits are enough for 4294967295, and they keep value at 9999999999 or less, so the loop
    // below cannot overflow before the range is checked.
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long value = 0;
    for (char c : text) {
        // isdigit is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // "4294967296" passes the length and digit tests and is stopped here; "4294967295" goes
    // through.
    if (value > 0xFFFFFFFFull)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// A speed: a decimal number above 0 and at most 1000.
bool parseSpeed(const std::string& text, double& out)
{
    double value = 0;
    // Written as !(value > 0) rather than value <= 0 so that a NaN, for which both comparisons are
    // false, would be refused too.
    if (!parseDecimal(text, value) || !(value > 0) || value > 1000)
        return false;
    out = value;
    return true;
}

// The options that do not go together.  Empty when these do.
std::string conflicts(const Options& o, bool seedGiven, bool displayGiven, bool keysGiven, bool speedGiven)
{
    // These two are optionals, so the test asks whether the option was given, not what it holds.
    // The checks below run in order, and the first that matches is the one reported.
    const bool replaying = o.replayPath || o.verifyPath;
    if (o.replayPath && o.verifyPath)
        return "--replay and --verify do not go together";
    // ReplaySession looks at recordPath first and then ignores the replay paths, so the pair has
    // to be stopped here.
    if (!o.recordPath.empty() && replaying)
        return "--record does not go with --replay or --verify";
    if (o.verifyPath && o.headlessScript)
        return "--verify plays on a clock of its own: no --headless";
    // The flags are needed because --display=auto leaves display empty, just as no option does. In
    // the same way --keys=pc and --replay-speed 1 equal the defaults.
    if (replaying && (seedGiven || displayGiven))
        return "a replay names its own seed and display: no --seed or --display with --replay or --verify";
    if (replaying && keysGiven)
        return "a replay names its own keys: no --keys with --replay or --verify";
    // With --verify alone replayPath is empty, so a speed is refused there as well.
    if (speedGiven && (!o.replayPath || o.headlessScript))
        return "--replay-speed goes with --replay in the terminal";
    // The two empty() results are equal when both or neither of FILE and --record are given, so
    // exactly one of them must name the replay. "--submit URL" alone is refused, and so is
    // "--submit URL FILE --record OTHER".
    if (!o.submitUrl.empty() && (replaying || (o.submitPath.empty() == o.recordPath.empty())))
        return "--submit URL FILE posts a replay; --submit URL with --record posts the run's";
    return {};
}

} // namespace

OptionsParse parseOptions(const std::vector<std::string>& args, const std::string& scoreFileFromEnvironment)
{
    OptionsParse result;
    Options& o = result.options;
    // Done before the walk so that --score-file can overwrite it. scoreFileNamed also keeps
    // choosePlayersTable from putting the player's own table in its place.
    if (!scoreFileFromEnvironment.empty()) {
        o.scoreFile = scoreFileFromEnvironment;
        o.scoreFileNamed = true;
    }
    bool seedGiven = false;
    bool displayGiven = false;
    bool keysGiven = false;
    bool speedGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // rfind with position 0 can match only at the start, so this is a prefix test. The first
        // '=' ends the name: "--wav=a=b" gives "--wav" and "a=b". "--wav=" gives an empty inline
        // value, which is not the same as none.
        if (name.rfind("--", 0) == 0) {
            if (const auto eq = name.find('='); eq != std::string::npos) {
                inlineValue = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
        }
        // Takes the inline value, or else the next argument, moving i past it so that the loop
        // does not see it again. The next argument is taken whatever it looks like, even with
        // leading dashes. On failure error is already set, so the caller only has to return.
        auto value = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                result.error = "option '" + printable(name) + "' needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto noValue = [&] {
            if (inlineValue) {
                result.error = "option '" + printable(name) + "' takes no value";
                return false;
            }
            return true;
        };
        std::string v;
        // Neither --help nor --version ends the walk, so a bad argument after one of them still
        // sets error.
        if (name == "--help" || name == "-h") {
            if (!noValue())
                return result;
            o.help = true;
        } else if (name == "--version") {
            if (!noValue())
                return result;
            o.version = true;
        } else if (name == "--no-sound") {
            if (!noValue())
                return result;
            o.noSound = true;
        } else if (name == "--headless") {
            if (!value(v))
                return result;
            o.headlessScript = v;
        } else if (name == "--seed") {
            if (!value(v))
                return result;
            std::uint32_t seed = 0;
            if (!parseSeed(v, seed)) {
                result.error = "--seed needs a whole number from 0 to 4294967295, not '" + printable(v) + "'";
                return result;
            }
            o.seed = seed;
            seedGiven = true;
        } else if (name == "--display") {
            if (!value(v))
                return result;
            displayGiven = true;
            // Clears what an earlier --display may have set, so that the last one given counts.
            if (v == "auto")
                o.display.reset();
            else if (v == "mono")
                o.display = DisplayKind::Monochrome;
            else if (v == "color" || v == "colour")
                o.display = DisplayKind::Colour;
            else if (v == "palette")
                o.display = DisplayKind::Palette;
            else {
                result.error = "--display is auto, mono, color or palette, not '" + printable(v) + "'";
                return result;
            }
        } else if (name == "--keys") {
            if (!value(v))
                return result;
            keysGiven = true;
            if (v == "pc")
                o.keys = PlayKeys::Pc;
            else if (v == "vi")
                o.keys = PlayKeys::Vi;
            else if (v == "wasd")
                o.keys = PlayKeys::Wasd;
            else {
                result.error = "--keys is pc, vi or wasd, not '" + printable(v) + "'";
                return result;
            }
        } else if (name == "--wav") {
            if (!value(o.wavPath))
                return result;
        } else if (name == "--sound-log") {
            if (!value(o.soundLogPath))
                return result;
        } else if (name == "--score-file") {
            if (!value(o.scoreFile))
                return result;
            if (o.scoreFile.empty()) {
                result.error = "--score-file needs a path";
                return result;
            }
            o.scoreFileNamed = true;
        } else if (name == "--record" || name == "--replay" || name == "--verify") {
            if (!value(v))
                return result;
            // An empty recordPath means no recording, so without this check "--record=" would be
            // dropped without a word.
            if (v.empty()) {
                result.error = name + " needs a file";
                return result;
            }
            if (name == "--record")
                o.recordPath = v;
            else if (name == "--replay")
                o.replayPath = v;
            else
                o.verifyPath = v;
        } else if (name == "--submit") {
            if (!value(o.submitUrl))
                return result;
            if (o.submitUrl.empty()) {
                result.error = "--submit needs the server's address";
                return result;
            }
            // The optional FILE is taken only when the URL was an argument of its own; i already
            // stands on the URL here. "--submit URL run.rep" takes run.rep, "--submit URL --record
            // F" leaves --record to the next round, and after "--submit=URL" a run.rep is refused
            // as an unknown option.
            if (!inlineValue && i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0)
                o.submitPath = args[++i];
        } else if (name == "--replay-speed") {
            if (!value(v))
                return result;
            if (!parseSpeed(v, o.replaySpeed)) {
                result.error = "--replay-speed needs a number above 0 and at most 1000, such as 2 or 0.5, not '" +
                               printable(v) + "'";
                return result;
            }
            speedGiven = true;
        } else {
            // Stray words such as a lone file name end here too. args[i] is shown rather than
            // name, which has lost its "=value" part.
            result.error = "unknown option '" + printable(args[i]) + "'";
            return result;
        }
    }
    result.error = conflicts(o, seedGiven, displayGiven, keysGiven, speedGiven);
    return result;
}

} // namespace tallybot
