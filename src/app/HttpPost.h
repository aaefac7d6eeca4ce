#pragma once
// The one request the game itself makes: a replay posted to a score server
// (--submit), over HTTP or HTTPS through libcurl.  One HTTP/1.0 request per
// connection, which the server closes after its answer; the proxy of the
// environment (http_proxy, https_proxy, no_proxy) as libcurl takes it; the
// system's certificates, or those of CURL_CA_BUNDLE; no redirect followed.
#include <chrono>
#include <string>

namespace tallybot {

struct HttpUrl {
    bool https = false;
    std::string host; // a name or an address ([...] taken off an IPv6 one)
    std::string port = "80";
    std::string path = "/";
    std::string query; // "?..." as given, or empty; a fragment is left out

    // The address again, "http[s]://HOST:PORT/PATH?QUERY".
    std::string text() const;
};

// "http[s]://HOST[:PORT][/PATH][?QUERY][#FRAGMENT]", the scheme in any case
// (the port 80 or 443 unless one is given); false with why when it is not
// one.  A user name or password before the host is refused: it would go to
// the server in the clear, or to a proxy.
bool parseHttpUrl(const std::string& text, HttpUrl& out, std::string& why);

struct HttpAnswer {
    int status = 0;     // 0 when no answer came (error says why)
    std::string head;   // the status line and the header lines
    std::string body;
    std::string error;

    // The value of the header name (in any case) without the spaces around
    // it, or empty when the answer has none.
    std::string header(const std::string& name) const;
};

// The time the game gives a score server for one submission.
constexpr std::chrono::milliseconds SubmitDeadline{30000};

// How long a server may send nothing at all (or less than a byte a second)
// before the exchange is given up, when the deadline is longer still.
constexpr std::chrono::seconds SubmitStall{20};

// What a submission may take, and whom it trusts.
struct PostSettings {
    std::chrono::milliseconds deadline = SubmitDeadline;
    std::chrono::seconds stall = SubmitStall;
    std::string caFile; // when not empty, the certificates an https:// server's must be signed by
};

// Posts body to url and reads the answer (at most 1 MiB), giving up once
// the whole exchange (connecting, the TLS handshake, sending and receiving)
// has taken the deadline, however the server trickles its bytes, or once
// it has sent less than a byte a second for the stall time.
HttpAnswer httpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
                    const PostSettings& settings);
inline HttpAnswer httpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
                           std::chrono::milliseconds deadline = SubmitDeadline)
{
    PostSettings settings;
    settings.deadline = deadline;
    return httpPost(url, contentType, body, settings);
}

} // namespace tallybot
