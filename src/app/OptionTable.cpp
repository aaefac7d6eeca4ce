/*
 * Does the parts of option reading and --help that do not depend on a program's settings type, so
 * that the header's templates can share them. Words are split and matched here, complaints are
 * worded with the user's text made printable, and help lines are laid out in columns. Finished
 * text goes out through printAll(), which turns a failed write into an exit status.
 */
#include "app/OptionTable.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "pc/Printable.h"

namespace tallybot {

namespace {

// --help's column of the options' texts, and the least room left before it.
constexpr std::size_t HelpColumn = 23;
constexpr std::size_t HelpGap = 2;

} // namespace

std::string needsInstead(std::string_view what, const std::string& value)
{
    return "needs " + std::string(what) + ", not '" + printable(value) + "'";
}

namespace optiontable {

Word splitWord(const std::string& word)
{
    if (beginsWithDashes(word))
        if (const std::size_t eq = word.find('='); eq != std::string::npos)
            return {word.substr(0, eq), word.substr(eq + 1)};
    return {word, std::nullopt};
}

bool beginsWithDashes(const std::string& word)
{
    return word.rfind("--", 0) == 0;
}

std::string needsAValue(const std::string& name)
{
    return "option '" + printable(name) + "' needs a value";
}

std::string takesNoValue(const std::string& name)
{
    return "option '" + printable(name) + "' takes no value";
}

std::string unknownOption(const std::string& word)
{
    // A word that is no option at all (a file named where none is taken,
    // say) is said as what it is.
    if (word.empty() || word[0] != '-')
        return "unexpected argument '" + printable(word) + "': only options are taken here";
    return "unknown option '" + printable(word) + "'";
}

bool anyGiven(const std::vector<std::string_view>& names, const std::vector<std::string_view>& given)
{
    return std::find_first_of(names.begin(), names.end(), given.begin(), given.end()) != names.end();
}

std::string helpLines(std::string_view name, std::string_view shown, std::string_view help)
{
    std::string lines = "  --" + std::string(name) + std::string(shown);
    // The text starts after 23 characters: "  --seed N" has 10 and gets 13 spaces. A heading of 22
    // gets the gap of 2 instead of 1, and for one longer than 23 the inner min keeps the unsigned
    // subtraction from wrapping.
    lines.append(std::max(HelpGap, HelpColumn - std::min(HelpColumn, lines.size())), ' ');
    for (std::size_t start = 0; start < help.size();) {
        const std::size_t end = std::min(help.find('\n', start), help.size());
        if (start > 0)
            lines.append(HelpColumn, ' ');
        lines.append(help.substr(start, end - start)).append("\n");
        start = end + 1;
    }
    return lines;
}

} // namespace optiontable

int printAll(const std::string& text, const char* program)
{
    const auto before = std::signal(SIGPIPE, SIG_IGN);
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    // Short text may still sit in stdio's buffer, so a full disk can show only at the flush.
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, because the signal() and fprintf() calls below may change errno.
    const int error = errno;
    std::signal(SIGPIPE, before == SIG_ERR ? SIG_DFL : before);
    if (written && flushed)
        return 0;
    std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
    return 1;
}

} // namespace tallybot
