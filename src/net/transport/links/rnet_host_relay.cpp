// Host relay and host probe. Owned by the lobby client's thread; only leave
// and destroy wait (while a UPnP mapping is deleted).
#include "net/transport/links/rnet_host_relay.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "net/transport/rnet_os.h"
#include "base/text_copy.h"

namespace {

constexpr char kProbePrefix[] = "RETRO_HOSTPROBE1 ";
constexpr char kAnswerPrefix[] = "RETRO_HOSTPROBE1_ACK ";
constexpr int kDefaultAttempts = 6;
constexpr uint64_t kAttemptIntervalMs = 400;
constexpr uint64_t kPortRetryMs = 5000;
constexpr uint64_t kDirectRecheckMs = 45000;
constexpr uint64_t kFailRecheckMs = 20000;

// An endpoint goes into a JSON string unescaped, so it may only hold the
// characters of a host name or address and a port.
bool endpoint_text_safe(const char* text) {
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':' ||
              c == '-' || c == '[' || c == ']'))
            return false;
    }
    return true;
}

}  // namespace

struct rnet_host_probe {
    int socket = -1;
    rnet_endpoint target{};
    char probe[96]{};
    char expected[112]{};
    size_t probe_length = 0;
    size_t expected_length = 0;
    int attempt_limit = 0;
    int attempts = 0;
    uint64_t next_attempt = 0;
};

struct rnet_host_relay {
    rnet_host_port* host_port = nullptr;
    rnet_host_probe* probe = nullptr;
    uint64_t next_open = 0;
    uint64_t next_probe = 0;
    rnet_host_relay_report status{};
};

int rnet_host_probe_open(rnet_host_probe** out, const char* target, int attempts) {
    if (!out) return -1;
    *out = nullptr;
    char host[256];
    uint16_t port = 0;
    rnet_endpoint to{};
    if (!target || rnet_os_parse_hostport(target, host, sizeof host, &port) != 0 || port == 0 ||
        rnet_os_resolve_sockaddr(host, port, &to) != 0)
        return -1;
    uint32_t token = 0;
    if (rnet_os_random_bytes(&token, sizeof token) != 0) return -1;
    auto* p = new (std::nothrow) rnet_host_probe();
    if (!p) return -1;
    rnet_endpoint any{};
    p->socket = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(p->socket) || rnet_os_set_nonblocking(p->socket) != 0 ||
        rnet_os_resolve_sockaddr(nullptr, 0, &any) != 0 || rnet_os_bind(p->socket, &any) != 0) {
        rnet_os_socket_destroy(&p->socket);
        delete p;
        return -1;
    }
    p->target = to;
    p->probe_length = size_t(std::snprintf(p->probe, sizeof p->probe, "%s%u", kProbePrefix, token));
    p->expected_length = size_t(std::snprintf(p->expected, sizeof p->expected, "%s%u", kAnswerPrefix, token));
    p->attempt_limit = attempts < 1 ? kDefaultAttempts : attempts;
    *out = p;
    return 0;
}

int rnet_host_probe_pump(rnet_host_probe* p) {
    if (!p) return -1;
    for (;;) {
        char buffer[256];
        int would_block = 0;
        const int n = rnet_os_recvfrom(p->socket, buffer, sizeof buffer, nullptr, &would_block);
        if (n < 0) break;
        if (size_t(n) == p->expected_length && std::memcmp(buffer, p->expected, p->expected_length) == 0) return 1;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    if (now < p->next_attempt) return 0;
    if (p->attempts >= p->attempt_limit) return -1;
    rnet_os_sendto(p->socket, p->probe, p->probe_length, &p->target);
    ++p->attempts;
    p->next_attempt = now + kAttemptIntervalMs;
    return 0;
}

void rnet_host_probe_close(rnet_host_probe** probe) {
    if (!probe || !*probe) return;
    rnet_os_socket_destroy(&(*probe)->socket);
    delete *probe;
    *probe = nullptr;
}

rnet_host_relay* rnet_host_relay_create() { return new (std::nothrow) rnet_host_relay(); }

namespace {

void drop_probe(rnet_host_relay* r) {
    rnet_host_probe_close(&r->probe);
    r->status.probe_running = 0;
    r->status.probe_target[0] = '\0';
    r->status.path[0] = '\0';
    r->next_probe = 0;
}

void update_host(rnet_host_relay* r, const rnet_host_relay_params* params) {
    r->status.mode = 1;
    drop_probe(r);
    const uint64_t now = rnet_os_monotonic_ms();
    if (!r->host_port) {
        if (now < r->next_open) return;
        if (rnet_host_port_open(&r->host_port, params->port, params->stun_server, 1) != 0) {
            r->status.host_port = rnet_host_port_report{};
            std::snprintf(r->status.host_port.message, sizeof r->status.host_port.message,
                          "UDP port %u is in use; retrying.", unsigned(params->port));
            r->next_open = now + kPortRetryMs;
            return;
        }
    }
    rnet_host_port_pump(r->host_port);
    rnet_host_port_status(r->host_port, &r->status.host_port);
    const rnet_host_port_report& hp = r->status.host_port;
    if (!hp.done || !hp.endpoint[0] || std::strcmp(hp.endpoint, r->status.advertised_endpoint) == 0) return;
    if (!endpoint_text_safe(hp.endpoint) || !params->send) return;
    char message[160];
    const int n = std::snprintf(message, sizeof message, "{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"%s\"}",
                                hp.endpoint);
    if (n < 0 || size_t(n) >= sizeof message) return;
    if (params->send(message, params->user) == 0)
        base_copy_text(r->status.advertised_endpoint, sizeof r->status.advertised_endpoint, hp.endpoint);
}

void open_probe(rnet_host_relay* r) {
    if (rnet_host_probe_open(&r->probe, r->status.probe_target, kDefaultAttempts) == 0) r->status.probe_running = 1;
    else r->next_probe = rnet_os_monotonic_ms() + kFailRecheckMs;
}

void update_guest(rnet_host_relay* r, const rnet_host_relay_params* params) {
    r->status.mode = 2;
    rnet_host_port_release(&r->host_port);
    r->status.advertised_endpoint[0] = '\0';
    const char* target = params->probe_target ? params->probe_target : "";
    if (!target[0]) {
        drop_probe(r);
        return;
    }
    char cut[sizeof r->status.probe_target];
    base_copy_text(cut, sizeof cut, target);
    if (std::strcmp(cut, r->status.probe_target) != 0) {
        rnet_host_probe_close(&r->probe);
        r->status.probe_running = 0;
        r->status.path[0] = '\0';
        base_copy_text(r->status.probe_target, sizeof r->status.probe_target, cut);
        r->next_probe = 0;
        open_probe(r);
        return;
    }
    const uint64_t now = rnet_os_monotonic_ms();
    if (r->probe) {
        const int verdict = rnet_host_probe_pump(r->probe);
        if (verdict == 0) return;
        rnet_host_probe_close(&r->probe);
        r->status.probe_running = 0;
        const char* path = verdict > 0 ? "direct" : "fail";
        char message[64];
        std::snprintf(message, sizeof message, "{\"op\":\"path_report\",\"path\":\"%s\"}", path);
        if (params->send && params->send(message, params->user) == 0) {
            base_copy_text(r->status.path, sizeof r->status.path, path);
            ++r->status.path_reports;
        }
        r->next_probe = now + (verdict > 0 ? kDirectRecheckMs : kFailRecheckMs);
        return;
    }
    if (now < r->next_probe) return;
    open_probe(r);
}

}  // namespace

void rnet_host_relay_update(rnet_host_relay* relay, const rnet_host_relay_params* params) {
    if (!relay || !params) return;
    if (!params->enabled) {
        rnet_host_port_release(&relay->host_port);
        drop_probe(relay);
        relay->status.mode = 0;
        return;
    }
    if (params->hosting) update_host(relay, params);
    else update_guest(relay, params);
}

void rnet_host_relay_status(const rnet_host_relay* relay, rnet_host_relay_report* out) {
    if (!out) return;
    *out = relay ? relay->status : rnet_host_relay_report{};
}

void rnet_host_relay_release_port(rnet_host_relay* relay) {
    if (!relay) return;
    rnet_host_port_release(&relay->host_port);
    rnet_host_probe_close(&relay->probe);
    relay->status.probe_running = 0;
}

void rnet_host_relay_leave(rnet_host_relay* relay) {
    if (!relay) return;
    rnet_host_port_unmap_release(&relay->host_port);
    rnet_host_probe_close(&relay->probe);
    relay->status = rnet_host_relay_report{};
    relay->next_open = 0;
    relay->next_probe = 0;
}

void rnet_host_relay_destroy(rnet_host_relay** relay) {
    if (!relay || !*relay) return;
    rnet_host_relay_leave(*relay);
    delete *relay;
    *relay = nullptr;
}

void rnet_host_relay_path_cleared(rnet_host_relay* relay) {
    if (!relay || relay->status.mode != 2 || relay->probe || !relay->status.path[0]) return;
    relay->status.path[0] = '\0';
    relay->next_probe = 0;
}
