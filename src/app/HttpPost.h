#pragma once
// The one request the game itself makes: a replay posted to a score server
// (--submit).  Plain HTTP/1.0 over a socket, one request per connection,
// which the server closes after its answer.
#include <string>

namespace tallybot {

struct HttpUrl {
    std::string host; // a name or an address ([...] taken off an IPv6 one)
    std::string port = "80";
    std::string path = "/";
};

// "http://HOST[:PORT][/PATH]"; false with why when it is not one.
bool parseHttpUrl(const std::string& text, HttpUrl& out, std::string& why);

struct HttpAnswer {
    int status = 0;     // 0 when no answer came (error says why)
    std::string head;   // the status line and the header lines
    std::string body;
    std::string error;
};

// Posts body to url and reads the answer (at most 1 MiB), giving up after
// timeoutSeconds without progress.
HttpAnswer httpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
                    int timeoutSeconds = 30);

} // namespace tallybot
