/*
 * Holds the one table that defines the game's command line and fills an Options from it.
 * parseOptions() first puts in the score file the environment names, then hands the words to
 * readCommandLine(), which looks up each option, calls its taker to check and store the value, and
 * checks the rules once the words are all read. A taker reports a bad value as text that follows
 * the option's name, and this becomes OptionsParse::error. usageText() makes the help from the
 * same table.
 */
#include "app/Options.h"

#include <cctype>

#include "pc/Decimal.h"
#include "pc/Printable.h"

namespace tallybot {

// TALLYBOT_VERSION is the version of CMake's project(), the one place it is set.
const char* const VersionText = "tallybot " TALLYBOT_VERSION "\n"
                                "Copyright (c) 2026 The TALLYBOT authors.\n"
                                "License MIT: <https://opensource.org/licenses/MIT>.\n"
                                "This is free software: you are free to change and redistribute it.\n"
                                "There is NO WARRANTY, to the extent permitted by law.\n";

// Only the variable's name is kept here; parseOptions() does not read the environment itself but
// is handed the value.
const char* const ScoreFileVariable = "TALLYBOT_SCORE_FILE";

namespace {

// The value is read into 64 bits and narrowed only after it has passed the limit 0xFFFFFFFF, that
// is 4294967295, so the cast loses no bits. When the text is refused, out keeps what it had.
bool parseSeed(const std::string& text, std::uint32_t& out)
{
    std::uint64_t value = 0;
    if (!parseWhole(text, 0xFFFFFFFFull, value, 10))
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// A speed: a decimal number above 0 and at most 1000.
bool parseSpeed(const std::string& text, double& out)
{
    double value = 0;
    // The form !(value > 0) also refuses a NaN, for which a plain value <= 0 would be false. So 0
    // and 1000.5 are refused, while 0.5 and 1000 pass.
    if (!parseDecimal(text, value) || !(value > 0) || value > 1000)
        return false;
    out = value;
    return true;
}

// A file the option names: any text but the empty one.
std::string takeFile(std::string& out, const std::string& v)
{
    // An empty path stands for an option not given: the --submit rule and clashingOutputs() both
    // read an empty recordPath that way. If "--record=" were taken, the run would go unrecorded
    // without a word.
    if (v.empty())
        return "needs a file";
    out = v;
    return {};
}

// Reads into a local string first, so that a refused value leaves the optional as it was. The
// rules and choosePlayersTable() ask only whether replayPath is set, so it must not be set to an
// empty name.
std::string takeFile(std::optional<std::string>& out, const std::string& v)
{
    std::string file;
    std::string complaint = takeFile(file, v);
    if (complaint.empty())
        out = std::move(file);
    return complaint;
}

} // namespace

// The order of the rules decides which message is shown when several are broken: "--replay a
// --verify b --seed 1" breaks the first and the fourth, and the first is reported. A rule's names
// must match the options' names letter for letter, since a misspelt one simply never matches. The
// --submit rule compares two empty() results, so it refuses both when neither a FILE nor --record
// is given and when both are, leaving exactly one source for the replay.
const OptionTable<Options>& optionTable()
{
    // Built at the first call and kept until the program ends, so the returned reference and the
    // option pointers that find() gives stay good. The fields of an entry must follow their order
    // in Option, as designated initializers require. The lambdas capture nothing, because take,
    // takeOperand and refuses are plain function pointers; they work only on the settings passed
    // in.
    static const OptionTable<Options> table{
        .helpBefore = "Usage: tallybot [OPTION]...\n"
                      "A maze-chase game dressed up as a spreadsheet, for an 80x24 terminal.\n"
                      "\n",
        .options =
            {
                {.name = "window",
                 .help = "play in a window of its own (F11: full screen)",
                 .take = turnOn<&Options::window>},
                {.name = "headless",
                 .argument = OptionArgument::Value,
                 .shown = " SCRIPT",
                 .help = "run on a virtual clock, driven by SCRIPT (- for stdin)",
                 .take = keep<&Options::headlessScript>},
                {.name = "seed",
                 .argument = OptionArgument::Value,
                 .shown = " N",
                 .help = "fix the random seed (0 to 4294967295)",
                 .take = [](Options& o, const std::string& v) {
                     std::uint32_t seed = 0;
                     // The complaint reads on from the option's name: "--seed 4294967296" gives
                     // "--seed needs a whole number from 0 to 4294967295, not '4294967296'".
                     if (!parseSeed(v, seed))
                         return needsInstead("a whole number from 0 to 4294967295", v);
                     // The seed is optional, so --seed 0 is a seed like the others and differs
                     // from giving none.
                     o.seed = seed;
                     return std::string();
                 }},
                {.name = "display",
                 .argument = OptionArgument::Value,
                 .shown = "=KIND",
                 .help = "auto, mono, color or palette (default auto)",
                 .take = [](Options& o, const std::string& v) {
                     if (v == "auto") {
                         // Undoes an earlier --display on the same line, so the last one wins. The
                         // option still counts as given, and --display=auto is therefore refused
                         // together with --replay or --verify like the other kinds.
                         o.display.reset();
                         return std::string();
                     }
                     // For "colour" the test below stops before valueNamed() is called, so this
                     // starting value is the one stored. It must stay Colour.
                     DisplayKind kind = DisplayKind::Colour; // "colour" is taken for "color"
                     if (v != "colour" && !valueNamed(DisplayKindNames, v, kind))
                         return "is auto, mono, color or palette, not '" + printable(v) + "'";
                     o.display = kind;
                     return std::string();
                 }},
                {.name = "keys",
                 .argument = OptionArgument::Value,
                 .shown = "=SET",
                 .help = "also steer with letters: vi (h j k l) or wasd",
                 .take = [](Options& o, const std::string& v) {
                     if (!valueNamed(PlayKeysNames, v, o.keys))
                         return "is pc, vi or wasd, not '" + printable(v) + "'";
                     return std::string();
                 }},
                {.name = "no-sound",
                 .help = "no audio output",
                 .take = turnOn<&Options::noSound>},
                {.name = "wav",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "record the speaker to a WAV file",
                 .take = keep<&Options::wavPath>},
                {.name = "sound-log",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "write every sound element to FILE",
                 .take = keep<&Options::soundLogPath>},
                {.name = "score-file",
                 .argument = OptionArgument::Value,
                 .shown = " PATH",
                 .help = "keep the all-time table in PATH",
                 .take = [](Options& o, const std::string& v) {
                     if (v.empty())
                         return std::string("needs a path");
                     // The flag is set even when the path equals the default: "--score-file
                     // TALLYBOT.SCO" must keep that very file, while choosePlayersTable() is free
                     // to replace an unnamed default with the player's own table.
                     o.scoreFile = v;
                     o.scoreFileNamed = true;
                     return std::string();
                 }},
                {.name = "record",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "write a replay of the run to FILE",
                 .take = [](Options& o, const std::string& v) { return takeFile(o.recordPath, v); }},
                {.name = "replay",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "show the run a replay holds (with --headless, the\n"
                         "script's waits and dumps look at it)",
                 .take = [](Options& o, const std::string& v) { return takeFile(o.replayPath, v); }},
                {.name = "replay-speed",
                 .argument = OptionArgument::Value,
                 .shown = " R",
                 .help = "show the replay R times as fast as it was played",
                 .take = [](Options& o, const std::string& v) {
                     // Writes straight into the settings, which is fine because parseSpeed()
                     // changes its output only when it accepts the text; a refused speed leaves
                     // the 1 from Options in place.
                     if (!parseSpeed(v, o.replaySpeed))
                         return needsInstead("a number above 0 and at most 1000, such as 2 or 0.5", v);
                     return std::string();
                 }},
                {.name = "verify",
                 .argument = OptionArgument::Value,
                 .shown = " FILE",
                 .help = "play a replay as fast as it runs and print each\n"
                         "game's score, level and name; status 3 if it does\n"
                         "not play out",
                 .take = [](Options& o, const std::string& v) { return takeFile(o.verifyPath, v); }},
                {.name = "submit",
                 .argument = OptionArgument::Value,
                 .shown = " URL [FILE]",
                 .help = "post the replay FILE to the score server at URL (such as\n"
                         "http://127.0.0.1:8080/); with --record, the run's replay\n"
                         "at its end; status 1 when the server does not enter it",
                 .take = [](Options& o, const std::string& v) {
                     // An empty submitUrl is how the --json rule recognises that --submit is
                     // missing, so an empty address cannot be taken.
                     if (v.empty())
                         return std::string("needs the server's address");
                     // The FILE is taken separately, and only when the URL was a word of its own.
                     // With "--submit=URL FILE" the FILE is read as the next option and refused as
                     // an unexpected argument.
                     o.submitUrl = v;
                     return std::string();
                 },
                 .takeOperand = [](Options& o, const std::string& file) { o.submitPath = file; }},
                {.name = "json",
                 .help = "with --submit, print the server's answer (JSON) as it is",
                 .take = turnOn<&Options::json>},
                {.name = "help",
                 .help = "show this help and exit",
                 .take = turnOn<&Options::help>,
                 .alias = "-h"},
                {.name = "version",
                 .help = "show the version and exit",
                 .take = turnOn<&Options::version>},
            },
        .helpAfter = "\n"
                     "Keys: arrows or keypad 2 4 6 8 (5 = down) move (with --keys, also h j k l\n"
                     "or w a s d), space flips the indicator, Ctrl-C quits at once,\n"
                     "Ctrl-Z suspends (fg resumes).\n"
                     "\n"
                     "The all-time table is $XDG_DATA_HOME/tallybot/TALLYBOT.SCO (that is\n"
                     "~/.local/share/tallybot/TALLYBOT.SCO when XDG_DATA_HOME is not set), or\n"
                     "TALLYBOT.SCO in the current directory when there is one there already;\n"
                     "--score-file or the environment variable TALLYBOT_SCORE_FILE names another\n"
                     "file.  Headless, it is TALLYBOT.SCO in the current directory.\n",
        .rules =
            {
                {.options = {"replay"}, .excludes = {"verify"}, .message = "--replay and --verify do not go together"},
                {.options = {"record"},
                 .excludes = {"replay", "verify"},
                 .message = "--record does not go with --replay or --verify"},
                {.options = {"verify"},
                 .excludes = {"headless"},
                 .message = "--verify plays on a clock of its own: no --headless"},
                {.options = {"replay", "verify"},
                 .excludes = {"seed", "display"},
                 .message = "a replay names its own seed and display: no --seed or --display with --replay or --verify"},
                {.options = {"window"},
                 .excludes = {"headless", "verify"},
                 .message = "--window does not go with --headless or --verify"},
                {.options = {"replay", "verify"},
                 .excludes = {"keys"},
                 .message = "a replay names its own keys: no --keys with --replay or --verify"},
                {.options = {"replay-speed"},
                 .excludes = {"headless"},
                 .refuses = [](const Options& o) { return !o.replayPath; },
                 .message = "--replay-speed goes with --replay in the terminal"},
                // What --submit posts: the replay FILE after its URL, or the run --record writes, one of them.
                {.options = {"submit"},
                 .excludes = {"replay", "verify"},
                 .refuses = [](const Options& o) { return o.submitPath.empty() == o.recordPath.empty(); },
                 .message = "--submit URL FILE posts a replay; --submit URL with --record posts the run's"},
                {.options = {"json"},
                 .excludes = {},
                 .refuses = [](const Options& o) { return o.submitUrl.empty(); },
                 .message = "--json goes with --submit"},
            },
    };
    return table;
}

std::string usageText()
{
    return helpText(optionTable());
}

OptionsParse parseOptions(const std::vector<std::string>& args, const std::string& scoreFileFromEnvironment)
{
    OptionsParse result;
    Options& o = result.options;
    // Done before the command line is read, because the taker of --score-file overwrites both
    // members: with /a in the environment and "--score-file /b", the result is /b. An empty value
    // leaves the default name and scoreFileNamed false.
    if (!scoreFileFromEnvironment.empty()) {
        o.scoreFile = scoreFileFromEnvironment;
        o.scoreFileNamed = true;
    }
    // o refers to result.options, so the takers fill the result directly. Reading stops at the
    // first problem, and what was taken before it stays in the options; look at error before using
    // them.
    result.error = readCommandLine(optionTable(), args, o);
    return result;
}

} // namespace tallybot
