// A lobby server's /auth/ side for the sign-in tests: one thread on
// 127.0.0.1 answering each POST from a script per path, optionally over TLS.
// It issues nonces itself and checks every proof it receives (HMAC-SHA256
// keyed by the hex SHA-256 of the secret it knows), with OpenSSL's own code
// rather than the code under test.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fake_auth_server {

// One scripted answer. Status 0 closes the connection without a word; a 200
// to /auth/challenge with an empty body carries a fresh nonce.
struct Reply {
    int status = 200;
    std::string body;
    int delay_ms = 0;
};

struct Request {
    std::string path;
    std::string body;
    bool proof_ok = false;  // the proof matched the last nonce (paths with one)
};

inline std::string hex(const unsigned char* p, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += kHex[p[i] >> 4];
        out += kHex[p[i] & 15];
    }
    return out;
}

inline std::string expected_proof(const std::string& secret, const std::string& nonce) {
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    const std::string key = hex(digest, 32);
    unsigned char mac[32];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(nonce.data()),
         nonce.size(), mac, &len);
    return hex(mac, len);
}

// The value of "key":"..." in a request body (no escapes in test values).
inline std::string field(const std::string& body, const std::string& key) {
    const std::string quoted = "\"" + key + "\":\"";
    const size_t at = body.find(quoted);
    if (at == std::string::npos) return "";
    const size_t start = at + quoted.size();
    return body.substr(start, body.find('"', start) - start);
}

class Server {
public:
    // port 0: the kernel picks one. ctx: a server TLS context, or null.
    explicit Server(uint16_t port = 0, SSL_CTX* tls = nullptr) : tls_(tls) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool ok() const { return fd_ >= 0; }
    uint16_t port() const { return port_; }
    std::string url(const char* scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + "/lobby";
    }

    // Answers for a path, in order; the last one repeats.
    void script(const std::string& path, std::vector<Reply> replies) {
        std::lock_guard<std::mutex> g(lock_);
        scripts_[path] = std::deque<Reply>(replies.begin(), replies.end());
    }
    void set_secret(const std::string& secret) {
        std::lock_guard<std::mutex> g(lock_);
        secret_ = secret;
    }
    std::vector<Request> requests() const {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const Request& r : requests()) out.push_back(r.path);
        return out;
    }
    int count(const std::string& path) const {
        int n = 0;
        for (const Request& r : requests()) n += r.path == path;
        return n;
    }
    // The first bytes of the last connection, as received (before TLS).
    std::string first_bytes() const {
        std::lock_guard<std::mutex> g(lock_);
        return first_bytes_;
    }

private:
    struct Conn {
        int fd;
        SSL* ssl;
        ssize_t read(char* b, size_t n) {
            if (ssl) {
                const int r = SSL_read(ssl, b, int(n));
                return r > 0 ? r : -1;
            }
            return ::recv(fd, b, n, 0);
        }
        void write(const std::string& s) {
            if (ssl)
                SSL_write(ssl, s.data(), int(s.size()));
            else
                ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
        }
    };

    void run() {
        // A client that hung up fails OpenSSL's write instead of ending the
        // test program; the signal stays pending on this thread.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            ::close(c);
        }
    }

    void serve(int fd) {
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char peek[8] = {};
        const ssize_t peeked = ::recv(fd, peek, sizeof peek, MSG_PEEK);
        {
            std::lock_guard<std::mutex> g(lock_);
            first_bytes_.assign(peek, peeked > 0 ? size_t(peeked) : 0);
        }
        Conn c{fd, nullptr};
        if (tls_) {
            c.ssl = SSL_new(tls_);
            SSL_set_fd(c.ssl, fd);
            if (SSL_accept(c.ssl) != 1) {
                SSL_free(c.ssl);
                return;
            }
        }
        std::string in;
        char buf[4096];
        size_t header_end = std::string::npos;
        size_t want = 0;
        for (;;) {
            const ssize_t r = c.read(buf, sizeof buf);
            if (r <= 0) break;
            in.append(buf, size_t(r));
            if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
                const size_t cl = in.find("Content-Length: ");
                want = header_end + 4 + (cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16)));
            }
            if (header_end != std::string::npos && in.size() >= want) break;
        }
        if (header_end != std::string::npos) answer(c, in, header_end);
        if (c.ssl) {
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        }
    }

    void answer(Conn& c, const std::string& in, size_t header_end) {
        Request req;
        const size_t sp = in.find(' ');
        req.path = in.substr(sp + 1, in.find(' ', sp + 1) - sp - 1);
        req.body = in.substr(header_end + 4);
        Reply reply{404, "{}", 0};
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = scripts_.find(req.path);
            if (it != scripts_.end() && !it->second.empty()) {
                reply = it->second.front();
                if (it->second.size() > 1) it->second.pop_front();
            }
            const std::string proof = field(req.body, "proof");
            if (!proof.empty()) {
                req.proof_ok = proof == expected_proof(secret_, nonce_);
                if (!req.proof_ok && reply.status == 200) reply = Reply{401, "{\"error\":\"bad proof\"}", 0};
            }
            if (req.path == "/auth/challenge" && reply.status == 200 && reply.body.empty()) {
                nonce_ = "nonce-" + std::to_string(++nonces_);
                reply.body = "{\"nonce\":\"" + nonce_ + "\"}";
            }
            requests_.push_back(req);
        }
        if (reply.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
        if (reply.status == 0) return;
        c.write("HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    SSL_CTX* tls_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::map<std::string, std::deque<Reply>> scripts_;
    std::vector<Request> requests_;
    std::string secret_;
    std::string nonce_;
    int nonces_ = 0;
    std::string first_bytes_;
};

}  // namespace fake_auth_server
