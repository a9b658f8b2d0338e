// The stand-in lobby server; see lobby_server.h.
#include "support/lobby_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kxtest {

namespace {

struct TestIdentity {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pem;
};

void add_ext(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
}

// A self-signed P-256 certificate for 127.0.0.1 only, made once.
const TestIdentity& identity() {
    static const TestIdentity id = [] {
        TestIdentity t;
        t.key = EVP_EC_gen("P-256");
        t.cert = X509_new();
        X509_set_version(t.cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(t.cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(t.cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(t.cert), 86400);
        X509_NAME* name = X509_get_subject_name(t.cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kestrix test lobby"),
                                   -1, -1, 0);
        X509_set_issuer_name(t.cert, name);
        X509_set_pubkey(t.cert, t.key);
        add_ext(t.cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(t.cert, NID_subject_alt_name, "IP:127.0.0.1");
        X509_sign(t.cert, t.key, EVP_sha256());
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, t.cert);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        t.pem.assign(data, std::size_t(n));
        BIO_free(bio);
        return t;
    }();
    return id;
}

std::string accept_for(const std::string& key) {
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    unsigned char out[64];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), std::size_t(n));
}

std::string header_value(const std::string& req, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const auto at = req.find(key);
    if (at == std::string::npos) return "";
    const auto end = req.find("\r\n", at + key.size());
    return req.substr(at + key.size(), end - at - key.size());
}

}  // namespace

const std::string& LobbyServer::certificate_pem() { return identity().pem; }

std::string LobbyServer::text_frame(const std::string& payload) {
    std::string f;
    f += char(0x81);
    if (payload.size() <= 125) {
        f += char(payload.size());
    } else {
        f += char(126);
        f += char((payload.size() >> 8) & 0xFF);
        f += char(payload.size() & 0xFF);
    }
    return f + payload;
}

struct LobbyServer::Conn {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string in;
    std::string out;
    bool upgraded = false;
    std::string player_id;
    std::string room;
    std::string name;
};

LobbyServer::LobbyServer(Options options) : opt_(std::move(options)) {
    if (opt_.tls) identity();
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    probe_sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in u{};
    u.sin_family = AF_INET;
    u.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe_sock_, reinterpret_cast<sockaddr*>(&u), sizeof u);
    len = sizeof u;
    getsockname(probe_sock_, reinterpret_cast<sockaddr*>(&u), &len);
    probe_port_ = ntohs(u.sin_port);
    fcntl(probe_sock_, F_SETFL, fcntl(probe_sock_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

LobbyServer::~LobbyServer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
    if (probe_sock_ >= 0) ::close(probe_sock_);
}

std::string LobbyServer::url() const {
    return std::string(opt_.tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LobbyServer::request() {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
}

std::vector<std::string> LobbyServer::messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

bool LobbyServer::wait_messages(std::size_t n, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return messages_.size() >= n; });
}

bool LobbyServer::wait_upgraded(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return upgraded_; });
}

bool LobbyServer::wait_closed(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return closed_; });
}

bool LobbyServer::saw_unmasked() {
    std::lock_guard<std::mutex> lock(mu_);
    return unmasked_;
}

void LobbyServer::send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mu_);
    outgoing_ += bytes;
}

void LobbyServer::send_text(const std::string& json) { send_raw(text_frame(json)); }

void LobbyServer::add_listed_room(const std::string& room_json) {
    std::lock_guard<std::mutex> lock(mu_);
    rooms_.push_back(room_json);
}

void LobbyServer::set_launch_extra(const std::string& keys) {
    std::lock_guard<std::mutex> lock(mu_);
    launch_extra_ = keys;
}

void LobbyServer::set_turn_reply(const std::string& json) {
    std::lock_guard<std::mutex> lock(mu_);
    turn_reply_ = json;
}

void LobbyServer::set_probe_echo(bool echo) {
    std::lock_guard<std::mutex> lock(mu_);
    probe_echo_ = echo;
}

std::vector<std::string> LobbyServer::probes() {
    std::lock_guard<std::mutex> lock(mu_);
    return probes_;
}

void LobbyServer::set_rulesets(const std::string& array_json) {
    std::lock_guard<std::mutex> lock(mu_);
    rulesets_ = array_json;
}

// The oldest upgraded connection: the one send_raw and send_text speak to.
LobbyServer::Conn* LobbyServer::primary() {
    for (Conn* c : conns_)
        if (c->upgraded) return c;
    return nullptr;
}

// Runs with mu_ held.
void LobbyServer::echo_probes() {
    unsigned char buf[256];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    for (;;) {
        const ssize_t n = ::recvfrom(probe_sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) return;
        probes_.emplace_back(reinterpret_cast<char*>(buf), std::size_t(n));
        if (probe_echo_) ::sendto(probe_sock_, buf, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
        flen = sizeof from;
    }
}

// Runs with mu_ held; replies go to the sender's output.
void LobbyServer::handle(Conn& from, const std::string& text) {
    const nlohmann::json req = nlohmann::json::parse(text, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("op")) return;
    const std::string op = req.value("op", "");
    auto reply = [&](const nlohmann::json& j) { from.out += text_frame(j.dump()); };
    const std::string probe_endpoint = "127.0.0.1:" + std::to_string(probe_port_);
    if (op == "hello") {
        from.name = req.value("display_name", "");
        name_ = from.name;
    } else if (op == "list") {
        std::string list = "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"" + name_ + "\"}],\"lobbies\":[";
        for (std::size_t i = 0; i < rooms_.size(); i++) list += (i ? "," : "") + rooms_[i];
        from.out += text_frame(list + "]}");
    } else if (op == "get_turn_credentials") {
        if (!turn_reply_.empty()) from.out += text_frame(turn_reply_);
        else reply({{"op", "turn_credentials"}, {"ok", false}, {"error", "no_turn"}});
    } else if (op == "create") {
        room_id_ = "L1";
        from.room = room_id_;
        host_bind_ = req.value("host_bind", "");
        nlohmann::json j = {{"op", "created"},       {"lobby_id", room_id_},       {"session_id", 7},
                            {"local_slot", 0},       {"host_endpoint", host_bind_}, {"guest_endpoint", ""},
                            {"max_slots", req.value("max_slots", 2)}, {"host_player_id", from.player_id},
                            {"slots", {{{"slot", 0}, {"player_id", from.player_id}, {"display_name", from.name}}}}};
        if (req.contains("match_caps")) j["match_caps"] = req["match_caps"];
        reply(j);
    } else if (op == "join") {
        const std::string id = req.value("lobby_id", "");
        if (id == "full") {
            reply({{"op", "error"}, {"code", "full"}});
            return;
        }
        Conn* host = nullptr;
        for (Conn* c : conns_)
            if (c != &from && c->upgraded && !id.empty() && c->room == id) host = c;
        from.room = id;
        if (host) {
            const nlohmann::json slots = {{{"slot", 0}, {"player_id", host->player_id}, {"display_name", host->name}},
                                          {{"slot", 1}, {"player_id", from.player_id}, {"display_name", from.name}}};
            const std::string guest = req.value("guest_bind", "");
            reply({{"op", "joined"}, {"lobby_id", id}, {"session_id", 7}, {"local_slot", 1},
                   {"host_endpoint", host_bind_}, {"guest_endpoint", guest}, {"player_count", 2},
                   {"max_slots", 2}, {"host_player_id", host->player_id}, {"slots", slots}});
            host->out += text_frame(nlohmann::json({{"op", "lobby_update"}, {"player_count", 2},
                                                    {"host_endpoint", host_bind_}, {"guest_endpoint", guest},
                                                    {"host_player_id", host->player_id}, {"slots", slots}})
                                        .dump());
            return;
        }
        room_id_ = id;
        reply({{"op", "joined"},
               {"lobby_id", id},
               {"session_id", 9},
               {"local_slot", 1},
               {"host_endpoint", "127.0.0.1:7777"},
               {"guest_endpoint", req.value("guest_bind", "")},
               {"player_count", 2},
               {"max_slots", 2},
               {"host_player_id", "h0"},
               {"slots",
                {{{"slot", 0}, {"player_id", "h0"}, {"display_name", "Host"}},
                 {{"slot", 1}, {"player_id", from.player_id}, {"display_name", from.name}}}}});
    } else if (op == "chat") {
        reply({{"op", "chat"}, {"from_player_id", from.player_id}, {"from", from.name}, {"text", req.value("text", "")},
               {"mid", "m1"}});
    } else if (op == "signal") {
        const std::string to = req.value("to_player_id", "");
        const nlohmann::json fwd = {{"op", "signal"},
                                    {"from_player_id", from.player_id},
                                    {"type", req.value("type", 0)},
                                    {"flag", req.value("flag", 0)},
                                    {"text", req.value("text", "")}};
        for (Conn* c : conns_)
            if (c != &from && c->upgraded && !from.room.empty() && c->room == from.room &&
                (to.empty() || to == c->player_id))
                c->out += text_frame(fwd.dump());
    } else if (op == "start") {
        from.out += text_frame("{\"op\":\"launch\",\"host_endpoint\":\"" + host_bind_ +
                               "\",\"guest_endpoint\":\"127.0.0.1:7778\",\"player_count\":2" + launch_extra_ + "}");
    } else if (op == "leave") {
        from.room.clear();
        reply({{"op", "left"}});
    } else if (op == "automatch_rulesets") {
        from.out += text_frame("{\"op\":\"automatch_rulesets_ok\",\"probe\":{\"endpoint\":\"" + probe_endpoint +
                               "\",\"magic\":1347571790,\"type\":0},\"rulesets\":" + rulesets_ + "}");
    } else if (op == "automatch_queue") {
        reply({{"op", "automatch_queued"}, {"ticket_id", "t1"}, {"titles", {{{"pool", 3}}}},
               {"probe", {{"endpoint", probe_endpoint}, {"magic", 1347571790}}}});
    } else if (op == "automatch_accept") {
        reply({{"op", "automatch_accept_ok"}, {"accept", req.value("accept", false)}});
    } else if (op == "automatch_cancel") {
        reply({{"op", "automatch_cancelled"}, {"reason", "user"}});
    }
}

void LobbyServer::run() {
    // OpenSSL writes without MSG_NOSIGNAL, in SSL_read too (an alert): a
    // client that hung up must fail the call, not end the test program. The
    // signal stays pending on this thread and goes with it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL_CTX* ctx = nullptr;
    auto close_conn = [&](Conn* c) {
        if (c->ssl) SSL_free(c->ssl);
        if (c->fd >= 0) ::close(c->fd);
        std::lock_guard<std::mutex> lock(mu_);
        conns_.erase(std::find(conns_.begin(), conns_.end(), c));
        delete c;
        closed_ = true;
        cv_.notify_all();
    };
    auto write_all = [&](Conn* c, const std::string& bytes) {
        std::size_t off = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (off < bytes.size() && std::chrono::steady_clock::now() < until) {
            const long n = c->ssl ? SSL_write(c->ssl, bytes.data() + off, int(bytes.size() - off))
                                  : long(::send(c->fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
            if (n > 0) off += std::size_t(n);
            else usleep(1000);
        }
    };
    if (opt_.tls) {
        ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx, identity().cert);
        SSL_CTX_use_PrivateKey(ctx, identity().key);
    }
    for (;;) {
        std::vector<std::pair<Conn*, std::string>> writes;
        std::vector<Conn*> live;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) break;
            echo_probes();
            if (Conn* p = primary()) {
                p->out += outgoing_;
                outgoing_.clear();
            }
            for (Conn* c : conns_) {
                if (!c->out.empty()) writes.emplace_back(c, std::move(c->out));
                c->out.clear();
            }
            live = conns_;
        }
        for (auto& w : writes) write_all(w.first, w.second);
        std::vector<pollfd> fds;
        fds.push_back({listen_, POLLIN, 0});
        fds.push_back({probe_sock_, POLLIN, 0});
        bool pending_tls = false;
        for (Conn* c : live) {
            fds.push_back({c->fd, POLLIN, 0});
            pending_tls = pending_tls || (c->ssl && SSL_pending(c->ssl));
        }
        if (!pending_tls && poll(fds.data(), nfds_t(fds.size()), 5) <= 0) continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd >= 0) {
                Conn* c = new Conn;
                c->fd = fd;
                bool ok = true;
                if (ctx) {
                    timeval tv{5, 0};
                    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    c->ssl = SSL_new(ctx);
                    SSL_set_fd(c->ssl, fd);
                    ok = SSL_accept(c->ssl) == 1;
                }
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                std::lock_guard<std::mutex> lock(mu_);
                if (ok) {
                    conns_.push_back(c);
                    closed_ = false;
                } else {
                    if (c->ssl) SSL_free(c->ssl);
                    ::close(fd);
                    delete c;
                    closed_ = true;
                    cv_.notify_all();
                }
            }
        }
        for (std::size_t i = 0; i < live.size(); i++) {
            Conn* c = live[i];
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) && !(c->ssl && SSL_pending(c->ssl))) continue;
            char buf[65536];
            const long n = c->ssl ? SSL_read(c->ssl, buf, sizeof buf) : long(::recv(c->fd, buf, sizeof buf, 0));
            if (n <= 0) {
                const bool again = c->ssl ? SSL_get_error(c->ssl, int(n)) == SSL_ERROR_WANT_READ
                                          : n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                if (!again) close_conn(c);
                continue;
            }
            c->in.append(buf, std::size_t(n));
            if (!c->upgraded) {
                const auto end = c->in.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const std::string req = c->in.substr(0, end + 4);
                c->in.erase(0, end + 4);
                std::string reply = opt_.upgrade_reply;
                if (reply.empty())
                    reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " +
                            accept_for(header_value(req, "Sec-WebSocket-Key")) + "\r\n\r\n";
                reply += opt_.after_upgrade;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    for (int k = 1;; k++) {
                        const std::string id = "p" + std::to_string(k);
                        bool taken = false;
                        for (Conn* o : conns_) taken = taken || o->player_id == id;
                        if (!taken) {
                            c->player_id = id;
                            break;
                        }
                    }
                }
                if (!opt_.scripted) reply += text_frame("{\"op\":\"welcome\",\"player_id\":\"" + c->player_id + "\"}");
                write_all(c, reply);
                std::lock_guard<std::mutex> lock(mu_);
                c->upgraded = true;
                request_ = req;
                upgraded_ = true;
                cv_.notify_all();
            }
            bool dropped = false;
            // Client frames: masked, with 7- or 16-bit lengths.
            while (c->in.size() >= 2) {
                const unsigned char b0 = static_cast<unsigned char>(c->in[0]), b1 = static_cast<unsigned char>(c->in[1]);
                if (!(b1 & 0x80)) {
                    {
                        std::lock_guard<std::mutex> lock(mu_);
                        unmasked_ = true;
                    }
                    dropped = true;
                    break;
                }
                std::size_t len = b1 & 0x7F, at = 2;
                if (len == 126) {
                    if (c->in.size() < 4) break;
                    len = std::size_t(static_cast<unsigned char>(c->in[2])) << 8 | static_cast<unsigned char>(c->in[3]);
                    at = 4;
                } else if (len == 127) {
                    dropped = true;
                    break;
                }
                if (c->in.size() < at + 4 + len) break;
                std::string payload = c->in.substr(at + 4, len);
                for (std::size_t k = 0; k < len; k++) payload[k] = char(payload[k] ^ c->in[at + (k & 3)]);
                c->in.erase(0, at + 4 + len);
                if ((b0 & 0x0F) == 8) {
                    dropped = true;
                    break;
                }
                if ((b0 & 0x0F) != 1) continue;
                std::lock_guard<std::mutex> lock(mu_);
                messages_.push_back(payload);
                if (!opt_.scripted) handle(*c, payload);
                cv_.notify_all();
            }
            if (dropped) close_conn(c);
        }
    }
    for (Conn* c : conns_) {
        if (c->ssl) SSL_free(c->ssl);
        if (c->fd >= 0) ::close(c->fd);
        delete c;
    }
    conns_.clear();
    if (ctx) SSL_CTX_free(ctx);
}

LobbyPeer::LobbyPeer(int port) {
    sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    timeval tv{3, 0};
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::send(sock_, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
        ::close(sock_);
        sock_ = -1;
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (in_.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until)
        if (!read_some(100)) break;
    const auto end = in_.find("\r\n\r\n");
    if (end == std::string::npos || in_.compare(0, 12, "HTTP/1.1 101") != 0) {
        ::close(sock_);
        sock_ = -1;
        return;
    }
    in_.erase(0, end + 4);
    upgraded_ = true;
    parse_frames();
}

LobbyPeer::~LobbyPeer() {
    if (sock_ >= 0) ::close(sock_);
}

bool LobbyPeer::send(const std::string& json) {
    if (sock_ < 0) return false;
    std::string f;
    f += char(0x81);
    if (json.size() <= 125) {
        f += char(0x80 | json.size());
    } else {
        f += char(0x80 | 126);
        f += char((json.size() >> 8) & 0xFF);
        f += char(json.size() & 0xFF);
    }
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < json.size(); i++) f += char(json[i] ^ key[i & 3]);
    return ::send(sock_, f.data(), f.size(), MSG_NOSIGNAL) == ssize_t(f.size());
}

bool LobbyPeer::read_some(int timeout_ms) {
    pollfd p{sock_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::recv(sock_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in_.append(buf, std::size_t(n));
    if (upgraded_) parse_frames();
    return true;
}

// Server frames: unmasked text with 7- or 16-bit lengths.
void LobbyPeer::parse_frames() {
    while (in_.size() >= 2) {
        std::size_t len = static_cast<unsigned char>(in_[1]) & 0x7F, at = 2;
        if (len == 126) {
            if (in_.size() < 4) break;
            len = std::size_t(static_cast<unsigned char>(in_[2])) << 8 | static_cast<unsigned char>(in_[3]);
            at = 4;
        }
        if (in_.size() < at + len) break;
        seen_.push_back(in_.substr(at, len));
        in_.erase(0, at + len);
    }
}

std::string LobbyPeer::wait_for(const std::string& needle, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (std::size_t i = taken_; i < seen_.size(); i++)
            if (seen_[i].find(needle) != std::string::npos) {
                taken_ = i + 1;
                return seen_[i];
            }
        if (sock_ < 0 || std::chrono::steady_clock::now() >= until || !read_some(20)) return "";
    }
}

}  // namespace kxtest
