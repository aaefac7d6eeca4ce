#pragma once
// The one request the game itself makes: a replay posted to a score server
// (--submit).  Plain HTTP/1.0 over a socket, one request per connection,
// which the server closes after its answer.
#include <chrono>
#include <string>

namespace tallybot {

struct HttpUrl {
    std::string host; // a name or an address ([...] taken off an IPv6 one)
    std::string port = "80";
    std::string path = "/";
    std::string query; // "?..." as given, or empty; a fragment is left out
};

// "http://HOST[:PORT][/PATH][?QUERY][#FRAGMENT]", the scheme in any case;
// false with why when it is not one.  A user name or password before the
// host is refused: it would go to the server in the clear.
bool parseHttpUrl(const std::string& text, HttpUrl& out, std::string& why);

struct HttpAnswer {
    int status = 0;     // 0 when no answer came (error says why)
    std::string head;   // the status line and the header lines
    std::string body;
    std::string error;
};

// The time the game gives a score server for one submission.
constexpr std::chrono::milliseconds SubmitDeadline{30000};

// Posts body to url and reads the answer (at most 1 MiB), giving up once
// the whole exchange (connecting, sending and receiving) has taken
// deadline, however the server trickles its bytes.
HttpAnswer httpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
                    std::chrono::milliseconds deadline = SubmitDeadline);

} // namespace tallybot
