// The ICE agent over the backend seam. The backend's callbacks write the
// state, the receive ring, the candidate queue and the gathering-done flag
// under the agent's mutex; the owner's thread drains them.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/rnet_os.h"
#include "base/text_copy.h"

namespace {

constexpr int kCandSlots = 32;
constexpr std::size_t kCandText = 280;
constexpr std::size_t kDescText = 4096;

struct RingSlot {
    uint32_t length;
    uint64_t ms;
    char data[kRnetIceMaxDatagram];
};

}  // namespace

struct rnet_ice_agent {
    void* backend = nullptr;
    const rnet_ice_backend* ops = nullptr;
    std::mutex lock;
    // Written by the backend's thread, read anywhere without the lock.
    std::atomic<uint32_t> state{0};
    rnet_ice_emit_fn emit = nullptr;
    void* emit_user = nullptr;
    int gathering_done = 0;
    int frozen = 0;
    uint32_t recv_drops = 0;
    int remote_applied = 0;
    RingSlot ring[kRnetIceRingSlots];
    uint32_t ring_read = 0, ring_write = 0, ring_count = 0;
    char cand[kCandSlots][kCandText];
    uint32_t cand_read = 0, cand_write = 0, cand_count = 0;
    char stun_host[128] = {};
    char turn_host[128] = {};
    char turn_user[192] = {};
    char turn_pass[128] = {};
    char bind_address[64] = {};
    uint16_t turn_port = 0;
    int has_turn = 0;
    uint16_t stun_port = 0;
    uint16_t local_port = 0;
    int offerer = 0;
    int gathered = 0;
    int gather_pending = 0;
    std::atomic<int> pair_logged{0};
    std::atomic<int> force_relay{0};
    int relay_fallback_done = 0;
    int remote_seen = 0;
    int remote_public = 0;
};

namespace {

std::atomic<const rnet_ice_backend*> s_installed{nullptr};

bool has_relay(const char* text) { return text && std::strstr(text, " typ relay") != nullptr; }

const char* kind_of_line(const char* line) {
    if (!line || !line[0]) return "unknown";
    if (std::strstr(line, " typ relay")) return "relay";
    if (std::strstr(line, " typ srflx")) return "srflx";
    if (std::strstr(line, " typ prflx")) return "prflx";
    if (std::strstr(line, " typ host")) return "host";
    return "unknown";
}

void on_state(int state, void* user) {
    auto* a = static_cast<rnet_ice_agent*>(user);
    const uint32_t st = state >= 1 && state <= 5 ? uint32_t(state) : 0;
    {
        std::lock_guard<std::mutex> g(a->lock);
        a->state.store(st);
    }
    if (st == RNET_ICE_FAILED) base_logf("rnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
    if ((st == RNET_ICE_CONNECTED || st == RNET_ICE_COMPLETED) && !a->pair_logged.load()) {
        char local[512] = {}, remote[512] = {};
        if (a->ops->get_selected_candidates(a->backend, local, sizeof local, remote, sizeof remote) == 0) {
            base_logf("rnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", local[0] ? local : "(none)",
                      remote[0] ? remote : "(none)");
            a->pair_logged.store(1);
            const char* lk = kind_of_line(local);
            const char* rk = kind_of_line(remote);
            if (a->force_relay.load() && (std::strcmp(lk, "relay") != 0 || std::strcmp(rk, "relay") != 0))
                base_logf(
                    "rnet_ice: force_relay but pair is local=%s remote=%s (libjuice still gathers local host; "
                    "non-relay was stripped from signaled SDP/trickle)\n",
                    lk, rk);
        }
        char la[128] = {}, ra[128] = {};
        if (a->ops->get_selected_addresses(a->backend, la, sizeof la, ra, sizeof ra) == 0)
            base_logf("rnet_ice: selected addresses local=%s remote=%s\n", la, ra);
    }
}

void on_candidate(const char* line, void* user) {
    auto* a = static_cast<rnet_ice_agent*>(user);
    if (!line || !line[0]) return;
    if (a->force_relay.load() && !has_relay(line)) return;
    std::lock_guard<std::mutex> g(a->lock);
    if (a->cand_count == kCandSlots) {
        a->cand_read = (a->cand_read + 1) % kCandSlots;
        --a->cand_count;
    }
    base_copy_text(a->cand[a->cand_write], kCandText, line);
    a->cand_write = (a->cand_write + 1) % kCandSlots;
    ++a->cand_count;
}

void on_gathering_done(void* user) {
    auto* a = static_cast<rnet_ice_agent*>(user);
    std::lock_guard<std::mutex> g(a->lock);
    a->gathering_done = 1;
}

void on_recv(const char* data, std::size_t length, void* user) {
    auto* a = static_cast<rnet_ice_agent*>(user);
    if (!data || length == 0 || length > kRnetIceMaxDatagram) return;
    const uint64_t now = rnet_os_monotonic_ms();
    std::lock_guard<std::mutex> g(a->lock);
    if (a->ring_count == kRnetIceRingSlots) {
        a->ring_read = (a->ring_read + 1) % kRnetIceRingSlots;
        --a->ring_count;
        ++a->recv_drops;
    }
    RingSlot& s = a->ring[a->ring_write];
    std::memcpy(s.data, data, length);
    s.length = uint32_t(length);
    s.ms = now;
    a->ring_write = (a->ring_write + 1) % kRnetIceRingSlots;
    ++a->ring_count;
}

// (Re-)creates the backend's agent from the stored configuration.
bool create_backend(rnet_ice_agent* a) {
    rnet_ice_backend_config c{};
    if (a->stun_host[0] && !a->force_relay.load()) {
        c.stun_host = a->stun_host;
        c.stun_port = a->stun_port;
    }
    if (a->has_turn) {
        c.turn_host = a->turn_host;
        c.turn_port = a->turn_port;
        c.turn_user = a->turn_user;
        c.turn_pass = a->turn_pass;
    }
    if (a->bind_address[0]) c.bind_address = a->bind_address;
    c.port_begin = c.port_end = a->local_port;
    c.controlling = a->offerer;
    c.relay_only = a->force_relay.load();
    c.callbacks = {on_state, on_candidate, on_gathering_done, on_recv, a};
    a->backend = a->ops ? a->ops->create(&c) : nullptr;
    return a->backend != nullptr;
}

void emit_signal(rnet_ice_agent* a, uint32_t kind, const char* text) {
    if (!a->emit) return;
    // Local: an emit callback may push into another agent that emits too.
    rnet_ice_signal sig;
    sig.kind = kind;
    sig.generation = 0;
    sig.slot = 255;
    base_copy_text(sig.text, sizeof sig.text, text);
    a->emit(&sig, a->emit_user);
}

int gather_now(rnet_ice_agent* a) {
    if (a->gathered) return 0;
    if (!a->backend || a->ops->gather_candidates(a->backend) < 0) return -1;
    a->gathered = 1;
    a->gather_pending = 0;
    static thread_local char desc[kDescText];
    static thread_local char stripped[kDescText];
    if (a->ops->get_local_description(a->backend, desc, sizeof desc) != 0) return 0;
    const char* out = desc;
    if (a->force_relay.load() && rnet_ice_strip_non_relay(desc, stripped, sizeof stripped) == 0) out = stripped;
    emit_signal(a, 1, out);
    return 0;
}

void reset_runtime(rnet_ice_agent* a) {
    if (a->backend) a->ops->destroy(a->backend);
    a->backend = nullptr;
    {
        std::lock_guard<std::mutex> g(a->lock);
        a->ring_read = a->ring_write = a->ring_count = 0;
        a->cand_read = a->cand_write = a->cand_count = 0;
        a->gathering_done = 0;
    }
    a->remote_applied = 0;
    a->gathered = 0;
    a->gather_pending = 0;
    a->pair_logged.store(0);
    a->remote_seen = 0;
    a->remote_public = 0;
    a->state.store(0);
}

bool private_ipv4(unsigned p[4]) {
    return p[0] == 10 || p[0] == 127 || (p[0] == 169 && p[1] == 254) || (p[0] == 172 && p[1] >= 16 && p[1] <= 31) ||
           (p[0] == 192 && p[1] == 168);
}

void classify_candidate(rnet_ice_agent* a, const char* text) {
    ++a->remote_seen;
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (!std::strncmp(p, "a=", 2)) p += 2;
    if (!std::strncmp(p, "candidate:", 10)) p += 10;
    // foundation, component, transport, priority, address
    char addr[128] = {};
    for (int field = 0; field < 5; ++field) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        if (field == 4) {
            const std::size_t n = std::size_t(p - start) < sizeof addr - 1 ? std::size_t(p - start) : sizeof addr - 1;
            std::memcpy(addr, start, n);
        }
    }
    unsigned q[4];
    char tail = 0;
    if (std::sscanf(addr, "%3u.%3u.%3u.%3u%c", &q[0], &q[1], &q[2], &q[3], &tail) != 4) return;
    for (unsigned v : q)
        if (v > 255) return;
    for (const char* c = addr; *c; ++c)
        if ((*c < '0' || *c > '9') && *c != '.') return;
    if (!private_ipv4(q)) ++a->remote_public;
}

}  // namespace

const rnet_ice_backend* rnet_ice_backend_current() {
    const rnet_ice_backend* b = s_installed.load();
    return b ? b : rnet_ice_backend_libnice();
}

void rnet_ice_backend_install(const rnet_ice_backend* backend) { s_installed.store(backend); }

void* rnet_ice_agent_backend_handle(const rnet_ice_agent* agent) { return agent ? agent->backend : nullptr; }

int rnet_ice_strip_non_relay(const char* in, char* out, std::size_t cap) {
    if (!in || !out || cap == 0) return -1;
    const std::size_t limit = cap - 1 < 4094 ? cap - 1 : 4094;
    std::size_t used = 0;
    const char* p = in;
    while (*p) {
        const char* end = p;
        while (*end && *end != '\r' && *end != '\n') ++end;
        const std::size_t len = std::size_t(end - p);
        const char* q = p;
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
        const std::size_t rest = std::size_t(end - q);
        const bool cand = (rest >= 12 && !std::strncmp(q, "a=candidate:", 12)) ||
                          (rest >= 10 && !std::strncmp(q, "candidate:", 10));
        bool keep = true;
        if (cand) {
            keep = false;
            for (const char* s = p; s + 10 <= end; ++s)
                if (!std::strncmp(s, " typ relay", 10)) keep = true;
        }
        if (keep) {
            if (used + len + 1 > limit) return -1;
            std::memcpy(out + used, p, len);
            used += len;
            out[used++] = '\n';
        }
        if (*end == '\r' && end[1] == '\n') end += 2;
        else if (*end) ++end;
        p = end;
    }
    out[used] = 0;
    return 0;
}

rnet_ice_agent* rnet_ice_agent_create(const RNetIceConfig* config, rnet_ice_emit_fn emit, void* user) {
    if (!config) return nullptr;
    auto* a = new (std::nothrow) rnet_ice_agent();
    if (!a) return nullptr;
    a->ops = rnet_ice_backend_current();
    a->emit = emit;
    a->emit_user = user;
    if (config->stun_host && config->stun_host[0]) {
        base_copy_text(a->stun_host, sizeof a->stun_host, config->stun_host);
        a->stun_port = config->stun_port ? config->stun_port : 3478;
    }
    if (config->turn_host && config->turn_host[0] && config->turn_user && config->turn_pass) {
        base_copy_text(a->turn_host, sizeof a->turn_host, config->turn_host);
        base_copy_text(a->turn_user, sizeof a->turn_user, config->turn_user);
        base_copy_text(a->turn_pass, sizeof a->turn_pass, config->turn_pass);
        a->turn_port = config->turn_port ? config->turn_port : 3478;
        a->has_turn = 1;
    }
    if (config->bind_address && config->bind_address[0])
        base_copy_text(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    a->offerer = config->offerer ? 1 : 0;
    a->force_relay.store(config->force_relay ? 1 : 0);
    if (!create_backend(a)) {
        delete a;
        return nullptr;
    }
    if (a->force_relay.load()) {
        if (a->has_turn)
            base_logf(
                "rnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libjuice may still gather "
                "local host)\n");
        else
            base_logf("rnet_ice: force_relay set but no TURN server in RNetIceConfig — agent created without relay\n");
    }
    return a;
}

void rnet_ice_agent_destroy(rnet_ice_agent* agent) {
    if (!agent) return;
    if (agent->backend) agent->ops->destroy(agent->backend);
    agent->backend = nullptr;
    delete agent;
}

int rnet_ice_agent_start_gathering(rnet_ice_agent* agent) {
    if (!agent) return 0;
    if (!agent->backend) return -1;
    if (agent->offerer || agent->remote_applied) return gather_now(agent);
    agent->gather_pending = 1;
    return 0;
}

void rnet_ice_agent_poll(rnet_ice_agent* agent) {
    if (!agent) return;
    char cands[kCandSlots][kCandText];
    int n = 0;
    int done = 0;
    {
        std::lock_guard<std::mutex> g(agent->lock);
        while (agent->cand_count > 0) {
            std::memcpy(cands[n++], agent->cand[agent->cand_read], kCandText);
            agent->cand_read = (agent->cand_read + 1) % kCandSlots;
            --agent->cand_count;
        }
        done = agent->gathering_done;
        agent->gathering_done = 0;
    }
    for (int i = 0; i < n; ++i) {
        if (!agent->emit) return;
        emit_signal(agent, 3, cands[i]);
    }
    if (done && agent->emit) emit_signal(agent, 5, "");
}

void rnet_ice_agent_push_signal(rnet_ice_agent* agent, const rnet_ice_signal* signal) {
    if (!agent || !signal) return;
    char text[kRnetIceSignalText];
    base_copy_text(text, sizeof text, signal->text);
    switch (signal->kind) {
        case 2: {
            if (agent->frozen || !text[0]) return;
            if (agent->remote_applied) {
                // The peer restarted ICE: follow it onto the relay when there is one.
                if (agent->has_turn && !agent->force_relay.load()) {
                    agent->force_relay.store(1);
                    agent->relay_fallback_done = 1;
                    base_logf("rnet_ice: peer ICE restart — adopting force_relay\n");
                }
                reset_runtime(agent);
                if (!create_backend(agent)) return;
            }
            if (!agent->backend) return;
            static thread_local char stripped[kDescText];
            const char* use = text;
            if (agent->force_relay.load() && rnet_ice_strip_non_relay(text, stripped, sizeof stripped) == 0)
                use = stripped;
            if (agent->ops->set_remote_description(agent->backend, use) == 0) {
                agent->remote_applied = 1;
                if (agent->gather_pending || !agent->offerer) gather_now(agent);
            }
            return;
        }
        case 4:
            if (agent->frozen || !agent->backend || !text[0]) return;
            if (agent->force_relay.load() && !has_relay(text)) return;
            classify_candidate(agent, text);
            agent->ops->add_remote_candidate(agent->backend, text);
            return;
        case 5:
            if (agent->backend) agent->ops->set_remote_gathering_done(agent->backend);
            return;
        case 6:
            agent->offerer = signal->generation ? 1 : 0;
            if (agent->offerer && agent->gather_pending) gather_now(agent);
            return;
        default:
            return;
    }
}

void rnet_ice_agent_set_emit(rnet_ice_agent* agent, rnet_ice_emit_fn emit, void* user) {
    if (!agent) return;
    agent->emit = emit;
    agent->emit_user = user;
}

int rnet_ice_agent_send(rnet_ice_agent* agent, const void* data, std::size_t length) {
    if (!agent || !data || length == 0 || !agent->backend) return -1;
    const uint32_t st = agent->state.load();
    if (st != RNET_ICE_CONNECTED && st != RNET_ICE_COMPLETED) return -1;
    if (agent->ops->send(agent->backend, static_cast<const char*>(data), length) < 0) return -1;
    return int(length);
}

int rnet_ice_agent_recv_at(rnet_ice_agent* agent, void* buffer, std::size_t capacity, std::size_t* out_length,
                           uint64_t* out_ms) {
    if (!agent || !buffer || !out_length) return -1;
    std::lock_guard<std::mutex> g(agent->lock);
    if (agent->ring_count == 0) return -1;
    const RingSlot& s = agent->ring[agent->ring_read];
    const std::size_t n = s.length < capacity ? s.length : capacity;
    std::memcpy(buffer, s.data, n);
    *out_length = n;
    if (out_ms) *out_ms = s.ms;
    agent->ring_read = (agent->ring_read + 1) % kRnetIceRingSlots;
    --agent->ring_count;
    return 0;
}

int rnet_ice_agent_recv(rnet_ice_agent* agent, void* buffer, std::size_t capacity, std::size_t* out_length) {
    return rnet_ice_agent_recv_at(agent, buffer, capacity, out_length, nullptr);
}

uint32_t rnet_ice_agent_recv_drops(rnet_ice_agent* agent) {
    if (!agent) return 0;
    std::lock_guard<std::mutex> g(agent->lock);
    return agent->recv_drops;
}

uint32_t rnet_ice_agent_state(const rnet_ice_agent* agent) { return agent ? agent->state.load() : 0; }

const char* rnet_ice_state_name(int state) {
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state < 6 ? kNames[state] : "unknown";
}

void rnet_ice_agent_freeze(rnet_ice_agent* agent) {
    if (agent) agent->frozen = 1;
}
int rnet_ice_agent_is_frozen(const rnet_ice_agent* agent) { return agent ? agent->frozen : 0; }
int rnet_ice_agent_has_turn(const rnet_ice_agent* agent) { return agent ? agent->has_turn : 0; }
int rnet_ice_agent_is_force_relay(const rnet_ice_agent* agent) { return agent ? agent->force_relay.load() : 0; }
int rnet_ice_agent_relay_fallback_done(const rnet_ice_agent* agent) {
    return agent ? agent->relay_fallback_done : 0;
}
void rnet_ice_agent_mark_relay_fallback_done(rnet_ice_agent* agent) {
    if (agent) agent->relay_fallback_done = 1;
}
int rnet_ice_agent_remote_only_private(const rnet_ice_agent* agent) {
    return agent && agent->remote_seen > 0 && agent->remote_public == 0 ? 1 : 0;
}

int rnet_ice_agent_restart_force_relay(rnet_ice_agent* agent) {
    if (!agent || !agent->has_turn || agent->relay_fallback_done) return -1;
    agent->force_relay.store(1);
    agent->relay_fallback_done = 1;
    base_logf("rnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
    reset_runtime(agent);
    agent->frozen = 0;
    if (!create_backend(agent)) return -1;
    if (agent->offerer) return gather_now(agent) == 0 ? 0 : -1;
    agent->gather_pending = 1;
    return 0;
}

void rnet_ice_agent_selected_info(rnet_ice_agent* agent, char* path, std::size_t path_cap, char* local,
                                  std::size_t local_cap, char* remote, std::size_t remote_cap) {
    if (path && path_cap) path[0] = 0;
    if (local && local_cap) local[0] = 0;
    if (remote && remote_cap) remote[0] = 0;
    if (!agent) return;
    if (path && path_cap) {
        char lc[512] = {}, rc[512] = {};
        const char* kind = "unknown";
        if (agent->backend &&
            agent->ops->get_selected_candidates(agent->backend, lc, sizeof lc, rc, sizeof rc) == 0) {
            const char* lk = kind_of_line(lc);
            const char* rk = kind_of_line(rc);
            if (!std::strcmp(lk, "relay") || !std::strcmp(rk, "relay")) kind = "relay";
            else kind = std::strcmp(rk, "unknown") ? rk : lk;
        }
        base_copy_text(path, path_cap, kind);
    }
    if ((local && local_cap) || (remote && remote_cap)) {
        char la[128] = {}, ra[128] = {};
        if (agent->backend && agent->ops->get_selected_addresses(agent->backend, la, sizeof la, ra, sizeof ra) == 0) {
            if (local && local_cap) base_copy_text(local, local_cap, la);
            if (remote && remote_cap) base_copy_text(remote, remote_cap, ra);
        }
    }
}
