#pragma once
// The page's files, read once at start-up into memory: a request is
// answered from this table and never names a file on the server's disk.
// The index gets the score panel's script and style sheet, which only the
// server's page loads.
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace tallybot::server {

struct SiteFile {
    std::string contentType;
    std::string body;
    std::string gzipped; // the file's .gz beside it, empty when none
    std::string etag;    // a strong tag of the file's bytes, quoted
    std::time_t modified = 0;  // when the file last changed on disk, in whole seconds
    std::string lastModified;  // the same as an HTTP date
    // Whether a client whose copy is of the time in an If-Modified-Since has
    // this file as it is: the date is one HTTP takes and not before the
    // file's change.  A date that is none is no condition.
    bool unchangedSince(const std::string& ifModifiedSince) const;
};

// A time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), and back from
// any of the three forms HTTP takes (that one, RFC 850's and asctime's).
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(const std::string& text);

class Site {
public:
    // Reads every regular file under dir (up to a total size); an empty
    // dir makes an empty site.  Throws std::runtime_error when dir cannot be read.
    static Site load(const std::string& dir);
    // The file for a request's path ("/" is the index); none for anything else.
    const SiteFile* find(const std::string& path) const;
    bool empty() const { return files_.empty(); }

private:
    std::map<std::string, SiteFile> files_;
};

// The index with the score panel's tags added before its </head>.
std::string withScorePanel(const std::string& index);

} // namespace tallybot::server
