#include "app/HttpPost.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#if TALLYBOT_HAVE_CURL
#include <curl/curl.h>
#include <dlfcn.h>
#endif
#include <initializer_list>
#include <memory>

namespace tallybot {

namespace {

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

#if TALLYBOT_HAVE_CURL
constexpr std::size_t MaxAnswerBytes = 1u << 20;

// "30 s", "0.25 s".
std::string secondsText(std::chrono::milliseconds d)
{
    const auto ms = d.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + " s";
}

// What has come of the answer so far.
struct Received {
    std::string head, body;
    bool tooLong = false;
};

std::size_t takeHeader(char* bytes, std::size_t size, std::size_t count, void* to)
{
    auto& received = *static_cast<Received*>(to);
    const std::size_t n = size * count;
    // Each answer's head begins with its status line: only the last
    // answer's is kept (no redirect is followed, but a proxy's CONNECT
    // answers first).
    if (n >= 5 && std::memcmp(bytes, "HTTP/", 5) == 0)
        received.head.clear();
    if (received.head.size() + n > MaxAnswerBytes) {
        received.tooLong = true;
        return 0;
    }
    received.head.append(bytes, n);
    return n;
}

std::size_t takeBody(char* bytes, std::size_t size, std::size_t count, void* to)
{
    auto& received = *static_cast<Received*>(to);
    const std::size_t n = size * count;
    if (received.body.size() + n > MaxAnswerBytes) {
        received.tooLong = true;
        return 0;
    }
    received.body.append(bytes, n);
    return n;
}

// libcurl, loaded the first time a replay is posted rather than linked:
// linking it would load it and its tree of TLS, compression and name
// libraries at every start, taking more memory than the whole game, for
// the few runs that submit.  Set up once for the process (the first
// submission may come from any thread); error says why when it cannot be.
struct Curl {
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) init = nullptr;
    CURLcode (*setopt)(CURL*, CURLoption, ...) = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    CURLcode (*getinfo)(CURL*, CURLINFO, ...) = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;
    decltype(&curl_easy_strerror) strerror = nullptr;
    decltype(&curl_slist_append) slistAppend = nullptr;
    decltype(&curl_slist_free_all) slistFreeAll = nullptr;
    std::string error;
};

template <class Function>
bool findCall(void* library, Function*& fn, const char* symbol)
{
    fn = reinterpret_cast<Function*>(::dlsym(library, symbol));
    return fn != nullptr;
}

const Curl& curl()
{
    static const Curl loaded = [] {
        Curl c;
        void* library = nullptr;
        for (const char* name : {"libcurl.so.4", "libcurl.so"})
            if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
        if (!library) {
            const char* why = ::dlerror();
            c.error = std::string("libcurl (Debian's libcurl4) cannot be loaded: ") + (why ? why : "not found");
            return c;
        }
        if (!findCall(library, c.globalInit, "curl_global_init") || !findCall(library, c.init, "curl_easy_init") ||
            !findCall(library, c.setopt, "curl_easy_setopt") || !findCall(library, c.perform, "curl_easy_perform") ||
            !findCall(library, c.getinfo, "curl_easy_getinfo") || !findCall(library, c.cleanup, "curl_easy_cleanup") ||
            !findCall(library, c.strerror, "curl_easy_strerror") ||
            !findCall(library, c.slistAppend, "curl_slist_append") ||
            !findCall(library, c.slistFreeAll, "curl_slist_free_all"))
            c.error = "the libcurl found lacks a call that --submit makes";
        else if (c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            c.error = "libcurl could not be set up";
        return c;
    }();
    return loaded;
}

struct EasyDone {
    void operator()(CURL* easy) const { curl().cleanup(easy); }
};
struct ListDone {
    void operator()(curl_slist* list) const { curl().slistFreeAll(list); }
};

// Why no answer came, in the player's words, with libcurl's own where it
// says more.
std::string failure(CURLcode code, CURL* easy, const HttpUrl& url, const PostSettings& settings,
                    const Received& received, const char* detail)
{
    const std::string said = detail[0] ? detail : curl().strerror(code);
    long osError = 0;
    curl().getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "cannot find " + url.host + ": " + said;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "cannot find the proxy: " + said;
    case CURLE_COULDNT_CONNECT:
        return "cannot connect to " + url.host + " port " + url.port + ": " +
               (osError != 0 ? std::strerror(static_cast<int>(osError)) : said);
    case CURLE_OPERATION_TIMEDOUT:
        // The low-speed limit and the deadline end the transfer with the
        // same code: only libcurl's words tell them apart.
        if (std::strstr(detail, "too slow"))
            return "the server sent nothing for " + secondsText(settings.stall);
        return "the server did not answer in " + secondsText(settings.deadline);
    case CURLE_GOT_NOTHING:
        return "the server closed the connection without an answer";
    case CURLE_SEND_ERROR:
        return "the server closed the connection before it had the whole replay (" + said + ")";
    case CURLE_RECV_ERROR:
        if (received.head.empty())
            return "the server closed the connection without an answer (" + said + ")";
        return "the connection broke before the whole answer came (" + said + ")";
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "the server's answer is not HTTP";
    case CURLE_WRITE_ERROR:
        if (received.tooLong)
            return "the server's answer is too long";
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        return "the certificate of " + url.host + " is not trusted (" + said +
               "); one signed by a certificate of your own is trusted with CURL_CA_BUNDLE=FILE";
    case CURLE_SSL_CACERT_BADFILE:
        return "cannot read the certificates to trust: " + said;
    case CURLE_SSL_CONNECT_ERROR:
        return "no TLS connection to " + url.host + ": " + said;
    default:
        break;
    }
    return said;
}

#endif // TALLYBOT_HAVE_CURL

} // namespace

std::string HttpUrl::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return std::string(https ? "https://" : "http://") + (v6 ? "[" + host + "]" : host) + ":" + port + path + query;
}

std::string HttpAnswer::header(const std::string& name) const
{
    const std::string wanted = "\n" + lowered(name) + ":";
    const std::string lower = lowered(head);
    const std::size_t at = lower.find(wanted);
    if (at == std::string::npos)
        return "";
    const std::size_t from = head.find_first_not_of(" \t", at + wanted.size());
    const std::size_t end = head.find_first_of("\r\n", at + wanted.size());
    if (from == std::string::npos || from >= end)
        return "";
    const std::size_t last = head.find_last_not_of(" \t", end - 1);
    return head.substr(from, last + 1 - from);
}

bool parseHttpUrl(const std::string& text, HttpUrl& out, std::string& why)
{
    std::string rest;
    if (lowered(text.substr(0, 7)) == "http://") {
        out.https = false;
        out.port = "80";
        rest = text.substr(7);
    } else if (lowered(text.substr(0, 8)) == "https://") {
        out.https = true;
        out.port = "443";
        rest = text.substr(8);
    } else {
        why = "the server's address begins with http:// or https://";
        return false;
    }
    // The fragment is the browser's alone; the query goes with the path.
    rest = rest.substr(0, rest.find('#'));
    const std::size_t question = rest.find('?');
    out.query = question == std::string::npos ? "" : rest.substr(question);
    rest = rest.substr(0, question);
    const std::size_t slash = rest.find('/');
    out.path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string authority = rest.substr(0, slash);
    if (authority.find('@') != std::string::npos) {
        why = "the server's address holds a user name or password, which would be sent in the clear";
        return false;
    }
    if (authority.empty()) {
        why = "the server's address has no host";
        return false;
    }
    std::string port;
    if (authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) {
            why = "an IPv6 address ends with ]";
            return false;
        }
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                why = "a port follows the address after a colon";
                return false;
            }
            port = authority.substr(close + 2);
        }
    } else {
        const std::size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos)
            port = authority.substr(colon + 1);
    }
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
            why = "the port is a number up to 65535";
            return false;
        }
        out.port = port;
    }
    for (char c : out.path + out.query + out.host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
            why = "the server's address holds a space or a control character";
            return false;
        }
    return !out.host.empty() || (why = "the server's address has no host", false);
}

#if TALLYBOT_HAVE_CURL
HttpAnswer httpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
                    const PostSettings& settings)
{
    HttpAnswer answer;
    const Curl& lib = curl();
    if (!lib.error.empty()) {
        answer.error = lib.error;
        return answer;
    }
    const std::unique_ptr<CURL, EasyDone> easy(lib.init());
    if (!easy) {
        answer.error = "libcurl could not be set up";
        return answer;
    }
    CURL* c = easy.get();
    Received received;
    char detail[CURL_ERROR_SIZE] = "";
    curl_slist* list = nullptr;
    for (const std::string& line : {"Content-Type: " + contentType, std::string("Accept: application/json"),
                                    std::string("Connection: close"), std::string("Expect:")})
        list = lib.slistAppend(list, line.c_str());
    const std::unique_ptr<curl_slist, ListDone> headers(list);
    const std::string address = url.text();
    // libcurl keeps the pointers: everything they point to outlives the
    // transfer.  The proxy comes from the environment (libcurl's own
    // reading of http_proxy, https_proxy and no_proxy); no redirect is
    // followed, so that a replay goes where the player said or nowhere.
    lib.setopt(c, CURLOPT_URL, address.c_str());
    lib.setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.setopt(c, CURLOPT_PATH_AS_IS, 1L);
    lib.setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    lib.setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    lib.setopt(c, CURLOPT_POST, 1L);
    lib.setopt(c, CURLOPT_POSTFIELDS, body.data());
    lib.setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    lib.setopt(c, CURLOPT_HTTPHEADER, headers.get());
    lib.setopt(c, CURLOPT_USERAGENT, "tallybot");
    lib.setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.deadline.count()));
    if (settings.stall < settings.deadline) {
        lib.setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        lib.setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.stall.count()));
    }
    // No signal handler of libcurl's, which would be changed under other
    // threads (a benchmark posts from many): it writes to its sockets, TLS
    // ones too, with MSG_NOSIGNAL, and its resolver is threaded.
    lib.setopt(c, CURLOPT_NOSIGNAL, 1L);
    lib.setopt(c, CURLOPT_ERRORBUFFER, detail);
    lib.setopt(c, CURLOPT_HEADERFUNCTION, takeHeader);
    lib.setopt(c, CURLOPT_HEADERDATA, &received);
    lib.setopt(c, CURLOPT_WRITEFUNCTION, takeBody);
    lib.setopt(c, CURLOPT_WRITEDATA, &received);
    if (!settings.caFile.empty())
        lib.setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());

    const CURLcode code = lib.perform(c);
    if (code != CURLE_OK) {
        answer.error = failure(code, c, url, settings, received, detail);
        return answer;
    }
    long status = 0;
    lib.getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    answer.status = static_cast<int>(status);
    // The head without the blank line that ends it.
    answer.head = received.head.ends_with("\r\n\r\n") ? received.head.substr(0, received.head.size() - 2)
                                                      : received.head;
    answer.body = std::move(received.body);
    if (answer.status == 0)
        answer.error = "the server's answer is not HTTP";
    return answer;
}

#else
// A build made without libcurl's headers: nothing can be posted, and the
// player is told how to get a build that can.
HttpAnswer httpPost(const HttpUrl&, const std::string&, const std::string&, const PostSettings&)
{
    HttpAnswer answer;
    answer.error = "this tallybot was built without libcurl, which --submit needs: install "
                   "libcurl4-openssl-dev (bash tools/deps.sh submit) and build it again";
    return answer;
}
#endif

} // namespace tallybot
