#include "game/scores/ScoreStore.h"

#include <cmath>

#include "game/NumberFormat.h"
#include "pc/Decimal.h"

namespace tallybot {

namespace {

// One line of the file, without its LF and one CR before it.
struct Line {
    std::string text;
    bool present = false; // false at the end of the file
    bool cut = false;     // longer than MaxScoreLine
};

// The lines of the bytes read, one after another.
class LineReader {
public:
    explicit LineReader(const std::string& bytes) : bytes_(bytes) {}

    Line next(std::string& raw)
    {
        Line line;
        if (pos_ >= bytes_.size())
            return line;
        line.present = true;
        auto end = bytes_.find('\n', pos_);
        const bool ended = end != std::string::npos;
        if (!ended)
            end = bytes_.size();
        line.text = bytes_.substr(pos_, end - pos_);
        pos_ = ended ? end + 1 : end;
        // One byte over the limit is kept, so that a CR before the LF still fits.
        if (line.text.size() > MaxScoreLine + 1) {
            line.cut = true;
            line.text.resize(MaxScoreLine + 1);
        } else {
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

    bool more() const { return pos_ < bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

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
    return parseScientific(text.substr(begin, end - begin), value);
}

// A score as the game writes it: a whole number, within what a line holds.
// False when it had to be cut.
bool keepable(double& value)
{
    value = std::round(value);
    if (std::fabs(value) <= largestScore())
        return true;
    value = std::copysign(largestScore(), value);
    return false;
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

double largestScore()
{
    // The whole number of the most digits that still fit a line, its sign included.
    static const double largest = [] {
        double v = std::pow(10.0, static_cast<double>(MaxScoreLine - 2));
        while (formatNumber(-v).size() > MaxScoreLine)
            v = std::nextafter(v, 0.0);
        return v;
    }();
    return largest;
}

LoadedScores readScoreFile(Files& files, const std::string& path)
{
    return scoresRead(files.read(path, MaxScoreFileBytes));
}

LoadedScores scoresRead(const FileRead& file)
{
    LoadedScores result;
    switch (file.kind) {
    case FileKind::Missing:
    case FileKind::NullDevice:
        result.status = LoadedScores::Status::Missing;
        return result;
    case FileKind::Special:
        result.status = LoadedScores::Status::NotRegular;
        result.problem = file.problem;
        result.readInFull = false;
        return result;
    case FileKind::Failed:
        result.status = LoadedScores::Status::Unreadable;
        result.problem = file.problem;
        result.readInFull = false;
        return result;
    case FileKind::Regular:
        break;
    }

    LineReader in(file.bytes);
    std::string raw; // what was read, as far as it is kept, to compare with a save
    bool cut = false, badScore = false, tooLarge = false, anyLine = false;
    for (ScoreEntry& entry : result.table.entries) {
        const Line score = in.next(raw);
        const Line name = in.next(raw);
        const Line stamp = in.next(raw);
        anyLine = anyLine || score.present;
        cut = cut || score.cut || name.cut || stamp.cut;
        double value = 0;
        if (!score.present)
            break; // a short file: the rest stays empty
        if (!parseScore(score.text, value)) {
            badScore = true;
            continue; // an empty entry
        }
        tooLarge = !keepable(value) || tooLarge;
        entry.score = value;
        entry.name = name.text;
        entry.stamp = stamp.text;
    }
    const bool more = in.more() || file.truncated;

    if (!anyLine && !more) {
        result.status = LoadedScores::Status::Exact; // an empty file holds nothing to lose
        return result;
    }
    result.readInFull = !badScore && !cut && !tooLarge && !file.truncated;
    if (badScore)
        result.problem = "a score is not a number";
    else if (cut)
        result.problem = "a line is too long";
    else if (tooLarge)
        result.problem = "a score is too large to write back";
    else if (file.truncated)
        result.problem = "larger than a table can be";
    else if (more)
        result.problem = "more than 30 lines";
    else if (raw != scoreFileText(result.table))
        result.problem = "not in the form the game writes";
    result.status = result.problem.empty() ? LoadedScores::Status::Exact : LoadedScores::Status::Partial;
    return result;
}

ScoreSave saveScoreTable(Files& files, const std::string& path, const ScoreTable& lastRead, const ScoreTable& table,
                         const std::string& keptForm)
{
    ScoreSave save;
    save.table = table;
    save.fileTable = lastRead;

    LoadedScores now;
    ScoreTable merged;
    bool nullDevice = false;
    const FileUpdate update = files.update(path, MaxScoreFileBytes, [&](const FileRead& found) {
        FileRewrite rewrite;
        if (found.kind == FileKind::NullDevice) {
            nullDevice = true; // it takes the table, and no other run's
            return rewrite;
        }
        now = scoresRead(found);
        switch (now.status) {
        case LoadedScores::Status::NotRegular:
            return rewrite;
        case LoadedScores::Status::Unreadable:
            merged = table; // nothing of the file to go by: this run's table as it stands
            break;
        default:
            if (now.table == lastRead) {
                merged = table; // no other run saved since: this run's table as it stands
            } else {
                merged = now.table;
                enterEntries(merged, entriesBeyond(lastRead, table));
            }
            break;
        }
        rewrite.write = true;
        rewrite.contents = scoreFileText(merged);
        rewrite.keepOld =
            now.status == LoadedScores::Status::Unreadable ||
            (now.status == LoadedScores::Status::Partial && !(now.readInFull && now.problem == keptForm));
        return rewrite;
    });
    save.error = update.error;
    if (!update.reached)
        return save;
    if (nullDevice) {
        save.fileTable = table;
        return save;
    }
    if (now.status == LoadedScores::Status::NotRegular) {
        save.error = now.problem;
        return save;
    }
    save.keptAs = update.keptAs;
    save.notKept = update.notKept;
    save.keptReadInFull = now.readInFull;
    save.keptForm = now.problem;
    if (save.error.empty()) {
        save.table = merged;
        save.fileTable = merged;
    } else if (now.status != LoadedScores::Status::Unreadable) {
        // What the file holds is known: shown with this run's entries, and
        // those are what the next save enters.
        save.table = merged;
        save.fileTable = now.table;
    }
    return save;
}

} // namespace tallybot
