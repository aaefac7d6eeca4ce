// The submission entry: posts a replay to a score server and prints its
// answer.  Status 0 when the server entered the replay's games (or had them
// already), 1 with the reason otherwise.
#include "app/Entries.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/HttpPost.h"
#include "app/JsonCheck.h"
#include "platform/FileReplace.h"
#include "pc/Printable.h"
#include "replay/ReplayFile.h"

namespace tallybot {

namespace {

// The address of submissions on the server whose page is at url.
std::string submissionPath(const std::string& path)
{
    const std::string api = "/api/replays";
    if (path.size() >= api.size() && path.compare(path.size() - api.size(), api.size(), api) == 0)
        return path;
    return (path.empty() || path.back() != '/' ? path + "/" : path) + api.substr(1);
}

} // namespace

int submitReplay(const std::string& urlText, const std::string& path)
{
    HttpUrl url;
    std::string why;
    if (!parseHttpUrl(urlText, url, why)) {
        std::fprintf(stderr, "tallybot: --submit '%s': %s\n", printable(urlText).c_str(), why.c_str());
        return 1;
    }
    url.path = submissionPath(url.path);
    // A server takes at most 1 MiB: a little more is read, for it to refuse.
    // Only a regular file is read, so that a FIFO cannot make it wait.
    const FileRead file = readFileBounded(path, 2u << 20);
    if (file.kind != FileKind::Regular) {
        const std::string problem = file.kind == FileKind::Missing ? std::strerror(ENOENT) : file.problem;
        std::fprintf(stderr, "tallybot: cannot read the replay '%s': %s\n", printable(path).c_str(),
                     printable(problem).c_str());
        return 1;
    }
    const std::string& replay = file.bytes;
    const HttpAnswer answer = httpPost(url, "text/plain; charset=utf-8", replay, SubmitDeadline);
    if (answer.status == 0) {
        std::fprintf(stderr, "tallybot: --submit: %s\n", answer.error.c_str());
        return 1;
    }
    const std::string body = printable(answer.body);
    if (answer.status == 200 || answer.status == 201) {
        // A score server says what it entered in a JSON object: anything
        // else (an empty page, another program's) entered nothing.
        if (!isJsonObject(answer.body)) {
            std::fprintf(stderr, "tallybot: --submit: the answer (HTTP %d) is not a score server's: %s\n",
                         answer.status, answer.body.empty() ? "nothing" : ("'" + body + "'").c_str());
            return 1;
        }
        std::printf("%s\n", body.c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "tallybot: the server did not enter the replay (HTTP %d): %s\n", answer.status, body.c_str());
    return 1;
}

} // namespace tallybot
