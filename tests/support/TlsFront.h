#pragma once
// HTTPS on loopback for the tests: a throwaway certificate made by the
// openssl command in a scratch folder, and a TLS front on a port of its own
// that hands each connection on, decrypted, to a plain HTTP server behind
// it (the real tallybot-server, say), the way a TLS proxy does.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/HeadlessRun.h"
#include "support/Loopback.h"

namespace tallybot::testing {

// A self-signed certificate and its key, made for the names of loopback
// (or for names alone, where the test needs one that 127.0.0.1 does not
// match).  ok() is false, with why, where the openssl command is missing
// or fails.
class ThrowawayCertificate {
public:
    explicit ThrowawayCertificate(const std::string& altNames = "DNS:localhost,IP:127.0.0.1,IP:::1")
    {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=localhost -addext 'subjectAltName=" +
                                altNames + "' -keyout '" + key() + "' -out '" + certificate() + "' >'" +
                                dir_ / "openssl.log" + "' 2>&1";
        const int raw = std::system(cmd.c_str());
        if (raw != 0)
            why_ = "openssl req failed (is the openssl command installed?): " + readWhole(dir_ / "openssl.log");
        // The certificate then the key, in one file, as haproxy reads them.
        else
            std::ofstream(both()) << readWhole(certificate()) << readWhole(key());
    }

    bool ok() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    std::string certificate() const { return dir_ / "cert.pem"; }
    std::string key() const { return dir_ / "key.pem"; }
    std::string both() const { return dir_ / "both.pem"; }

private:
    ScratchDir dir_{"certificate"};
    std::string why_;
};

// TLS with certificate on a port of 127.0.0.1, each connection relayed in
// turn to the plain server on 127.0.0.1:backendPort until either side
// closes.  A client that does not trust the certificate hangs up before it
// sends anything, and the next connection is taken.
class TlsFront {
public:
    TlsFront(const ThrowawayCertificate& certificate, int backendPort) : backendPort_(backendPort)
    {
        // OpenSSL writes to the socket itself: a client that hangs up (as
        // one that refuses the certificate does) is an error of the write,
        // not the end of the test program.
        std::signal(SIGPIPE, SIG_IGN);
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ || SSL_CTX_use_certificate_chain_file(context_, certificate.certificate().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, certificate.key().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("the TLS front cannot load its certificate");
        // Once the certificate is in place.
        acceptor_ = std::make_unique<LoopbackAcceptor>([this](int fd, const std::atomic<bool>& stopping) {
            stopping_ = &stopping;
            serve(fd);
        });
    }
    ~TlsFront()
    {
        acceptor_.reset(); // its thread first
        SSL_CTX_free(context_);
    }
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const { return acceptor_->port(); }
    std::string url(const std::string& host = "127.0.0.1") const
    {
        return "https://" + host + ":" + std::to_string(port()) + "/";
    }
    // The connections that brought the server behind some bytes.
    int relayed() const { return relayed_; }

private:
    void serve(int fd)
    {
        // No read waits past 10 s, so that a client that goes quiet
        // cannot hold the front.
        timeval limit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            relay(ssl, fd);
            SSL_shutdown(ssl);
        }
        ERR_clear_error();
        SSL_free(ssl);
    }

    void relay(SSL* ssl, int fd)
    {
        const int back = connectLoopback(backendPort_);
        if (back < 0)
            return;
        char buffer[16384];
        bool relaying = false;
        while (!stopping_->load()) {
            pollfd p[2] = {{fd, POLLIN, 0}, {back, POLLIN, 0}};
            if (SSL_pending(ssl) == 0 && ::poll(p, 2, 50) <= 0)
                continue;
            if (SSL_pending(ssl) > 0 || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                if (!sendAll(back, buffer, static_cast<std::size_t>(n)))
                    break;
                if (!relaying)
                    ++relayed_;
                relaying = true;
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(back, buffer, sizeof buffer, 0);
                if (n <= 0 || SSL_write(ssl, buffer, static_cast<int>(n)) != n)
                    break;
            }
        }
        ::close(back);
    }

    static bool sendAll(int fd, const char* bytes, std::size_t size)
    {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, bytes + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    SSL_CTX* context_ = nullptr;
    int backendPort_;
    std::atomic<int> relayed_{0};
    const std::atomic<bool>* stopping_ = nullptr;
    std::unique_ptr<LoopbackAcceptor> acceptor_;
};

} // namespace tallybot::testing
