// Watching and steering a running session: BYE, the silence rules that decide
// when a peer counts as gone, delay changes applied in step on every peer,
// small queries and the statistics snapshot.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/transport/links/rnet_ice.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr int kByeCopies = 3;
constexpr uint32_t kMinDelay = 2;
constexpr uint32_t kMaxDelay = 20;
// A peer never heard at all is given at least this long to appear.
constexpr uint64_t kNeverHeardGraceMs = 90000;
constexpr uint64_t kNeverHeardTimeouts = 60;

bool slot_in_range(const rnet_session* s, int slot) { return slot >= 0 && slot < s->config.player_count; }

// Nothing was ever heard: the peer is gone only after a long grace, and only
// while greeting or running.
bool never_heard_gone(const rnet_session* s, uint32_t timeout_ms) {
    if (s->link_state != RNET_LINK_GREETING && s->link_state != RNET_LINK_RUNNING) return false;
    const uint64_t now = rnet_os_monotonic_ms();
    const uint64_t grace = std::max(kNeverHeardGraceMs, kNeverHeardTimeouts * timeout_ms);
    return now > s->created_ms && now - s->created_ms > grace;
}

void set_pending(rnet_session* s, uint32_t delay, uint32_t tick) {
    s->delay_change.pending = 1;
    s->delay_change.delay = delay;
    s->delay_change.effective_tick = tick;
}

void commit_delay(rnet_session* s, uint32_t delay) {
    s->committed_delay = uint8_t(delay);
    s->config.input_delay = uint8_t(delay);
    s->delay_change = {};
}

}  // namespace

void emit_delay_sync(rnet_session* s, uint32_t delay, uint32_t effective_tick) {
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_delay_sync(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                          uint8_t(delay), effective_tick));
    s->delay_change.last_sent_ms = now_ms(s);
}

void on_delay_sync(rnet_session* s, const rnet_msg& m) {
    // No peer asks for a delay outside what a request can schedule.
    if (m.delay < kMinDelay || m.delay > kMaxDelay) return;
    if (s->link_state == RNET_LINK_RUNNING && s->sim_tick < m.effective_tick) set_pending(s, m.delay, m.effective_tick);
    else commit_delay(s, m.delay);
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

int rnet_session_send_bye(rnet_session* s) {
    if (!s || s->transport.mode == RNET_TRANSPORT_NONE) return -1;
    uint8_t f[64];
    const int n =
        rnet_proto_encode_bye(f, sizeof f, s->config.protocol_magic, s->config.session_id, s->local_wire_slot);
    if (n <= 0) return -1;
    for (int i = 0; i < kByeCopies; ++i) send_raw(s, f, n);
    return 0;
}

int rnet_session_peer_disconnected(const rnet_session* s, uint32_t timeout_ms) {
    if (!s) return 0;
    if (s->bye_heard) return 1;
    if (timeout_ms == 0) return 0;
    if (s->last_heard_ms == 0) return never_heard_gone(s, timeout_ms) ? 1 : 0;
    // The stamp was taken on the session clock, so it is compared there.
    const uint64_t now = now_ms(s);
    return s->last_heard_ms < now && now - s->last_heard_ms >= timeout_ms ? 1 : 0;
}

int rnet_session_peer_slot_disconnected(const rnet_session* s, int slot, uint32_t timeout_ms) {
    if (!s || !slot_in_range(s, slot) || slot == s->config.local_slot || !participating(s, uint32_t(slot)))
        return 0;
    if (s->bye_mask >> slot & 1u) return 1;
    if (timeout_ms == 0) return 0;
    const uint64_t heard = s->slot_heard_ms[slot];
    if (heard == 0) return never_heard_gone(s, timeout_ms) ? 1 : 0;
    const uint64_t now = now_ms(s);
    const uint64_t silent = now > heard ? now - heard : 0;
    return silent >= timeout_ms ? 1 : 0;
}

uint32_t rnet_session_disconnected_peers(const rnet_session* s, uint32_t timeout_ms) {
    if (!s) return 0;
    uint32_t mask = 0;
    for (int k = 0; k < s->config.player_count; ++k)
        if (rnet_session_peer_slot_disconnected(s, k, timeout_ms)) mask |= 1u << k;
    return mask;
}

int rnet_session_peer_gone(const rnet_session* s, int slot) {
    if (!s || !slot_in_range(s, slot) || slot == s->config.local_slot) return 0;
    return s->bye_mask >> slot & 1u ? 1 : 0;
}

uint32_t rnet_session_peer_gone_mask(const rnet_session* s) { return s ? s->bye_mask : 0; }

int64_t rnet_session_peer_rx_age_ms(const rnet_session* s, int slot) {
    if (!s || !slot_in_range(s, slot) || slot == s->config.local_slot || s->slot_heard_ms[slot] == 0) return -1;
    const uint64_t now = now_ms(s);
    const uint64_t heard = s->slot_heard_ms[slot];
    return now > heard ? int64_t(now - heard) : 0;
}

uint64_t rnet_session_touch_peer_liveness(rnet_session* s) {
    if (!s) return 0;
    const uint64_t now = now_ms(s);
    for (int k = 0; k < s->config.player_count; ++k) {
        if (k == s->config.local_slot || !participating(s, uint32_t(k)) || (s->bye_mask >> k & 1u)) continue;
        s->slot_heard_ms[k] = now ? now : 1;
    }
    if (!s->bye_heard) s->last_heard_ms = now;
    return now;
}

int rnet_session_push_signal(rnet_session* s, const rnet_ice_signal* signal) {
    if (!s || !signal) return -1;
    if (!s->ice_agent) return 0;
    rnet_ice_agent_push_signal(s->ice_agent, signal);
    return 0;
}

int rnet_session_push_signal_from(rnet_session* s, int slot, const rnet_ice_signal* signal) {
    if (!s || !signal || slot < 1 || slot >= kRnetMaxSlots || !s->hub_agents[slot]) return -1;
    rnet_ice_agent_push_signal(s->hub_agents[slot], signal);
    return 0;
}

uint32_t rnet_session_committed_delay(const rnet_session* s) { return s ? s->committed_delay : 0; }

int rnet_session_request_delay_change(rnet_session* s, uint32_t delay) {
    if (!s || s->link_state != RNET_LINK_RUNNING) return 0;
    const uint32_t d = std::clamp(delay, kMinDelay, kMaxDelay);
    const uint32_t effective = s->sim_tick + 2u * s->committed_delay + 8u;
    rnet_session_delay_change& p = s->delay_change;
    if (!p.pending) {
        if (d == s->committed_delay) return 0;
        set_pending(s, d, effective);
    } else if (p.effective_tick <= s->sim_tick || p.delay != d) {
        set_pending(s, d, effective);
    }
    emit_delay_sync(s, p.delay, p.effective_tick);
    return 1;
}

int rnet_session_local_slot(const rnet_session* s) { return s ? s->config.local_slot : -1; }

int rnet_session_is_observer(const rnet_session* s) { return s ? s->spectator : 0; }

uint32_t rnet_session_sim_tick(const rnet_session* s) { return s ? s->sim_tick : 0; }

int rnet_session_is_running(const rnet_session* s) { return s && s->link_state == RNET_LINK_RUNNING ? 1 : 0; }

uint32_t rnet_session_ice_state(const rnet_session* s) {
    if (!s) return 0;
    if (!s->hub_mask) return s->ice_agent ? rnet_ice_agent_state(s->ice_agent) : 0u;
    uint32_t low = 4;
    for (int k = 1; k < kRnetMaxSlots; ++k) {
        if (!s->hub_agents[k]) continue;
        const uint32_t st = rnet_ice_agent_state(s->hub_agents[k]);
        if (st == RNET_ICE_FAILED) return RNET_ICE_FAILED;
        if (st < low) low = st;
    }
    return low;
}

void rnet_session_get_stats(const rnet_session* s, rnet_session_stats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!s) return;
    const uint64_t now = now_ms(s);
    out->sim_tick = s->sim_tick;
    out->input_delay = s->committed_delay;
    out->local_slot = s->config.local_slot;
    out->player_count = s->config.player_count;
    out->running = s->link_state == RNET_LINK_RUNNING;
    out->bye_heard = s->bye_heard ? 1 : 0;
    out->since_last_heard_ms = s->last_heard_ms && now > s->last_heard_ms ? now - s->last_heard_ms : 0;
    bool any_remote = false;
    for (uint32_t k = 0; k < s->config.player_count; ++k) {
        if (!participating(s, k) || k == s->config.local_slot) continue;
        any_remote = true;
        out->remote_tip = std::max(out->remote_tip, rnet_ring_highest_valid(&s->rings[1 + k]));
    }
    out->remote_lead = any_remote ? int32_t(out->remote_tip - s->sim_tick) : 0;
    const rnet_session_admit_stats& a = s->admit;
    out->stall_reason = a.stall_reason;
    out->stalled_calls = a.stalled_calls;
    out->admitted_ticks = a.admitted_ticks;
    out->stall_episodes = a.stall_episodes;
    out->current_stall_ms = a.current_stall_ms;
    out->longest_stall_ms = a.longest_stall_ms;
    if (a.stall_start_ms && a.stall_reason != RNET_STALL_OK) {
        out->current_stall_ms = uint32_t(now > a.stall_start_ms ? now - a.stall_start_ms : 0);
        out->longest_stall_ms = std::max(out->longest_stall_ms, out->current_stall_ms);
    }
    out->desync = s->desync.set ? 1 : 0;
    out->desync_tick = s->desync.tick;
    out->desync_local_hash = s->desync.local_hash;
    out->desync_remote_hash = s->desync.remote_hash;
    out->ice_state = rnet_session_ice_state(s);
    if (s->hub_mask) {
        std::snprintf(out->path, sizeof out->path, "%s",
                      out->ice_state == 4 ? "hub" : out->ice_state == 5 ? "failed" : "pending");
        for (int k = 1; k < kRnetMaxSlots; ++k)
            if (s->hub_agents[k]) out->ice_recv_drops += int32_t(rnet_ice_agent_recv_drops(s->hub_agents[k]));
    } else if (s->ice_agent) {
        rnet_ice_agent_selected_info(s->ice_agent, out->path, sizeof out->path, out->local_candidate,
                                     sizeof out->local_candidate, out->remote_candidate, sizeof out->remote_candidate);
        if (out->ice_state == RNET_ICE_FAILED)
            std::snprintf(out->path, sizeof out->path, "failed");
        else if (!out->path[0] && out->ice_state != 3 && out->ice_state != 4)
            std::snprintf(out->path, sizeof out->path, "pending");
        out->ice_recv_drops = int32_t(rnet_ice_agent_recv_drops(s->ice_agent));
    } else {
        std::snprintf(out->path, sizeof out->path, "lan");
    }
    state_fill_stats(s, out);
    out->datagrams_received = s->datagrams_received;
    out->input_datagrams_sent = s->input_datagrams_sent;
    out->bye_mask = s->bye_mask;
    for (int k = 0; k < kRnetMaxSlots; ++k) out->receive_age_ms[k] = rnet_session_peer_rx_age_ms(s, k);
}
