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
#include <sys/socket.h>
#include <unistd.h>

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
    thread_ = std::thread([this] { run(); });
}

LobbyServer::~LobbyServer() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    thread_.join();
    if (listen_ >= 0) ::close(listen_);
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

// Runs with mu_ held; replies go to outgoing_.
void LobbyServer::handle(const std::string& text) {
    const nlohmann::json req = nlohmann::json::parse(text, nullptr, false);
    if (req.is_discarded() || !req.is_object() || !req.contains("op")) return;
    const std::string op = req.value("op", "");
    auto reply = [&](const nlohmann::json& j) { outgoing_ += text_frame(j.dump()); };
    if (op == "hello") {
        name_ = req.value("display_name", "");
    } else if (op == "list") {
        std::string list = "{\"op\":\"lobby_list\",\"players\":[{\"display_name\":\"" + name_ + "\"}],\"lobbies\":[";
        for (std::size_t i = 0; i < rooms_.size(); i++) list += (i ? "," : "") + rooms_[i];
        outgoing_ += text_frame(list + "]}");
    } else if (op == "get_turn_credentials") {
        reply({{"op", "turn_credentials"}, {"ok", false}, {"error", "no_turn"}});
    } else if (op == "create") {
        room_id_ = "L1";
        host_bind_ = req.value("host_bind", "");
        nlohmann::json j = {{"op", "created"},       {"lobby_id", room_id_},       {"session_id", 7},
                            {"local_slot", 0},       {"host_endpoint", host_bind_}, {"guest_endpoint", ""},
                            {"max_slots", req.value("max_slots", 2)}, {"host_player_id", "p1"},
                            {"slots", {{{"slot", 0}, {"player_id", "p1"}, {"display_name", name_}}}}};
        if (req.contains("match_caps")) j["match_caps"] = req["match_caps"];
        reply(j);
    } else if (op == "join") {
        const std::string id = req.value("lobby_id", "");
        if (id == "full") {
            reply({{"op", "error"}, {"code", "full"}});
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
                 {{"slot", 1}, {"player_id", "p1"}, {"display_name", name_}}}}});
    } else if (op == "chat") {
        reply({{"op", "chat"}, {"from_player_id", "p1"}, {"from", name_}, {"text", req.value("text", "")}, {"mid", "m1"}});
    } else if (op == "start") {
        outgoing_ += text_frame("{\"op\":\"launch\",\"host_endpoint\":\"" + host_bind_ +
                                "\",\"guest_endpoint\":\"127.0.0.1:7778\",\"player_count\":2" + launch_extra_ + "}");
    } else if (op == "leave") {
        reply({{"op", "left"}});
    }
}

void LobbyServer::run() {
    int client = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::string in;  // bytes received, not yet parsed
    bool upgraded = false;
    auto close_client = [&] {
        if (ssl) SSL_free(ssl);
        ssl = nullptr;
        if (client >= 0) ::close(client);
        client = -1;
        std::lock_guard<std::mutex> lock(mu_);
        closed_ = true;
        cv_.notify_all();
    };
    auto write_all = [&](const std::string& bytes) {
        std::size_t off = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (off < bytes.size() && client >= 0 && std::chrono::steady_clock::now() < until) {
            const long n = ssl ? SSL_write(ssl, bytes.data() + off, int(bytes.size() - off))
                               : long(::send(client, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL));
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
        std::string out;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stop_) break;
            if (client >= 0 && upgraded) out.swap(outgoing_);
        }
        if (!out.empty()) write_all(out);
        pollfd p{client >= 0 ? client : listen_, POLLIN, 0};
        if (!(ssl && SSL_pending(ssl)) && poll(&p, 1, 5) <= 0) continue;
        if (client < 0) {
            client = ::accept(listen_, nullptr, nullptr);
            if (client < 0) continue;
            in.clear();
            upgraded = false;
            if (ctx) {
                timeval tv{5, 0};
                setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                ssl = SSL_new(ctx);
                SSL_set_fd(ssl, client);
                if (SSL_accept(ssl) != 1) {
                    close_client();
                    continue;
                }
            }
            fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
            std::lock_guard<std::mutex> lock(mu_);
            closed_ = false;
            continue;
        }
        char buf[65536];
        const long n = ssl ? SSL_read(ssl, buf, sizeof buf) : long(::recv(client, buf, sizeof buf, 0));
        if (n <= 0) {
            const bool again = ssl ? SSL_get_error(ssl, int(n)) == SSL_ERROR_WANT_READ
                                   : n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            if (!again) close_client();
            continue;
        }
        in.append(buf, std::size_t(n));
        if (!upgraded) {
            const auto end = in.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            const std::string req = in.substr(0, end + 4);
            in.erase(0, end + 4);
            std::string reply = opt_.upgrade_reply;
            if (reply.empty())
                reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Accept: " +
                        accept_for(header_value(req, "Sec-WebSocket-Key")) + "\r\n\r\n";
            reply += opt_.after_upgrade;
            if (!opt_.scripted) reply += text_frame("{\"op\":\"welcome\",\"player_id\":\"p1\"}");
            write_all(reply);
            upgraded = true;
            std::lock_guard<std::mutex> lock(mu_);
            request_ = req;
            upgraded_ = true;
            cv_.notify_all();
        }
        // Client frames: masked, with 7- or 16-bit lengths.
        while (in.size() >= 2) {
            const unsigned char b0 = static_cast<unsigned char>(in[0]), b1 = static_cast<unsigned char>(in[1]);
            if (!(b1 & 0x80)) {
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    unmasked_ = true;
                }
                close_client();
                break;
            }
            std::size_t len = b1 & 0x7F, at = 2;
            if (len == 126) {
                if (in.size() < 4) break;
                len = std::size_t(static_cast<unsigned char>(in[2])) << 8 | static_cast<unsigned char>(in[3]);
                at = 4;
            } else if (len == 127) {
                close_client();
                break;
            }
            if (in.size() < at + 4 + len) break;
            std::string payload = in.substr(at + 4, len);
            for (std::size_t i = 0; i < len; i++) payload[i] = char(payload[i] ^ in[at + (i & 3)]);
            in.erase(0, at + 4 + len);
            if ((b0 & 0x0F) == 8) {
                close_client();
                break;
            }
            if ((b0 & 0x0F) != 1) continue;
            std::lock_guard<std::mutex> lock(mu_);
            messages_.push_back(payload);
            if (!opt_.scripted) handle(payload);
            cv_.notify_all();
        }
    }
    if (client >= 0) {
        if (ssl) SSL_free(ssl);
        ::close(client);
    }
    if (ctx) SSL_CTX_free(ctx);
}

}  // namespace kxtest
