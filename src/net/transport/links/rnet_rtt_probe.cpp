// UDP RTT probes. Owned by the thread that pumps them.
#include "net/transport/links/rnet_rtt_probe.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/transport/rnet_os.h"

namespace {

constexpr char kMagic[] = "RNETDJ1";
constexpr size_t kDatagramMax = 256;
constexpr size_t kEchoMax = 240;

// Splits text in place into at most three lines, trailing CR/LF removed.
int split_lines(char* text, const char** lines) {
    int count = 0;
    char* p = text;
    while (p && count < 3) {
        char* nl = std::strchr(p, '\n');
        if (nl) *nl = '\0';
        size_t len = std::strlen(p);
        while (len > 0 && (p[len - 1] == '\r' || p[len - 1] == '\n')) p[--len] = '\0';
        lines[count++] = p;
        p = nl ? nl + 1 : nullptr;
        // A final line feed ends the last line; it does not start another.
        if (p && *p == '\0') p = nullptr;
    }
    return count;
}

bool read_u64(const char* text, uint64_t* out) {
    if (!*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = uint64_t(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *out = v;
    return true;
}

}  // namespace

struct rnet_rtt_probe {
    int socket = -1;
    rnet_endpoint peer{};
    int peer_known = 0;
};

int rnet_rtt_probe_open(rnet_rtt_probe** out, const char* bind) {
    if (!out) return -1;
    *out = nullptr;
    rnet_endpoint local{};
    if (bind && *bind) {
        char host[256];
        uint16_t port = 0;
        if (rnet_os_parse_hostport(bind, host, sizeof host, &port) != 0 || port == 0 ||
            rnet_os_resolve_sockaddr(host, port, &local) != 0)
            return -1;
    } else if (rnet_os_resolve_sockaddr(nullptr, 0, &local) != 0) {
        return -1;
    }
    auto* p = new (std::nothrow) rnet_rtt_probe();
    if (!p) return -1;
    p->socket = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(p->socket) || rnet_os_reuse_fixed_port(p->socket, &local) != 0 ||
        rnet_os_set_nonblocking(p->socket) != 0 || rnet_os_bind(p->socket, &local) != 0) {
        rnet_os_socket_destroy(&p->socket);
        delete p;
        return -1;
    }
    *out = p;
    return 0;
}

void rnet_rtt_probe_close(rnet_rtt_probe** probe) {
    if (!probe || !*probe) return;
    rnet_os_socket_destroy(&(*probe)->socket);
    delete *probe;
    *probe = nullptr;
}

int rnet_rtt_probe_set_peer(rnet_rtt_probe* probe, const char* peer) {
    if (!probe) return -1;
    probe->peer_known = 0;
    probe->peer = rnet_endpoint{};
    if (!peer || !*peer) return 0;
    char host[256];
    uint16_t port = 0;
    if (rnet_os_parse_hostport(peer, host, sizeof host, &port) != 0 || port == 0) return -1;
    // The parser reads an empty host as the any-address; a peer must be named.
    if (peer[0] == ':') return -1;
    rnet_endpoint to{};
    if (rnet_os_resolve_sockaddr(host, port, &to) != 0) return -1;
    probe->peer = to;
    probe->peer_known = 1;
    return 0;
}

int rnet_rtt_probe_peer_known(const rnet_rtt_probe* probe) { return probe && probe->peer_known ? 1 : 0; }

int rnet_rtt_probe_ping_ts(rnet_rtt_probe* probe, uint64_t* sent_ms) {
    if (!probe || !probe->peer_known || !rnet_os_socket_valid(probe->socket)) return -1;
    const uint64_t now = rnet_os_monotonic_ms();
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s\nPING\n%llu\n", kMagic, static_cast<unsigned long long>(now));
    if (rnet_os_sendto(probe->socket, text, size_t(n), &probe->peer) != n) return -1;
    if (sent_ms) *sent_ms = now;
    return 0;
}

int rnet_rtt_probe_ping(rnet_rtt_probe* probe) { return rnet_rtt_probe_ping_ts(probe, nullptr); }

int rnet_rtt_probe_pump_ex(rnet_rtt_probe* probe, int* rtt_ms, uint64_t* echoed_ms) {
    if (!probe || !rnet_os_socket_valid(probe->socket)) return -1;
    for (;;) {
        char text[kDatagramMax + 1];
        rnet_endpoint from{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(probe->socket, text, kDatagramMax, &from, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (n == 0) continue;
        text[n] = '\0';
        const char* lines[3] = {"", "", ""};
        const int count = split_lines(text, lines);
        if (count < 2 || std::strcmp(lines[0], kMagic) != 0) continue;
        if (std::strcmp(lines[1], "PING") == 0) {
            const char* echo = count >= 3 ? lines[2] : "0";
            if (std::strlen(echo) <= kEchoMax) {
                char answer[kDatagramMax + 16];
                const int m = std::snprintf(answer, sizeof answer, "%s\nPONG\n%s\n", kMagic, echo);
                rnet_os_sendto(probe->socket, answer, size_t(m), &from);
            }
            if (!probe->peer_known) {
                probe->peer = from;
                probe->peer_known = 1;
            }
            continue;
        }
        if (std::strcmp(lines[1], "PONG") != 0 || count < 3) continue;
        uint64_t sent = 0;
        if (!read_u64(lines[2], &sent)) continue;
        if (echoed_ms) *echoed_ms = sent;
        if (!rtt_ms) continue;
        const uint64_t now = rnet_os_monotonic_ms();
        if (now < sent) continue;
        const uint64_t rtt = now - sent;
        *rtt_ms = rtt > uint64_t(kRnetRttMaxMs) ? kRnetRttMaxMs : int(rtt);
        return 1;
    }
}

int rnet_rtt_probe_pump(rnet_rtt_probe* probe, int* rtt_ms) { return rnet_rtt_probe_pump_ex(probe, rtt_ms, nullptr); }

int rnet_rtt_probe_once(const char* peer, int timeout_ms, int* rtt_ms) {
    rnet_rtt_probe* probe = nullptr;
    if (rnet_rtt_probe_open(&probe, nullptr) != 0) return 0;
    if (!peer || !*peer || rnet_rtt_probe_set_peer(probe, peer) != 0 || !probe->peer_known ||
        rnet_rtt_probe_ping(probe) != 0) {
        rnet_rtt_probe_close(&probe);
        return 0;
    }
    const uint64_t start = rnet_os_monotonic_ms();
    const uint64_t end = start + uint64_t(timeout_ms < 2 ? 1 : timeout_ms);
    while (rnet_os_monotonic_ms() < end) {
        int rtt = 0;
        if (rnet_rtt_probe_pump(probe, &rtt) == 1) {
            if (rtt_ms) *rtt_ms = rtt;
            rnet_rtt_probe_close(&probe);
            return 1;
        }
        rnet_os_poll_recv(probe->socket, 5);
    }
    rnet_rtt_probe_close(&probe);
    return 0;
}
