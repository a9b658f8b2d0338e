// The ICE round-trip probe: pings from the offerer every 250 ms over one ICE
// agent, replies from the other side, the smallest round trip kept.
#include "net/transport/rnet_ice_rtt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "net/transport/rnet_os.h"

struct rnet_ice_rtt {
    rnet_ice_agent* agent;
    rnet_ice_rtt_emit_fn emit;
    void* user;
    int32_t pinger;
    int32_t rtt;
    uint32_t samples;
    uint64_t next_ping;
    uint64_t started;
    int32_t fallback_tried;
    char path[16];
};

namespace {

constexpr char kHead[] = "RNETIR2";
constexpr uint64_t kPingMs = 250;
constexpr uint64_t kFallbackMs = 3500;
constexpr uint64_t kMaxAgeMs = 60000;

void forward(const rnet_ice_signal* signal, void* user) {
    auto* p = static_cast<rnet_ice_rtt*>(user);
    if (p->emit) p->emit(signal, p->user);
}

void send_kind(rnet_ice_rtt* p, char kind, uint64_t ms, uint32_t hold) {
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%s%c%llu %u", kHead, kind, static_cast<unsigned long long>(ms), hold);
    if (n <= 0 || n > 47) return;
    rnet_ice_agent_send(p->agent, buf, std::size_t(n));
}

// "RNETIR2" kind time blank hold; false when malformed.
bool parse(const char* d, std::size_t n, char* kind, uint64_t* ms, uint32_t* hold) {
    if (n < 8 || std::memcmp(d, kHead, 7) != 0) return false;
    char text[64];
    std::memcpy(text, d, n);
    text[n] = 0;
    *kind = text[7];
    char* end = nullptr;
    const char* p = text + 8;
    if (*p < '0' || *p > '9') return false;
    const unsigned long long t = std::strtoull(p, &end, 10);
    if (*end != ' ' || end[1] < '0' || end[1] > '9') return false;
    char* end2 = nullptr;
    const unsigned long h = std::strtoul(end + 1, &end2, 10);
    if (*end2 != 0 || h > 0xFFFFFFFFul) return false;
    *ms = t;
    *hold = uint32_t(h);
    return true;
}

}  // namespace

int rnet_ice_rtt_open(rnet_ice_rtt** out, const RNetIceConfig* config, rnet_ice_rtt_emit_fn emit, void* user) {
    if (!out) return -1;
    *out = nullptr;
    auto* p = new (std::nothrow) rnet_ice_rtt{};
    if (!p) return -1;
    p->emit = emit;
    p->user = user;
    p->agent = rnet_ice_agent_create(config, forward, p);
    if (!p->agent || rnet_ice_agent_start_gathering(p->agent) != 0) {
        rnet_ice_agent_destroy(p->agent);
        delete p;
        return -1;
    }
    p->pinger = config->offerer ? 1 : 0;
    p->rtt = -1;
    p->started = rnet_os_monotonic_ms();
    std::snprintf(p->path, sizeof p->path, "pending");
    *out = p;
    return 0;
}

void rnet_ice_rtt_close(rnet_ice_rtt** probe) {
    if (!probe || !*probe) return;
    rnet_ice_agent_destroy((*probe)->agent);
    delete *probe;
    *probe = nullptr;
}

int rnet_ice_rtt_push_signal(rnet_ice_rtt* probe, const rnet_ice_signal* signal) {
    if (!probe || !signal) return -1;
    rnet_ice_agent_push_signal(probe->agent, signal);
    return 0;
}

void rnet_ice_rtt_pump(rnet_ice_rtt* p) {
    if (!p) return;
    uint64_t now = rnet_os_monotonic_ms();
    rnet_ice_agent_poll(p->agent);
    uint32_t st = rnet_ice_agent_state(p->agent);
    if (!p->fallback_tried && !rnet_ice_agent_is_force_relay(p->agent) && rnet_ice_agent_has_turn(p->agent) &&
        st <= RNET_ICE_CONNECTING && now - p->started >= kFallbackMs) {
        p->fallback_tried = 1;
        if (rnet_ice_agent_restart_force_relay(p->agent) == 0) {
            p->started = now;
            p->rtt = -1;
            p->samples = 0;
            std::snprintf(p->path, sizeof p->path, "pending");
        }
        rnet_ice_agent_poll(p->agent);
        st = rnet_ice_agent_state(p->agent);
    }
    if (st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) {
        rnet_ice_agent_selected_info(p->agent, p->path, sizeof p->path, nullptr, 0, nullptr, 0);
        char buf[64];
        std::size_t n = 0;
        uint64_t at = 0;
        while (rnet_ice_agent_recv_at(p->agent, buf, 63, &n, &at) == 0) {
            char kind = 0;
            uint64_t ms = 0;
            uint32_t hold = 0;
            if (!parse(buf, n, &kind, &ms, &hold)) continue;
            if (kind == 'Q') {
                if (ms > at || at - ms >= kMaxAgeMs) continue;
                const int64_t sample = int64_t(at - ms) - int64_t(hold);
                const int32_t s = sample > 0 ? int32_t(sample) : 0;
                if (p->rtt < 0 || s < p->rtt) p->rtt = s;
                ++p->samples;
            } else if (kind == 'P') {
                now = rnet_os_monotonic_ms();
                send_kind(p, 'Q', ms, now > at ? uint32_t(now - at) : 0);
            }
        }
        now = rnet_os_monotonic_ms();
        if (p->pinger && now >= p->next_ping) {
            send_kind(p, 'P', now, 0);
            p->next_ping = now + kPingMs;
        }
    }
    if (st == RNET_ICE_FAILED) std::snprintf(p->path, sizeof p->path, "failed");
}

int rnet_ice_rtt_state(const rnet_ice_rtt* probe) { return probe ? int(rnet_ice_agent_state(probe->agent)) : 0; }
int rnet_ice_rtt_ms(const rnet_ice_rtt* probe) { return probe ? probe->rtt : -1; }
uint32_t rnet_ice_rtt_samples(const rnet_ice_rtt* probe) { return probe ? probe->samples : 0; }

void rnet_ice_rtt_selected_path(const rnet_ice_rtt* probe, char* buf, std::size_t size) {
    if (!buf || !size) return;
    std::snprintf(buf, size, "%s", !probe ? "none" : probe->path[0] ? probe->path : "pending");
}
