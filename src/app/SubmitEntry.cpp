// The submission entry: posts a replay to a score server and prints what
// it entered, a line for each game (or its JSON answer as it is).  Status
// 0 when the server entered the replay's games (or had them already), 1
// with the reason otherwise.
#include "app/Entries.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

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

// A number of the server's answer, as it wrote it; null when it is none.
const std::string* numberOf(const JsonValue& object, std::string_view name)
{
    const JsonValue* value = object.member(name);
    return value && value->kind == JsonValue::Kind::Number ? &value->text : nullptr;
}

// What a player reads of a score server's answer: for each game the replay
// holds, its number, score and place in the all-time table, as entered now
// or as entered before, and of how many entries the table holds when the
// server says ("total"; older servers do not).  None when the answer is not
// in the server's form.
std::optional<std::string> enteredLines(const JsonValue& answer)
{
    const JsonValue* isNew = answer.member("new");
    const JsonValue* entries = answer.member("entries");
    if (!isNew || isNew->kind != JsonValue::Kind::Boolean || !entries || entries->kind != JsonValue::Kind::Array ||
        entries->items.empty())
        return std::nullopt;
    const std::string* total = numberOf(answer, "total"); // anything else is left unsaid
    std::string lines;
    for (const JsonValue& entry : entries->items) {
        const std::string* game = numberOf(entry, "game");
        const std::string* score = numberOf(entry, "score");
        const std::string* place = numberOf(entry, "place");
        if (!game || !score || !place)
            return std::nullopt;
        lines += std::string(isNew->boolean ? "Entered" : "Already on the table") + ": game " + *game + ", " +
                 *score + (*score == "1" ? " point" : " points") + ", place " + *place +
                 (total ? " of " + *total : "") + " (all time)\n";
    }
    return lines;
}

// The host as the player reads it, an IPv6 address in its brackets.
std::string hostText(const HttpUrl& url)
{
    return url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
}

// What the server says besides a refusal: when to try again (429, 503),
// or where it sends the replay on to, which is not followed.
void sayWhatFollows(const HttpAnswer& answer)
{
    if (answer.status == 429 || answer.status == 503) {
        const std::string after = printable(answer.header("Retry-After"));
        if (after.empty())
            return;
        const bool seconds = after.find_first_not_of("0123456789") == std::string::npos;
        std::fprintf(stderr, "tallybot: the server asks to be sent it again %s%s\n", seconds ? "in " : "after ",
                     (seconds ? after + (after == "1" ? " second" : " seconds") : after).c_str());
    } else if (answer.status >= 300 && answer.status < 400) {
        const std::string to = printable(answer.header("Location"));
        std::fprintf(stderr, "tallybot: --submit follows no redirect: %s\n",
                     to.empty() ? "the server names no other address"
                                : ("the server sends it on to " + to + "; submit to that address instead").c_str());
    }
}

} // namespace

int submitReplay(const std::string& urlText, const std::string& path, bool json)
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
    // The certificates of a server of one's own, as curl takes them.
    PostSettings settings;
    if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle && *bundle)
        settings.caFile = bundle;
    std::fprintf(stderr, "Sending the replay to %s...\n", printable(hostText(url)).c_str());
    const HttpAnswer answer = httpPost(url, "text/plain; charset=utf-8", replay, settings);
    if (answer.status == 0) {
        // libcurl's words may quote what the server sent: escaped.
        std::fprintf(stderr, "tallybot: --submit: %s\n", printable(answer.error).c_str());
        return 1;
    }
    const std::string body = printable(answer.body);
    if (answer.status == 200 || answer.status == 201) {
        // A score server says what it entered in a JSON object: anything
        // else (an empty page, another program's) entered nothing.  Its
        // lines need the object in the server's form; the JSON, any object.
        const std::optional<JsonValue> object = readJsonObject(answer.body);
        const std::optional<std::string> lines = object && !json ? enteredLines(*object) : std::nullopt;
        if (!object || (!json && !lines)) {
            std::fprintf(stderr, "tallybot: --submit: the answer (HTTP %d) is not a score server's: %s\n",
                         answer.status, answer.body.empty() ? "nothing" : ("'" + body + "'").c_str());
            return 1;
        }
        if (json)
            std::printf("%s\n", body.c_str());
        else
            std::fputs(lines->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "tallybot: the server did not enter the replay (HTTP %d): %s\n", answer.status, body.c_str());
    sayWhatFollows(answer);
    return 1;
}

} // namespace tallybot
