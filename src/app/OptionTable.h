#pragma once
// A program's options as one table: for each its name, what it takes, its
// lines in --help, and the rules of what goes with what.  The command line
// is read, --help is written and the combinations are checked from the
// table alone, so that an option is added in one place.
//
// Reading is kept apart from where the words come from: an OptionReader
// takes an option of the table (OptionTable::find, by its name) with its
// value, as a file of "name = value" lines could give them as well as the
// command line, and checks the rules once everything is taken.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallybot {

enum class OptionArgument {
    None,  // a switch: --no-sound
    Value, // --seed N, or --seed=N
};

template <class Settings>
struct Option {
    std::string_view name; // without the leading "--"
    OptionArgument argument = OptionArgument::None;
    std::string_view shown = {}; // what --help writes after the name: " N", "=KIND", "" for a switch
    std::string_view help = {}; // its text in --help; the lines after the first go under the first
    // Takes the value (empty for a switch) into the settings.  What is
    // wrong with the value, worded to follow the option's name ("needs a
    // file"), or empty when it is taken.
    std::string (*take)(Settings&, const std::string& value) = nullptr;
    // A word that may follow the value on the command line, taken when the
    // value was a word of its own and the next word does not begin with "--"
    // (--submit URL FILE); null for none.
    void (*takeOperand)(Settings&, const std::string& word) = nullptr;
    std::string_view alias = {}; // a short spelling, only on its own and never in --help (-h)
};

// A combination refused: when any of options is given together with any of
// excludes, or when refuses holds of the settings read, the whole is refused
// with message.  The order of the options on the command line makes no
// difference.
template <class Settings>
struct OptionRule {
    std::vector<std::string_view> options;
    std::vector<std::string_view> excludes;
    bool (*refuses)(const Settings&) = nullptr;
    std::string_view message = {};
};

// What a switch written with a value (--help=yes) is taken for.
enum class SwitchWithValue {
    Refused, // "option '--help' takes no value"
    Unknown, // "unknown option '--help=yes'"
};

template <class Settings>
struct OptionTable {
    std::string_view helpBefore = {};            // --help's lines before the options
    std::vector<Option<Settings>> options = {}; // in --help's order
    std::string_view helpAfter = {};         // and after them
    std::vector<OptionRule<Settings>> rules = {}; // in the order they are checked: the first broken is reported
    SwitchWithValue switchWithValue = SwitchWithValue::Refused;

    // The option of that name (without "--"); null for none.
    const Option<Settings>* find(std::string_view name) const
    {
        for (const Option<Settings>& option : options)
            if (option.name == name)
                return &option;
        return nullptr;
    }
};

// The complaint about a value that is not one the option takes: "needs
// WHAT, not 'VALUE'", the value made printable.
std::string needsInstead(std::string_view what, const std::string& value);

// Takers for the plainest options: a switch that turns a flag of the
// settings on, and a value kept as it is written.
template <auto Flag, class Settings>
std::string turnOn(Settings& settings, const std::string&)
{
    settings.*Flag = true;
    return {};
}

template <auto Field, class Settings>
std::string keep(Settings& settings, const std::string& value)
{
    settings.*Field = value;
    return {};
}

namespace optiontable {

// One word of the command line: "--name=value" split at its first '='
// (only a word that begins with "--" is).
struct Word {
    std::string name;
    std::optional<std::string> inlineValue;
};
Word splitWord(const std::string& word);
bool beginsWithDashes(const std::string& word);

std::string needsAValue(const std::string& name);
std::string takesNoValue(const std::string& name);
std::string unknownOption(const std::string& word);

bool anyGiven(const std::vector<std::string_view>& names, const std::vector<std::string_view>& given);

// One option's lines of --help.
std::string helpLines(std::string_view name, std::string_view shown, std::string_view help);

} // namespace optiontable

// The settings read option by option through a table, then checked.
template <class Settings>
class OptionReader {
public:
    OptionReader(const OptionTable<Settings>& table, Settings& settings) : table_(table), settings_(settings) {}

    // Takes the value into the settings; the complaint to follow the
    // option's name when the value is not one it takes, else empty.
    std::string take(const Option<Settings>& option, const std::string& value)
    {
        std::string complaint = option.take(settings_, value);
        if (complaint.empty())
            given_.push_back(option.name);
        return complaint;
    }

    void takeOperand(const Option<Settings>& option, const std::string& word) { option.takeOperand(settings_, word); }

    // The message of the first rule the options taken break; empty when they break none.
    std::string check() const
    {
        for (const OptionRule<Settings>& rule : table_.rules)
            if (optiontable::anyGiven(rule.options, given_) &&
                (optiontable::anyGiven(rule.excludes, given_) || (rule.refuses && rule.refuses(settings_))))
                return std::string(rule.message);
        return {};
    }

private:
    const OptionTable<Settings>& table_;
    Settings& settings_;
    std::vector<std::string_view> given_;
};

// Reads the command line (the words after the program's name) into the
// settings: "--name value" and "--name=value" alike.  The first problem
// stops the reading and is returned; empty when there is none.
template <class Settings>
std::string readCommandLine(const OptionTable<Settings>& table, const std::vector<std::string>& args,
                            Settings& settings)
{
    using namespace optiontable;
    OptionReader<Settings> reader(table, settings);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Word word = splitWord(args[i]);
        const Option<Settings>* option = nullptr;
        if (beginsWithDashes(word.name))
            option = table.find(std::string_view(word.name).substr(2));
        else
            for (const Option<Settings>& o : table.options)
                if (!o.alias.empty() && o.alias == word.name)
                    option = &o;
        const bool isSwitch = option && option->argument == OptionArgument::None;
        if (!option || (isSwitch && word.inlineValue && table.switchWithValue == SwitchWithValue::Unknown))
            return unknownOption(args[i]);
        std::string value;
        if (isSwitch) {
            if (word.inlineValue)
                return takesNoValue(word.name);
        } else if (word.inlineValue) {
            value = *word.inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return needsAValue(word.name);
        }
        if (const std::string complaint = reader.take(*option, value); !complaint.empty())
            return word.name + " " + complaint;
        if (option->takeOperand && !word.inlineValue && i + 1 < args.size() && !beginsWithDashes(args[i + 1]))
            reader.takeOperand(*option, args[++i]);
    }
    return reader.check();
}

// Writes text (--help's, --version's) to standard output: a write that
// fails (a full disk, a closed pipe) is an error, said on standard error
// as "PROGRAM: write error: ...".  0 when it is written whole, else 1.
// SIGPIPE is ignored meanwhile, so that a pipe nobody reads fails the write
// with EPIPE instead of ending the program without a word.
int printAll(const std::string& text, const char* program);

// --help: the lines before, one entry for each option, the lines after.
template <class Settings>
std::string helpText(const OptionTable<Settings>& table)
{
    std::string text(table.helpBefore);
    for (const Option<Settings>& option : table.options)
        text += optiontable::helpLines(option.name, option.shown, option.help);
    return text += table.helpAfter;
}

} // namespace tallybot
