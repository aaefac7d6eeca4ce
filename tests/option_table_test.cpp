// The table of options: what a command line read through one gives, the
// --help made from it, and tallybot's own table checked against itself.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/OptionTable.h"
#include "app/Options.h"

namespace tallybot {
namespace {

// A small program's settings and table, with one option of each kind and
// a rule of each kind.
struct Toy {
    bool quiet = false;
    bool help = false;
    // Empty also stands for "not given": the second rule of the table reads it that way.
    std::string name;
    std::string file;
    int count = 0;
    std::string log;
};

std::string takeCount(Toy& t, const std::string& v)
{
    // The size is tested first, so v[0] is read only when there is exactly one character. The text
    // returned is the error, without the option's name, which this function never sees; an empty
    // text means the value was taken.
    if (v.size() != 1 || v[0] < '0' || v[0] > '9')
        return needsInstead("a digit", v);
    t.count = v[0] - '0';
    return {};
}

OptionTable<Toy> toyTable(SwitchWithValue switchWithValue = SwitchWithValue::Refused)
{
    // The order of the rules matters, since the first one broken supplies the message. The second
    // rule has two grounds for refusing, an excluded option and a condition on the finished
    // settings, and both give the same text.
    return {
        .helpBefore = "Usage: toy\n",
        .options =
            {
                {.name = "quiet", .help = "say nothing", .take = turnOn<&Toy::quiet>},
                {.name = "name",
                 .argument = OptionArgument::Value,
                 .shown = " NAME [FILE]",
                 .help = "the name, and a file\nof its own",
                 .take = keep<&Toy::name>,
                 .takeOperand = [](Toy& t, const std::string& f) { t.file = f; }},
                {.name = "count", .argument = OptionArgument::Value, .shown = "=N", .help = "a digit", .take = takeCount},
                {.name = "log", .argument = OptionArgument::Value, .shown = " FILE", .help = "log", .take = keep<&Toy::log>},
                {.name = "a-rather-long-option", .help = "still two spaces", .take = turnOn<&Toy::quiet>},
                {.name = "help", .help = "help", .take = turnOn<&Toy::help>, .alias = "-h"},
            },
        .helpAfter = "End.\n",
        .rules =
            {
                {.options = {"quiet"}, .excludes = {"log"}, .message = "quiet or log"},
                {.options = {"count"},
                 .excludes = {"quiet"},
                 .refuses = [](const Toy& t) { return t.name.empty(); },
                 .message = "a count needs a name"},
            },
        .switchWithValue = switchWithValue,
    };
}

// What one command line left behind: the settings, and the error, which is empty when the line was
// accepted.
struct Read {
    Toy toy;
    std::string error;
};

Read readToy(const std::vector<std::string>& args, SwitchWithValue switchWithValue = SwitchWithValue::Refused)
{
    // Settings and table are made anew for each call, so no case sees what an earlier one set.
    Read r;
    const OptionTable<Toy> table = toyTable(switchWithValue);
    r.error = readCommandLine(table, args, r.toy);
    return r;
}

TEST(OptionTable, AValueIsTakenJoinedOrAsTheNextWordWhateverItLooksLike)
{
    // Only the first '=' splits a word, so "--log=x=y" gives "x=y". In the third form the first
    // --log swallows "--quiet" as its value and the second --log then replaces it.
    const std::vector<std::string> forms[] = {
        {"--log", "x=y"}, {"--log=x=y"}, {"--log", "--quiet", "--log=x=y"}};
    for (const auto& args : forms) {
        const Read r = readToy(args);
        EXPECT_EQ(r.error, "") << args.front();
        EXPECT_EQ(r.toy.log, "x=y") << args.front();
        EXPECT_FALSE(r.toy.quiet) << "--quiet was --log's value";
    }
    // Nothing after the '=' is still a value, an empty one; a bare "--log" at the end of the line
    // is an error instead.
    EXPECT_EQ(readToy({"--log="}).toy.log, "");
    EXPECT_EQ(readToy({"--log="}).error, "");
}

TEST(OptionTable, TheOperandIsTheNextWordOnlyWhenItIsNoOptionAndTheValueWasAWordOfItsOwn)
{
    // The value joined by '=' leaves no room for an operand, so "f" is a stray word there. "-h"
    // becomes the file although it is an alias of --help, while "--quiet" is left to be read as an
    // option.
    const struct {
        std::vector<std::string> args;
        const char* name;
        const char* file;
        const char* error;
    } cases[] = {
        {{"--name", "n", "f"}, "n", "f", ""},
        {{"--name", "n", "--quiet"}, "n", "", ""},
        {{"--name", "n"}, "n", "", ""},
        {{"--name=n", "f"}, "n", "", "unexpected argument 'f': only options are taken here"},
        {{"--name", "n", "-h"}, "n", "-h", ""},
    };
    for (const auto& c : cases) {
        const Read r = readToy(c.args);
        EXPECT_EQ(r.error, c.error) << c.args.back();
        // A refused line is judged by its error alone; its name and file columns are not compared.
        if (r.error.empty()) {
            EXPECT_EQ(r.toy.name, c.name) << c.args.back();
            EXPECT_EQ(r.toy.file, c.file) << c.args.back();
        }
    }
}

TEST(OptionTable, EachProblemOfAWordIsSaidWithTheWordAsWritten)
{
    // An escape byte in a value must come back as the four visible characters \x1b, so that
    // printing the message cannot send a control sequence to the terminal. An alias matches only
    // as the whole word with its own single dash, hence "-h=1" and "--h" are unknown.
    const struct {
        std::vector<std::string> args;
        // Decides how a switch written with '=' is refused: as an option that takes no value, or
        // as a word not known at all. "--quiet=" counts as having a value even though it is empty.
        SwitchWithValue switchWithValue;
        const char* error;
    } cases[] = {
        {{"--count=x"}, SwitchWithValue::Refused, "--count needs a digit, not 'x'"},
        {{"--count", "\x1b[1m"}, SwitchWithValue::Refused, "--count needs a digit, not '\\x1b[1m'"},
        {{"--log"}, SwitchWithValue::Refused, "option '--log' needs a value"},
        {{"--quiet=1"}, SwitchWithValue::Refused, "option '--quiet' takes no value"},
        {{"--quiet=1"}, SwitchWithValue::Unknown, "unknown option '--quiet=1'"},
        {{"--quiet="}, SwitchWithValue::Unknown, "unknown option '--quiet='"},
        {{"--Quiet"}, SwitchWithValue::Refused, "unknown option '--Quiet'"},
        {{"--nope=1"}, SwitchWithValue::Refused, "unknown option '--nope=1'"},
        {{"quiet"}, SwitchWithValue::Refused, "unexpected argument 'quiet': only options are taken here"},
        {{"--"}, SwitchWithValue::Refused, "unknown option '--'"},
        {{"-h=1"}, SwitchWithValue::Refused, "unknown option '-h=1'"},
        {{"--h"}, SwitchWithValue::Refused, "unknown option '--h'"},
        {{"--help"}, SwitchWithValue::Refused, ""},
        {{"-h"}, SwitchWithValue::Refused, ""},
        // The first problem is said, a bad value before a broken rule.
        {{"--quiet", "--log", "l", "--count=x"}, SwitchWithValue::Refused, "--count needs a digit, not 'x'"},
        {{"--nope", "--log"}, SwitchWithValue::Refused, "unknown option '--nope'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readToy(c.args, c.switchWithValue).error, c.error) << c.args.front();
}

TEST(OptionTable, ARuleDeclaredOnceRefusesBothOrdersAndTheFirstRuleBrokenIsSaid)
{
    // With a name given, --count=1 passes, but adding --quiet breaks the same rule through its
    // exclusion. Without a name, --count=1 fails on the condition alone.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--quiet", "--log", "l"}, "quiet or log"},
        {{"--log", "l", "--quiet"}, "quiet or log"},
        {{"--count=1", "--name", "n"}, ""},
        {{"--count=1"}, "a count needs a name"},
        {{"--name", "n", "--count=1", "--quiet"}, "a count needs a name"},
        {{"--quiet", "--count=1", "--name", "n"}, "a count needs a name"},
        // Both rules broken: the table's first is said, whatever the order on the line.
        {{"--count=1", "--log", "l", "--quiet"}, "quiet or log"},
        {{"--quiet", "--count=1", "--log", "l"}, "quiet or log"},
        // The options of a rule count only when given.
        {{"--log", "l"}, ""},
        {{"--quiet"}, ""},
    };
    for (const auto& c : cases) {
        // The whole line goes into the failure text, because several cases differ only in the
        // order of their words.
        std::string line;
        for (const std::string& a : c.args)
            line += a + " ";
        EXPECT_EQ(readToy(c.args).error, c.error) << line;
    }
}

TEST(OptionTable, HelpPutsEveryTextInOneColumnWithAtLeastTwoSpacesBeforeIt)
{
    // The longest entry that fits, "  --name NAME [FILE]", is 20 characters and the texts start
    // after 23. The long option takes 24, so its text moves right behind two blanks without
    // shifting the others. A line break inside a help text is indented to the same column.
    const std::string expected = "Usage: toy\n"
                                 "  --quiet              say nothing\n"
                                 "  --name NAME [FILE]   the name, and a file\n"
                                 "                       of its own\n"
                                 "  --count=N            a digit\n"
                                 "  --log FILE           log\n"
                                 "  --a-rather-long-option  still two spaces\n"
                                 "  --help               help\n"
                                 "End.\n";
    EXPECT_EQ(helpText(toyTable()), expected);
}

// A value tallybot takes for each of its options that takes one, so that
// the options of its rules can be given in each order.
const std::map<std::string_view, std::string> SampleValues = {
    {"headless", "s"}, {"seed", "1"},   {"display", "mono"},    {"keys", "vi"},    {"wav", "w"},
    {"sound-log", "l"}, {"score-file", "t"}, {"record", "r"}, {"replay", "p"}, {"replay-speed", "2"},
    {"verify", "v"},   {"submit", "http://x/"},
};

// The words that give the option, with a value it takes.
std::vector<std::string> given(const Option<Options>& option)
{
    // The value goes in as a word of its own, never joined with '='.
    std::vector<std::string> words = {"--" + std::string(option.name)};
    if (option.argument == OptionArgument::Value) {
        const auto sample = SampleValues.find(option.name);
        // A new option that takes a value needs an entry in SampleValues. ADD_FAILURE does not
        // leave the function, so the words are still returned, without a value.
        if (sample == SampleValues.end())
            ADD_FAILURE() << "no sample value for --" << option.name;
        else
            words.push_back(sample->second);
    }
    return words;
}

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    // first is a copy, so the caller's words stay as they were and can be joined again the other
    // way round.
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(TallybotOptions, EveryOptionIsInTheHelpAndNoNameIsTakenTwice)
{
    const std::string help = usageText();
    // Names and aliases are counted in one map, so an alias that equals another option's name is
    // caught too.
    std::map<std::string, int> spellings;
    for (const Option<Options>& option : optionTable().options) {
        // The newline ties the entry to the start of a line, and the two blanks at the end stop a
        // name from matching a longer one: "--replay" is not found in the line of
        // "--replay-speed".
        const std::string entry = "\n  --" + std::string(option.name) + std::string(option.shown) + "  ";
        EXPECT_NE(help.find(entry), std::string::npos) << entry;
        EXPECT_FALSE(option.help.empty()) << option.name;
        // Holds both ways: a switch shows no argument in the help, and an option with a value must
        // show one.
        EXPECT_EQ(option.argument == OptionArgument::None, option.shown.empty()) << option.name;
        ++spellings["--" + std::string(option.name)];
        if (!option.alias.empty())
            ++spellings[std::string(option.alias)];
    }
    for (const auto& [spelling, count] : spellings)
        EXPECT_EQ(count, 1) << spelling;
}

TEST(TallybotOptions, EveryRuleNamesOptionsOfTheTableAndRefusesThemInEitherOrder)
{
    const OptionTable<Options>& table = optionTable();
    for (const OptionRule<Options>& rule : table.rules) {
        // A rule without options would pass unnoticed, since the loop below would have nothing to
        // check.
        EXPECT_FALSE(rule.options.empty()) << rule.message;
        for (std::string_view name : rule.options) {
            const Option<Options>* option = table.find(name);
            // A misspelt name in a rule gives a null pointer; ASSERT ends the test before it is
            // dereferenced below.
            ASSERT_NE(option, nullptr) << name << " in: " << rule.message;
            for (std::string_view other : rule.excludes) {
                const Option<Options>* excluded = table.find(other);
                ASSERT_NE(excluded, nullptr) << other << " in: " << rule.message;
                // The message must be this rule's own, so the test also fails if an earlier rule
                // refuses the same pair with another text. A rule with no excludes gets only its
                // names checked, as its condition is not tried here.
                EXPECT_EQ(parseOptions(joined(given(*option), given(*excluded))).error, rule.message)
                    << name << " then " << other;
                EXPECT_EQ(parseOptions(joined(given(*excluded), given(*option))).error, rule.message)
                    << other << " then " << name;
            }
        }
    }
}

} // namespace
} // namespace tallybot
