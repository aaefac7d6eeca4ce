#include "app/HttpPost.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tallybot {

namespace {

constexpr std::size_t MaxAnswerBytes = 1u << 20;

// A socket closed when it goes.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

using Clock = std::chrono::steady_clock;

// Waits for the socket until the exchange's deadline; false once it has
// passed.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    pollfd p{fd, events, 0};
    int n = 0;
    do {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    } while (n < 0 && errno == EINTR);
    return n > 0;
}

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

std::string connectTo(const HttpUrl& url, Clock::time_point deadline, Socket& s)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found); e != 0)
        return "cannot find " + url.host + ": " + gai_strerror(e);
    std::string why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        Socket attempt;
        attempt.fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (attempt.fd < 0)
            continue;
        int error = 0;
        if (::connect(attempt.fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                socklen_t size = sizeof error;
                error = waitFor(attempt.fd, POLLOUT, deadline) &&
                                ::getsockopt(attempt.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0
                            ? error
                            : ETIMEDOUT;
            }
        }
        if (error == 0) {
            s.fd = attempt.fd;
            attempt.fd = -1;
            break;
        }
        why = std::strerror(error);
    }
    ::freeaddrinfo(found);
    return s.fd >= 0 ? std::string() : "cannot connect to " + url.host + " port " + url.port + ": " + why;
}

} // namespace

bool parseHttpUrl(const std::string& text, HttpUrl& out, std::string& why)
{
    const std::string scheme = "http://";
    std::string lower = text.substr(0, scheme.size());
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != scheme) {
        why = "the server's address begins with http://";
        return false;
    }
    std::string rest = text.substr(scheme.size());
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

HttpAnswer httpPost(const HttpUrl& url, const std::string& contentType, const std::string& body,
                    std::chrono::milliseconds deadline)
{
    const Clock::time_point end = Clock::now() + deadline;
    HttpAnswer answer;
    Socket s;
    answer.error = connectTo(url, end, s);
    if (!answer.error.empty())
        return answer;
    const bool v6 = url.host.find(':') != std::string::npos;
    std::string request = "POST " + url.path + url.query + " HTTP/1.0\r\nHost: " + (v6 ? "[" + url.host + "]" : url.host) +
                          (url.port == "80" ? "" : ":" + url.port) + "\r\nContent-Type: " + contentType +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nAccept: application/json\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
        if (!waitFor(s.fd, POLLOUT, end)) {
            answer.error = "the server took no more of the request in " + secondsText(deadline);
            return answer;
        }
        const ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // A server that refuses early (too large) answers before it has
            // all of it: read what it said.
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string in;
    char buffer[16384];
    for (;;) {
        if (!waitFor(s.fd, POLLIN, end)) {
            answer.error = "the server did not answer in " + secondsText(deadline);
            return answer;
        }
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        in.append(buffer, static_cast<std::size_t>(n));
        if (in.size() > MaxAnswerBytes) {
            answer.error = "the server's answer is too long";
            return answer;
        }
    }
    // "HTTP/1.x NNN reason", the header lines, a blank line, the body.
    const std::size_t headEnd = in.find("\r\n\r\n");
    if (in.rfind("HTTP/1.", 0) != 0 || in.size() < 12 || headEnd == std::string::npos ||
        in.find_first_not_of("0123456789", 9) != 12) {
        answer.error = in.empty() ? "the server closed the connection without an answer" : "the server's answer is not HTTP";
        return answer;
    }
    answer.status = std::stoi(in.substr(9, 3));
    answer.head = in.substr(0, headEnd + 2);
    answer.body = in.substr(headEnd + 4);
    return answer;
}

} // namespace tallybot
