/*
 * Loads a site's directory tree into memory and answers lookups by URL path from that copy, with
 * the content type, dates and entity tag of each file worked out beforehand. load() has collect()
 * gather the raw files, then pairs them with their .gz siblings, adds the score panel to the index
 * page and last hashes the finished bodies. The date functions write HTTP dates and read them back
 * in three forms, so that a file's time can be compared with the one a client sends.
 */
#include "server/Site.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>

#include "platform/FileReplace.h"
#include "server/Sha256.h"

namespace tallybot::server {

namespace {

// 256 MiB, which bounds a single file's read as well as the sum over the whole tree, .gz files
// included.
constexpr std::size_t MaxSiteBytes = 256u << 20;
// The site's own folder is depth 0, so folders up to eight levels below it are read and deeper
// ones are passed over without an error. This also ends a loop of symbolic links, which stat()
// follows.
constexpr int MaxDepth = 8;

std::string contentTypeOf(const std::string& name)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".hex", "text/plain; charset=utf-8"}, {".ico", "image/x-icon"},
        {".bin", "application/octet-stream"},
        {".webmanifest", "application/manifest+json"},
    };
    // The comparison minds case: "A.PNG" matches no suffix and gets the plain text type.
    for (const auto& [suffix, type] : types) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() >= n && name.compare(name.size() - n, n, suffix) == 0)
            return type;
    }
    return "text/plain; charset=utf-8";
}

std::string readWhole(const std::string& path)
{
    FileRead file = readFileBounded(path, MaxSiteBytes);
    // A file longer than the bound is an error, so that no file is kept cut short.
    if (file.kind != FileKind::Regular || file.truncated)
        throw std::runtime_error("cannot read '" + path + "'" + (file.problem.empty() ? "" : ": " + file.problem));
    return std::move(file.bytes);
}

// An open directory, closed however its reading ends: a file that cannot be
// read, or a subfolder's, throws out of the middle of it.
struct CloseDir {
    void operator()(DIR* d) const { ::closedir(d); }
};
using OpenDir = std::unique_ptr<DIR, CloseDir>;

struct RawFile {
    std::string bytes;
    std::time_t modified = 0;
};

void collect(const std::string& dir, const std::string& prefix, int depth, std::map<std::string, RawFile>& out,
             std::size_t& total)
{
    const OpenDir d(::opendir(dir.c_str()));
    if (!d)
        throw std::runtime_error("cannot read the site '" + dir + "': " + std::strerror(errno));
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        // Besides hidden files this leaves out "." and "..", which would send the recursion back
        // into the same folder or its parent.
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        // An entry that is gone by now, or a link that leads nowhere, is left out and does not
        // fail the load.
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && depth < MaxDepth) {
            collect(path, prefix + name + "/", depth + 1, out, total);
        } else if (S_ISREG(st.st_mode)) {
            // The size is counted before the file is read, so a tree over the limit is refused
            // without reading the file that crosses it. All levels of the recursion add to the
            // same total.
            total += static_cast<std::size_t>(st.st_size);
            if (total > MaxSiteBytes)
                throw std::runtime_error("the site '" + dir + "' is larger than the server keeps in memory");
            out[prefix + name] = RawFile{readWhole(path), st.st_mtime};
        }
    }
}

// Indexed by tm_wday and, for the months, tm_mon. They are spelled out here because strftime()
// would take its names from the locale.
const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const LongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads an HTTP date's parts in turn, each one exactly as HTTP writes it.
class DateReader {
public:
    explicit DateReader(const std::string& text) : text_(text) {}
    bool literal(const char* s)
    {
        // The position moves only on a match, which lets oneOf() try one name after another from
        // the same place. It never passes the end of the text, as compare() needs.
        const std::size_t n = std::strlen(s);
        if (text_.compare(at_, n, s) != 0)
            return false;
        at_ += n;
        return true;
    }
    // One of names, by its index.
    std::optional<int> oneOf(const char* const* names, int count)
    {
        for (int i = 0; i < count; ++i)
            if (literal(names[i]))
                return i;
        return std::nullopt;
    }
    // Exactly digits digits, or with a leading space in place of a first 0
    // (asctime's day of the month).
    std::optional<int> number(int digits, bool spacePadded = false)
    {
        int n = 0;
        for (int i = 0; i < digits; ++i) {
            if (at_ >= text_.size())
                return std::nullopt;
            const char c = text_[at_++];
            // The space counts as a zero digit, so " 6" gives 6.
            if (i == 0 && spacePadded && c == ' ')
                continue;
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return std::nullopt;
            n = n * 10 + (c - '0');
        }
        return n;
    }
    // hh:mm:ss
    bool time(std::tm& tm)
    {
        // Only the form is checked here, so 99 passes as an hour; parseHttpDate() checks the
        // ranges.
        const auto h = number(2);
        if (!h || !literal(":"))
            return false;
        const auto m = number(2);
        if (!m || !literal(":"))
            return false;
        const auto s = number(2);
        if (!s)
            return false;
        tm.tm_hour = *h;
        tm.tm_min = *m;
        tm.tm_sec = *s;
        return true;
    }
    bool atEnd() const { return at_ == text_.size(); }

private:
    // A reference, not a copy: the text must outlive the reader.
    const std::string& text_;
    std::size_t at_ = 0;
};

// The day, month (0 to 11) and year in full into tm, for each form's reading.
bool dated(std::tm& tm, int day, int month, int year)
{
    tm.tm_mday = day;
    tm.tm_mon = month;
    tm.tm_year = year;
    return true;
}

// Each form's reading: the date's parts into tm, year in full.  The two
// forms that start with the day, "Sun, 06 Nov 1994 08:49:37 GMT" and RFC
// 850's "Sunday, 06-Nov-94 08:49:37 GMT", differ in the day's name, what
// stands between the date's parts and the year's digits.
bool readDayFirst(DateReader& r, std::tm& tm, const char* const* dayNames, const char* between, int yearDigits)
{
    std::optional<int> day, month, year;
    // The order of the operands is the order of the text, as each step moves the reader on. The
    // day's name must be one of the seven but is not compared with the date.
    if (!(r.oneOf(dayNames, 7) && r.literal(", ") && (day = r.number(2)) && r.literal(between) &&
          (month = r.oneOf(Months, 12)) && r.literal(between) && (year = r.number(yearDigits)) && r.literal(" ") &&
          r.time(tm) && r.literal(" GMT") && r.atEnd()))
        return false;
    if (yearDigits == 4)
        return dated(tm, *day, *month, *year);
    // A two-digit year more than 50 years ahead is the last century's.
    std::time_t now = std::time(nullptr);
    std::tm today{};
    gmtime_r(&now, &today);
    const int thisYear = today.tm_year + 1900;
    // In 2030, "94" first becomes 2094, which is past 2080, and so 1994; "79" stays 2079.
    int full = thisYear / 100 * 100 + *year;
    if (full > thisYear + 50)
        full -= 100;
    return dated(tm, *day, *month, full);
}

bool readFixdate(DateReader& r, std::tm& tm) { return readDayFirst(r, tm, Days, " ", 4); }

bool readRfc850(DateReader& r, std::tm& tm) { return readDayFirst(r, tm, LongDays, "-", 2); }

bool readAsctime(DateReader& r, std::tm& tm)
{
    std::optional<int> day, month, year;
    // Here the month comes before the day, the year stands last and no zone is named, as in "Sun
    // Nov  6 08:49:37 1994".
    if (!(r.oneOf(Days, 7) && r.literal(" ") && (month = r.oneOf(Months, 12)) && r.literal(" ") &&
          (day = r.number(2, true)) && r.literal(" ") && r.time(tm) && r.literal(" ") && (year = r.number(4)) &&
          r.atEnd()))
        return false;
    return dated(tm, *day, *month, *year);
}

} // namespace

std::string httpDate(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[utc.tm_wday % 7], utc.tm_mday,
                  Months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::optional<std::time_t> parseHttpDate(const std::string& text)
{
    // Each form starts with a new reader and a cleared tm, since a form that fails may have moved
    // the one and partly filled the other.
    for (bool (*form)(DateReader&, std::tm&) : {readFixdate, readRfc850, readAsctime}) {
        DateReader r(text);
        std::tm tm{};
        if (!form(r, tm))
            continue;
        // February has 29 days here; the leap test below takes the last one back, so 29 Feb 2000
        // passes and 29 Feb 2100 does not.
        static const int DaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const int year = tm.tm_year;
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        // The month needs no check, being an index from oneOf(). Second 60 is let through for leap
        // seconds, and timegm() carries it into the next minute.
        if (year < 1900 || tm.tm_mday < 1 || tm.tm_mday > DaysIn[tm.tm_mon] ||
            (tm.tm_mon == 1 && tm.tm_mday == 29 && !leap) || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
            return std::nullopt;
        // The readers leave the year in full, while timegm() counts from 1900 and takes the parts
        // as UTC.
        tm.tm_year = year - 1900;
        return timegm(&tm);
    }
    return std::nullopt;
}

bool SiteFile::unchangedSince(const std::string& ifModifiedSince) const
{
    const std::optional<std::time_t> since = parseHttpDate(ifModifiedSince);
    // Equal times count as unchanged, and a date that cannot be read counts as changed.
    return since && modified <= *since;
}

std::string withScorePanel(const std::string& index)
{
    const std::string tags = "<link rel=\"stylesheet\" href=\"scores.css\">\n"
                             "<script src=\"scores.js\" defer></script>\n";
    std::string out = index;
    const std::size_t at = out.find("</head>");
    // A page without "</head>" gets the tags at its very start.
    out.insert(at == std::string::npos ? 0 : at, tags);
    return out;
}

Site Site::load(const std::string& dir)
{
    Site site;
    // No directory gives a site without files, in which find() returns null for every path.
    if (dir.empty())
        return site;
    std::map<std::string, RawFile> raw;
    std::size_t total = 0;
    collect(dir, "/", 0, raw, total);
    for (auto& [path, found] : raw) {
        // A .gz beside its plain file is only that file's compressed form and gets no path of its
        // own; one that stands alone is kept like any other file.
        if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0 && raw.count(path.substr(0, path.size() - 3)))
            continue;
        SiteFile file;
        file.contentType = contentTypeOf(path);
        file.body = std::move(found.bytes);
        if (auto gz = raw.find(path + ".gz"); gz != raw.end())
            file.gzipped = gz->second.bytes;
        file.modified = found.modified;
        file.lastModified = httpDate(found.modified);
        site.files_[path] = std::move(file);
    }
    if (auto index = site.files_.find("/index.html"); index != site.files_.end()) {
        index->second.body = withScorePanel(index->second.body);
        index->second.gzipped.clear(); // its .gz is the page without the panel
    }
    // The tags come last because the index page's body has just changed: hashed earlier, its tag
    // would not follow a change of the panel. The quotes are part of an entity tag's syntax.
    for (auto& [path, file] : site.files_)
        file.etag = "\"" + sha256Hex(file.body).substr(0, 32) + "\"";
    return site;
}

const SiteFile* Site::find(const std::string& path) const
{
    // Only the root stands for an index page; "/docs/" is looked up as it is. The pointer leads
    // into files_, so it must not be used after the Site is gone.
    const auto it = files_.find(path == "/" ? "/index.html" : path);
    return it == files_.end() ? nullptr : &it->second;
}

} // namespace tallybot::server
