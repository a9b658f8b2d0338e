// The lobby client's record, URL, connect worker, upgrade, framing, send queue,
// pump and reset. Main thread; the connect worker touches only its own
// hand-off block and the copy of the URL it was given.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "exec/abi/psx_mod_netplay.h"
#include "net/lobby/lobby_internal.h"
#include "net/lobby/match_caps.h"
#include "net/transport/rnet_ws.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

PsxLobbyClient g_lc = [] {
    PsxLobbyClient c{};
    c.sock = -1;
    std::strcpy(c.game_version, "0.1.1");
    for (int32_t& r : c.member_rtt) r = -1;
    return c;
}();
unsigned char g_handoff_active = 0;

namespace {

constexpr const char* kDefaultLobbyUrl = "wss://lobby.kestrix.net:8765/";
constexpr const char* kDefaultVersion = "0.1.1";
constexpr int kConnectWaitSecs = 3;
// A TLS handshake on the worker's blocking socket gives up after this long.
constexpr int kTlsIoSecs = 5;
constexpr std::size_t kOutCap = kLobbyQueueSlots * (kLobbyMaxText + kRnetWsMaxHeader);

int s_max_slots = 2;

// What the worker is given: its own copy of the URL, so a reset of the record
// while it runs cannot touch what it reads.
struct WorkerArgs {
    char host[128];
    int port;
    char path[128];
    int tls;
    uint32_t attempt;
    SSL_CTX* ctx;  // a reference of the worker's own, for wss://
};

struct ConnectBlock {
    std::atomic<int> connecting{0};
    bool joinable = false;
    std::atomic<int> cancel{0};
    std::atomic<int> done{0};
    int result = -1;
    int sock = -1;
    SSL* ssl = nullptr;
    char key[32] = {};
    std::atomic<uint32_t> attempt{0};
    uint32_t worker_attempt = 0;
    pthread_t thread{};
    WorkerArgs args{};
};
ConnectBlock s_cb;

// The adopted connection's TLS state (null for ws://) and the key its
// upgrade request carried.
SSL* s_ssl = nullptr;
char s_key[32];
SSL_CTX* s_ssl_ctx = nullptr;
X509* s_test_cert = nullptr;

// Framed bytes not yet taken by the socket: frames go out whole, and what a
// full socket does not take waits for the next pump.
unsigned char s_out[kOutCap];
std::size_t s_out_len = 0;
bool s_link_broken = false;

uint32_t random_u32() {
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) v = uint32_t(std::rand()) ^ uint32_t(time(nullptr));
    return v;
}

SSL_CTX* tls_context() {
    if (s_ssl_ctx) return s_ssl_ctx;
    s_ssl_ctx = SSL_CTX_new(TLS_client_method());
    if (!s_ssl_ctx) return nullptr;
    SSL_CTX_set_min_proto_version(s_ssl_ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(s_ssl_ctx);
    SSL_CTX_set_verify(s_ssl_ctx, SSL_VERIFY_PEER, nullptr);
    if (s_test_cert) X509_STORE_add_cert(SSL_CTX_get_cert_store(s_ssl_ctx), s_test_cert);
    return s_ssl_ctx;
}

bool host_is_ip_literal(const char* host) {
    unsigned char addr[16];
    return inet_pton(AF_INET, host, addr) == 1 || inet_pton(AF_INET6, host, addr) == 1;
}

// TLS on the worker's connected blocking socket: chain and host name checked.
SSL* tls_open(SSL_CTX* ctx, int sock, const char* host) {
    if (!ctx) return nullptr;
    SSL* ssl = SSL_new(ctx);
    if (!ssl) return nullptr;
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    char bare[128];
    base_copy_text(bare, sizeof bare, host);
    const std::size_t blen = std::strlen(bare);
    if (blen >= 2 && bare[0] == '[' && bare[blen - 1] == ']') {
        std::memmove(bare, bare + 1, blen - 2);
        bare[blen - 2] = 0;
    }
    bool ok = SSL_set_fd(ssl, sock) == 1;
    if (ok && host_is_ip_literal(bare)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), bare) == 1;
    } else if (ok) {
        ok = SSL_set1_host(ssl, bare) == 1 && SSL_set_tlsext_host_name(ssl, bare) == 1;
    }
    if (ok) ok = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    if (!ok) {
        SSL_free(ssl);
        return nullptr;
    }
    return ssl;
}

bool worker_stale(uint32_t attempt) { return s_cb.cancel.load() || s_cb.attempt.load() != attempt; }

// TCP connect (3 s per address), TLS for wss://, then the upgrade request.
void* lobby_connect_worker(void*) {
    const WorkerArgs a = s_cb.args;
    int result = 0, sock = -1;
    SSL* ssl = nullptr;
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, "%d", a.port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(a.host, port_text, &hints, &list) != 0 || !list) {
        result = -2;
    } else {
        for (addrinfo* ai = list; ai && !s_cb.cancel.load(); ai = ai->ai_next) {
            const int s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
            if (s < 0) continue;
            fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
            bool taken = ::connect(s, ai->ai_addr, ai->ai_addrlen) == 0;
            if (!taken && (errno == EINPROGRESS || errno == EAGAIN) && s < FD_SETSIZE) {
                fd_set wr, ex;
                FD_ZERO(&wr);
                FD_ZERO(&ex);
                FD_SET(s, &wr);
                FD_SET(s, &ex);
                timeval tv{kConnectWaitSecs, 0};
                int err = 0;
                socklen_t len = sizeof err;
                taken = select(s + 1, nullptr, &wr, &ex, &tv) > 0 && FD_ISSET(s, &wr) &&
                        getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            }
            if (taken) {
                sock = s;
                break;
            }
            ::close(s);
        }
        freeaddrinfo(list);
        if (sock < 0) result = -3;
    }
    if (sock >= 0) {
        fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
        if (worker_stale(a.attempt)) result = -1;
    }
    if (sock >= 0 && result == 0 && a.tls) {
        timeval tv{kTlsIoSecs, 0};
        setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        ssl = tls_open(a.ctx, sock, a.host);
        if (!ssl) result = -5;
    }
    if (sock >= 0 && result == 0) {
        unsigned char raw[16];
        for (unsigned char& b : raw) b = static_cast<unsigned char>(random_u32());
        rnet_base64(raw, sizeof raw, s_cb.key);
        char req[512];
        std::snprintf(req, sizeof req,
                      "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                      a.path[0] ? a.path : "/", a.host, a.port, s_cb.key);
        const int len = int(std::strlen(req));
        const int sent = ssl ? SSL_write(ssl, req, len) : int(::send(sock, req, std::size_t(len), MSG_NOSIGNAL));
        if (worker_stale(a.attempt)) result = -1;
        else if (sent != len) result = -4;
    }
    if (result != 0 && sock >= 0) {
        if (ssl) SSL_free(ssl);
        ::close(sock);
        ssl = nullptr;
        sock = -1;
    }
    if (result != 0 && worker_stale(a.attempt)) result = -1;
    if (a.ctx) SSL_CTX_free(a.ctx);
    s_cb.sock = sock;
    s_cb.ssl = ssl;
    s_cb.result = result;
    s_cb.worker_attempt = a.attempt;
    s_cb.done.store(1);
    return nullptr;
}

void lobby_finish_connect_worker() {
    if (s_cb.joinable) {
        pthread_join(s_cb.thread, nullptr);
        s_cb.joinable = false;
    }
    s_cb.done.store(0);
    s_cb.connecting.store(0);
    const int sock = s_cb.sock;
    SSL* ssl = s_cb.ssl;
    s_cb.sock = -1;
    s_cb.ssl = nullptr;
    if (s_cb.worker_attempt != s_cb.attempt.load() || s_cb.result != 0 || sock < 0) {
        if (ssl) SSL_free(ssl);
        if (sock >= 0) ::close(sock);
        return;
    }
    g_lc.sock = sock;
    s_ssl = ssl;
    std::memcpy(s_key, s_cb.key, sizeof s_key);
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    g_lc.server_addr[0] = 0;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
        const void* addr = peer.ss_family == AF_INET6
                               ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
        if (!inet_ntop(peer.ss_family, addr, g_lc.server_addr, sizeof g_lc.server_addr)) g_lc.server_addr[0] = 0;
    }
    if (g_lc.server_addr[0] && std::strcmp(g_lc.server_addr, g_lc.url_host) != 0)
        base_logf("psx_lobby: WS connected peer %s (url host %s)\n", g_lc.server_addr, g_lc.url_host);
    g_lc.connected = 1;
    g_lc.upgraded = 0;
    g_lc.reply_len = 0;
    g_lc.reply[0] = 0;
}

void link_close() {
    if (s_ssl) {
        SSL_free(s_ssl);
        s_ssl = nullptr;
    }
    if (g_lc.sock >= 0) ::close(g_lc.sock);
    g_lc.sock = -1;
    s_out_len = 0;
    s_link_broken = false;
}

// Bytes read (>0), 0 when nothing is waiting, -1 for an end or an error.
long link_recv(void* buf, std::size_t cap) {
    if (s_ssl) {
        const int n = SSL_read(s_ssl, buf, int(cap));
        if (n > 0) return n;
        const int e = SSL_get_error(s_ssl, n);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    for (;;) {
        const ssize_t n = ::recv(g_lc.sock, buf, cap, 0);
        if (n > 0) return long(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        return -1;
    }
}

// Bytes taken (>=0), or -1 when the link failed.
long link_send(const void* p, std::size_t len) {
    if (s_ssl) {
        const int n = SSL_write(s_ssl, p, int(len));
        if (n > 0) return n;
        const int e = SSL_get_error(s_ssl, n);
        return e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? 0 : -1;
    }
    for (;;) {
        const ssize_t n = ::send(g_lc.sock, p, len, MSG_NOSIGNAL);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void write_out() {
    std::size_t off = 0;
    while (off < s_out_len && g_lc.sock >= 0) {
        const long n = link_send(s_out + off, s_out_len - off);
        if (n < 0) {
            s_link_broken = true;
            break;
        }
        if (n == 0) break;
        off += std::size_t(n);
    }
    if (off) {
        std::memmove(s_out, s_out + off, s_out_len - off);
        s_out_len -= off;
    }
}

// The value of header `name` in an HTTP reply's header lines, case-blind.
bool reply_header(const char* reply, const char* name, char* out, std::size_t size) {
    const std::size_t nlen = std::strlen(name);
    for (const char* line = std::strstr(reply, "\r\n"); line && line[2] && line[2] != '\r';
         line = std::strstr(line + 2, "\r\n")) {
        const char* p = line + 2;
        if (strncasecmp(p, name, nlen) != 0 || p[nlen] != ':') continue;
        p += nlen + 1;
        while (*p == ' ' || *p == '\t') p++;
        const char* end = std::strstr(p, "\r\n");
        std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
        while (n && (p[n - 1] == ' ' || p[n - 1] == '\t')) n--;
        if (n >= size) return false;
        std::memcpy(out, p, n);
        out[n] = 0;
        return true;
    }
    return false;
}

// RFC 6455: a 101 status line and the accept value of the key that was sent.
bool upgrade_reply_ok(const char* reply) {
    if (std::strncmp(reply, "HTTP/1.1 101", 12) != 0 || (reply[12] != ' ' && reply[12] != '\r')) return false;
    char expected[32], got[64];
    if (rnet_ws_accept_key(s_key, expected) != 0) return false;
    return reply_header(reply, "Sec-WebSocket-Accept", got, sizeof got) && std::strcmp(got, expected) == 0;
}

void pump_upgrade_reply() {
    const std::size_t room = kLobbyReplyCap - 1 - g_lc.reply_len;
    if (room == 0) {
        psx_lobby_disconnect();
        return;
    }
    const long n = link_recv(g_lc.reply + g_lc.reply_len, room);
    if (n == 0) return;
    if (n < 0) {
        psx_lobby_disconnect();
        return;
    }
    g_lc.reply_len += uint64_t(n);
    g_lc.reply[g_lc.reply_len] = 0;
    const char* end = static_cast<const char*>(memmem(g_lc.reply, g_lc.reply_len, "\r\n\r\n", 4));
    if (!end) {
        if (g_lc.reply_len >= kLobbyReplyCap - 1) psx_lobby_disconnect();
        return;
    }
    const std::size_t head = std::size_t(end - g_lc.reply) + 4;
    g_lc.reply[head - 2] = 0;
    if (!upgrade_reply_ok(g_lc.reply)) {
        base_logf("psx_lobby: the server refused the WebSocket upgrade; disconnected\n");
        psx_lobby_disconnect();
        return;
    }
    g_lc.upgraded = 1;
    const std::size_t rest = std::size_t(g_lc.reply_len) - head;
    std::memcpy(g_lc.frames, g_lc.reply + head, rest);
    g_lc.frames_len = rest;
    g_lc.reply_len = 0;
    g_lc.reply[0] = 0;
    flush_pending();
    drain_ws_pending();
}

void pump_receive() {
    flush_pending();
    drain_ws_pending();
    while (g_lc.upgraded && g_lc.sock >= 0) {
        const std::size_t room = kLobbyFrameCap - 1 - std::size_t(g_lc.frames_len);
        if (room == 0) {
            psx_lobby_disconnect();
            return;
        }
        const long n = link_recv(g_lc.frames + g_lc.frames_len, room);
        if (n == 0) break;
        if (n < 0) {
            psx_lobby_disconnect();
            return;
        }
        g_lc.frames_len += uint64_t(n);
        drain_ws_pending();
    }
}

bool host_is_loopback(const char* h) {
    return std::strncmp(h, "127.", 4) == 0 || std::strcmp(h, "localhost") == 0 || std::strcmp(h, "::1") == 0 ||
           std::strcmp(h, "[::1]") == 0;
}

}  // namespace

int parse_ws_url(const char* url) {
    if (!url) return -1;
    int tls = 0;
    if (std::strncmp(url, "ws://", 5) == 0) {
        url += 5;
    } else if (std::strncmp(url, "wss://", 6) == 0) {
        url += 6;
        tls = 1;
    }
    const char* slash = std::strchr(url, '/');
    char hostport[192];
    std::size_t hp = slash ? std::size_t(slash - url) : std::strlen(url);
    if (hp >= sizeof hostport) hp = sizeof hostport - 1;
    std::memcpy(hostport, url, hp);
    hostport[hp] = 0;
    const char* colon = std::strrchr(hostport, ':');
    int port = kLobbyDefaultPort;
    if (colon && !std::strchr(hostport, ']')) {
        port = std::atoi(colon + 1);
        hostport[colon - hostport] = 0;
    }
    // A port outside 1..65535 cannot be connected to; refuse it here.
    if (!hostport[0] || port <= 0 || port > 65535) return -1;
    base_copy_text(g_lc.url_path, sizeof g_lc.url_path, slash ? slash : "/");
    base_copy_text(g_lc.url_host, sizeof g_lc.url_host, hostport);
    g_lc.url_port = port;
    g_lc.url_tls = tls;
    return 0;
}

int lobby_link_private() { return g_lc.url_tls || host_is_loopback(g_lc.url_host); }

int queue_send(const char* text) {
    if (!text) return -1;
    const std::size_t len = std::strlen(text);
    if (g_lc.send_count >= kLobbyQueueSlots || len > kLobbyMaxText) return -1;
    std::memcpy(g_lc.send_queue[g_lc.send_count], text, len + 1);
    g_lc.send_count++;
    return 0;
}

void flush_pending() {
    if (!g_lc.upgraded || g_lc.sock < 0) return;
    int moved = 0;
    while (moved < g_lc.send_count) {
        const char* text = g_lc.send_queue[moved];
        const std::size_t n =
            rnet_ws_frame_text(s_out + s_out_len, kOutCap - s_out_len, text, std::strlen(text), 1, random_u32());
        if (!n) break;
        s_out_len += n;
        moved++;
    }
    if (moved) {
        for (int i = moved; i < g_lc.send_count; i++)
            std::memcpy(g_lc.send_queue[i - moved], g_lc.send_queue[i], std::strlen(g_lc.send_queue[i]) + 1);
        g_lc.send_count -= moved;
    }
    write_out();
}

int lobby_send_now(const char* text) {
    if (!text || !g_lc.upgraded || g_lc.sock < 0) return 1;
    const std::size_t n =
        rnet_ws_frame_text(s_out + s_out_len, kOutCap - s_out_len, text, std::strlen(text), 1, random_u32());
    if (!n) return -1;
    s_out_len += n;
    write_out();
    return s_link_broken ? -1 : 0;
}

void drain_ws_pending() {
    static char payload[kLobbyMaxText + 1];
    while (g_lc.frames_len >= 2) {
        const unsigned char* f = g_lc.frames;
        // A server never masks, and no lobby message needs a 64-bit length:
        // either means the stream is not what it claims to be.
        if ((f[1] & 0x80) || (f[1] & 0x7F) == 127) {
            base_logf("psx_lobby: malformed frame from the server; disconnected\n");
            psx_lobby_disconnect();
            return;
        }
        std::size_t len = f[1] & 0x7F, header = 2;
        if (len == 126) {
            if (g_lc.frames_len < 4) return;
            len = std::size_t(f[2]) << 8 | f[3];
            header = 4;
        }
        if (header + len > kLobbyFrameCap - 1) {
            base_logf("psx_lobby: a %zu-byte frame does not fit the receive buffer; disconnected\n", len);
            psx_lobby_disconnect();
            return;
        }
        if (g_lc.frames_len < header + len) return;
        const int opcode = f[0] & 0x0F;
        const bool text = opcode == 1 && len <= kLobbyMaxText;
        if (text) {
            std::memcpy(payload, f + header, len);
            payload[len] = 0;
        }
        const std::size_t total = header + len;
        std::memmove(g_lc.frames, g_lc.frames + total, std::size_t(g_lc.frames_len) - total);
        g_lc.frames_len -= total;
        if (opcode == 8) {
            psx_lobby_disconnect();
            return;
        }
        if (text) handle_server_json(payload);
    }
}

void lobby_client_reset_keep_identity() {
    char name[64], fp[65], game[64], version[64];
    std::memcpy(name, g_lc.display_name, sizeof name);
    std::memcpy(fp, g_lc.disc_fp, sizeof fp);
    std::memcpy(game, g_lc.game_name, sizeof game);
    std::memcpy(version, g_lc.game_version, sizeof version);
    std::memset(&g_lc, 0, sizeof g_lc);
    g_lc.sock = -1;
    std::memcpy(g_lc.display_name, name, sizeof name);
    std::memcpy(g_lc.disc_fp, fp, sizeof fp);
    std::memcpy(g_lc.game_name, game, sizeof game);
    std::memcpy(g_lc.game_version, version, sizeof version);
    if (!g_lc.game_version[0]) std::strcpy(g_lc.game_version, kDefaultVersion);
    for (int32_t& r : g_lc.member_rtt) r = -1;
    psx_lobby_set_local_match_caps(nullptr);
}

int psx_lobby_connect(const char* url) {
    if ((g_lc.connected && g_lc.sock >= 0) || s_cb.connecting.load()) return 0;
    if (s_cb.joinable) {
        s_cb.cancel.store(1);
        pthread_join(s_cb.thread, nullptr);
        s_cb.joinable = false;
        lobby_finish_connect_worker();
    }
    g_lc.in_match = 0;
    lobby_waiting_room_close();
    link_close();
    lobby_client_reset_keep_identity();
    if (!url) url = psx_lobby_default_url();
    if (parse_ws_url(url) != 0) return -1;
    if (g_lc.url_tls && !tls_context()) {
        base_logf("psx_lobby: TLS is not available; cannot reach %s\n", url);
        return -1;
    }
    s_cb.cancel.store(0);
    s_cb.done.store(0);
    s_cb.result = -1;
    s_cb.sock = -1;
    s_cb.ssl = nullptr;
    uint32_t next = s_cb.attempt.load() + 1;
    if (next == 0) next = 1;
    s_cb.attempt.store(next);
    base_copy_text(s_cb.args.host, sizeof s_cb.args.host, g_lc.url_host);
    base_copy_text(s_cb.args.path, sizeof s_cb.args.path, g_lc.url_path);
    s_cb.args.port = g_lc.url_port;
    s_cb.args.tls = g_lc.url_tls;
    s_cb.args.attempt = next;
    s_cb.args.ctx = nullptr;
    if (g_lc.url_tls && SSL_CTX_up_ref(s_ssl_ctx) == 1) s_cb.args.ctx = s_ssl_ctx;
    s_cb.connecting.store(1);
    if (pthread_create(&s_cb.thread, nullptr, lobby_connect_worker, nullptr) != 0) {
        if (s_cb.args.ctx) SSL_CTX_free(s_cb.args.ctx);
        s_cb.connecting.store(0);
        return -3;
    }
    s_cb.joinable = true;
    return 0;
}

int psx_lobby_connecting() { return s_cb.connecting.load() ? 1 : 0; }
int psx_lobby_connected() { return g_lc.connected && g_lc.sock >= 0 ? 1 : 0; }

void psx_lobby_disconnect() {
    lobby_host_relay_leave();
    ice_launch_discard();
    s_cb.cancel.store(1);
    uint32_t next = s_cb.attempt.load() + 1;
    if (next == 0) next = 1;
    s_cb.attempt.store(next);
    s_cb.connecting.store(0);
    if (s_cb.done.load()) lobby_finish_connect_worker();
    lobby_paths_disconnect();
    link_close();
    lobby_client_reset_keep_identity();
}

void psx_lobby_pump() {
    lobby_automatch_pump();
    lobby_host_relay_pump();
    lobby_host_ice_pump();
    if (s_cb.done.load()) lobby_finish_connect_worker();
    if (!g_lc.connected || g_lc.sock < 0) return;
    if (!g_lc.upgraded) {
        pump_upgrade_reply();
        if (s_link_broken) psx_lobby_disconnect();
        return;
    }
    pump_receive();
    if (s_link_broken) {
        base_logf("psx_lobby: the connection to the lobby failed; disconnected\n");
        psx_lobby_disconnect();
        return;
    }
    if (g_lc.connected) lobby_waiting_room_pump();
}

const char* psx_lobby_default_url() {
    const char* env = base_env("PSX_NET_LOBBY_URL");
    return env && env[0] ? env : kDefaultLobbyUrl;
}

void psx_lobby_set_display_name(const char* name) {
    char next[64];
    base_copy_text(next, sizeof next, name);
    const bool changed = std::strcmp(next, g_lc.display_name) != 0;
    std::memcpy(g_lc.display_name, next, sizeof next);
    if (changed && psx_lobby_connected()) queue_hello();
}

const char* psx_lobby_display_name() { return g_lc.display_name; }
const char* psx_lobby_player_id() { return g_lc.player_id; }

void psx_lobby_set_game_identity(const char* game_name, const char* version) {
    base_copy_text(g_lc.game_name, sizeof g_lc.game_name, game_name);
    base_copy_text(g_lc.game_version, sizeof g_lc.game_version, version && version[0] ? version : kDefaultVersion);
}

const char* psx_lobby_game_version() {
    if (const PSXModNetplayProfile* p = psx_mod_netplay_profile()) return p->version ? p->version : kDefaultVersion;
    return g_lc.game_version[0] ? g_lc.game_version : kDefaultVersion;
}

void psx_lobby_set_disc_fp(const char* fingerprint) {
    g_lc.disc_fp[0] = 0;
    if (!fingerprint || std::strlen(fingerprint) != 64) return;
    for (int i = 0; i < 64; i++)
        if (!std::isxdigit(static_cast<unsigned char>(fingerprint[i]))) return;
    for (int i = 0; i < 64; i++) g_lc.disc_fp[i] = char(std::tolower(static_cast<unsigned char>(fingerprint[i])));
    g_lc.disc_fp[64] = 0;
}

const char* psx_lobby_disc_fp() { return g_lc.disc_fp; }

void psx_lobby_set_last_error(const char* text) { base_copy_text(g_lc.join.last_error, 192, text); }

void psx_lobby_set_max_slots(int slots) { s_max_slots = slots < 3 ? 2 : slots > 8 ? 8 : slots; }
int psx_lobby_max_slots() { return s_max_slots; }

int psx_lobby_handoff_active() { return g_handoff_active; }

void psx_lobby_test_trust_cert_pem(const char* pem) {
    if (s_test_cert) {
        X509_free(s_test_cert);
        s_test_cert = nullptr;
    }
    // The store keeps what it was given; a new context takes the new one.
    if (s_ssl_ctx) {
        SSL_CTX_free(s_ssl_ctx);
        s_ssl_ctx = nullptr;
    }
    if (!pem) return;
    BIO* bio = BIO_new_mem_buf(pem, -1);
    if (bio) {
        s_test_cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    }
}

void psx_lobby_test_set_handoff_active(int active) { g_handoff_active = active ? 1 : 0; }
