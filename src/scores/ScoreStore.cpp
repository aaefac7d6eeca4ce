#include "scores/ScoreStore.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board/Geometry.h"

namespace tallybot {

namespace {

// One line of the file, without its LF and one CR before it.
struct Line {
    std::string text;
    bool present = false; // false at the end of the file
    bool cut = false;     // longer than MaxScoreLine
};

Line readLine(std::FILE* in, std::string& raw)
{
    Line line;
    bool ended = false;
    for (int c; (c = std::getc(in)) != EOF;) {
        line.present = true;
        if (c == '\n') {
            ended = true;
            break;
        }
        // One byte over the limit is kept, so that a CR before the LF still fits.
        if (line.text.size() <= MaxScoreLine)
            line.text += static_cast<char>(c);
        else
            line.cut = true;
    }
    if (!line.cut) {
        raw += line.text;
        if (ended)
            raw += '\n';
    }
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    if (line.text.size() > MaxScoreLine) {
        line.cut = true;
        line.text.resize(MaxScoreLine);
    }
    return line;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number with blanks around it: sign, digits, an optional
// fraction and exponent.  Nothing else (no "inf", "nan" or hex) passes.
bool parseScore(const std::string& text, double& value)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    const std::string s = text.substr(begin, end - begin);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        ++i;
        ++digits;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    if (i != s.size())
        return false;
    // Plain C locale digits only reach here, so strtod reads them as written.
    const double v = std::strtod(s.c_str(), nullptr);
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

} // namespace

std::string scoreFileText(const ScoreTable& table)
{
    std::string out;
    for (const ScoreEntry& e : table.entries) {
        out += formatNumber(e.score);
        out += "\r\n";
        out += e.name;
        out += "\r\n";
        out += e.stamp;
        out += "\r\n";
    }
    return out;
}

LoadedScores readScoreFile(const std::string& path)
{
    LoadedScores result;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        if (errno == ENOENT) {
            result.status = LoadedScores::Status::Missing;
        } else {
            result.status = LoadedScores::Status::Unreadable;
            result.problem = std::strerror(errno);
        }
        return result;
    }

    std::string raw; // what was read, as far as it is kept, to compare with a save
    bool cut = false, badScore = false, anyLine = false;
    for (ScoreEntry& entry : result.table.entries) {
        const Line score = readLine(in, raw);
        const Line name = readLine(in, raw);
        const Line stamp = readLine(in, raw);
        anyLine = anyLine || score.present;
        cut = cut || score.cut || name.cut || stamp.cut;
        double value = 0;
        if (!score.present)
            break; // a short file: the rest stays empty
        if (!parseScore(score.text, value)) {
            badScore = true;
            continue; // an empty entry
        }
        entry.score = value;
        entry.name = name.text;
        entry.stamp = stamp.text;
    }
    const bool more = std::getc(in) != EOF;
    const bool failed = std::ferror(in) != 0;
    const int readError = errno;
    std::fclose(in);

    if (failed) {
        result.status = LoadedScores::Status::Unreadable;
        result.problem = std::strerror(readError);
        result.table = ScoreTable{};
        return result;
    }
    if (!anyLine && !more) {
        result.status = LoadedScores::Status::Exact; // an empty file holds nothing to lose
        return result;
    }
    if (badScore)
        result.problem = "a score is not a number";
    else if (cut)
        result.problem = "a line is too long";
    else if (more)
        result.problem = "more than 30 lines";
    else if (raw != scoreFileText(result.table))
        result.problem = "not in the form the game writes";
    result.status = result.problem.empty() ? LoadedScores::Status::Exact : LoadedScores::Status::Partial;
    return result;
}

std::string writeScoreFile(const std::string& path, const ScoreTable& table, bool keepOld,
                           const FileStepHook& hook)
{
    if (keepOld) {
        const std::string backup = path + ".bak";
        bool missing = false;
        std::string error = copyFileSafely(path, backup, missing, hook);
        if (!error.empty()) {
            // A file that cannot even be read can still be moved aside whole.
            std::FILE* probe = std::fopen(path.c_str(), "rb");
            const bool unopenable = !probe && errno != ENOENT;
            if (probe)
                std::fclose(probe);
            if (!unopenable || !renameFile(path, backup, hook).empty())
                return "the old file could not be kept as " + backup + " (" + error + ")";
        }
    }
    return replaceFile(path, scoreFileText(table), hook);
}

} // namespace tallybot
