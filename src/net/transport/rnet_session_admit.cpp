// Lockstep admission and input exchange of the peer session: redundant INPUT
// bundles, the acceptance window for received inputs, and INPUT_CONFIRM
// hashes of each tick's complete row that every peer must agree on before
// the tick is published. Rows and bundles live on the stack; nothing here
// allocates.
#include <algorithm>
#include <cstring>

#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr uint32_t kNoTick = 0xFFFFFFFFu;
constexpr uint64_t kBundleRepeatMs = 8;
constexpr uint64_t kConfirmRepeatMs = 3;
// A bundle never reaches further back than this many ticks before its end.
constexpr uint32_t kBundleReach = 64;
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

uint32_t fnv_byte(uint32_t h, uint8_t b) { return (h ^ b) * kFnvPrime; }

uint32_t hash_resolved_inputs(uint32_t tick, const rnet_input_frame* row, int count) {
    uint32_t h = kFnvBasis;
    for (int i = 0; i < 4; ++i) h = fnv_byte(h, uint8_t(tick >> (8 * i)));
    for (int k = 0; k < count; ++k) {
        const uint8_t len = uint8_t(std::min<int>(row[k].length, kRnetInputBytes));
        h = fnv_byte(h, len);
        h = fnv_byte(h, 0);
        for (int i = 0; i < len; ++i) h = fnv_byte(h, row[k].payload[i]);
    }
    return h;
}

rnet_input_ring& ring_of(rnet_session* s, uint32_t slot) { return s->rings[1 + slot]; }

bool local_player(const rnet_session* s) { return !s->spectator; }

// The row of tick t: false when the local input or a participating remote
// slot's input is missing.
bool build_row(rnet_session* s, uint32_t t, rnet_input_frame* row) {
    const uint32_t count = s->config.player_count;
    for (uint32_t k = 0; k < count; ++k) {
        const rnet_input_ring* ring = nullptr;
        if (local_player(s) && k == s->config.local_slot) ring = &s->rings[0];
        else if (participating(s, k)) ring = &ring_of(s, k);
        if (ring) {
            const rnet_input_frame& e = ring->entries[t % kRnetRingTicks];
            if (!e.valid || e.tick != t) return false;
            row[k] = e;
        } else {
            row[k] = rnet_input_frame{};
            row[k].valid = 1;
        }
        row[k].tick = t;
    }
    return true;
}

bool confirm_due(const rnet_session* s, uint32_t idx, uint64_t now) {
    const uint64_t sent = s->confirms.sent_ms[idx];
    return sent == 0 || now - sent > kConfirmRepeatMs;
}

void send_input_confirm_tick(rnet_session* s, uint32_t tick, uint32_t hash, uint64_t now) {
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_input_confirm(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                             s->local_wire_slot, s->rb_epoch, tick, hash));
    s->confirms.sent_ms[tick % kRnetRingTicks] = now ? now : 1;
}

void set_desync(rnet_session* s, uint32_t tick, uint32_t local_hash, uint32_t remote_hash) {
    if (s->desync.set) return;
    s->desync = {1, tick, local_hash, remote_hash};
}

int prepare_wire_confirm(rnet_session* s, uint32_t t, uint64_t now) {
    rnet_input_frame row[kRnetMaxSlots];
    if (!build_row(s, t, row)) return 0;
    const uint32_t hash = hash_resolved_inputs(t, row, s->config.player_count);
    const uint32_t idx = t % kRnetRingTicks;
    s->confirms.local_tick[idx] = t;
    s->confirms.local_hash[idx] = hash;
    s->confirms.local_present[idx] = 1;
    for (uint32_t k = 0; k < s->config.player_count; ++k) {
        if (!participating(s, k) || k == s->config.local_slot) continue;
        if (!s->confirms.remote_present[idx][k] || s->confirms.remote_tick[idx][k] != t) continue;
        if (s->confirms.remote_hash[idx][k] != hash) {
            set_desync(s, t, hash, s->confirms.remote_hash[idx][k]);
            return 0;
        }
    }
    if (confirm_due(s, idx, now)) send_input_confirm_tick(s, t, hash, now);
    return 1;
}

bool wire_confirmations_agree(const rnet_session* s, uint32_t t) {
    const uint32_t idx = t % kRnetRingTicks;
    if (!s->confirms.local_present[idx] || s->confirms.local_tick[idx] != t) return false;
    const uint32_t hash = s->confirms.local_hash[idx];
    for (uint32_t k = 0; k < s->config.player_count; ++k) {
        if (!participating(s, k) || k == s->config.local_slot) continue;
        if (!s->confirms.remote_present[idx][k] || s->confirms.remote_tick[idx][k] != t ||
            s->confirms.remote_hash[idx][k] != hash)
            return false;
    }
    return true;
}

bool remotes_ready_for_play_wire(rnet_session* s, uint32_t t) {
    for (uint32_t k = 0; k < s->config.player_count; ++k)
        if (participating(s, k) && k != s->config.local_slot && !ring_holds(&ring_of(s, k), t)) return false;
    return true;
}

// Confirmations for the recent past go out again, so that a lost
// INPUT_CONFIRM is repaired without a request.
void refresh_confirm_window(rnet_session* s, uint32_t t, uint32_t top, uint64_t now) {
    const uint32_t back = std::clamp<uint32_t>(uint32_t(s->config.input_redundancy) + s->committed_delay, 8, 56) + 8;
    const uint32_t from = t > back ? t - back : 0;
    const uint32_t to = std::max(from, top);
    for (uint32_t k = from;; ++k) {
        const uint32_t idx = k % kRnetRingTicks;
        if (s->confirms.local_present[idx] && s->confirms.local_tick[idx] == k) {
            if (confirm_due(s, idx, now)) send_input_confirm_tick(s, k, s->confirms.local_hash[idx], now);
        } else {
            prepare_wire_confirm(s, k, now);
        }
        if (k == to) break;
    }
}

void note_admit_stall(rnet_session* s, uint32_t reason) {
    rnet_session_admit_stats& a = s->admit;
    const uint64_t now = now_ms(s);
    a.stall_reason = reason;
    if (a.stalled_calls == 0) a.stall_episodes++;
    a.stalled_calls++;
    if (a.stall_start_ms == 0) a.stall_start_ms = now ? now : 1;
    a.current_stall_ms = uint32_t(now - a.stall_start_ms);
    a.longest_stall_ms = std::max(a.longest_stall_ms, a.current_stall_ms);
}

void note_admit_ok(rnet_session* s) {
    rnet_session_admit_stats& a = s->admit;
    if (a.stall_start_ms) {
        a.current_stall_ms = uint32_t(now_ms(s) - a.stall_start_ms);
        a.longest_stall_ms = std::max(a.longest_stall_ms, a.current_stall_ms);
        a.stall_start_ms = 0;
    } else {
        a.current_stall_ms = 0;
    }
    a.stall_reason = RNET_STALL_OK;
    a.stalled_calls = 0;
    a.admitted_ticks++;
}

int stall(rnet_session* s, uint32_t reason) {
    note_admit_stall(s, reason);
    return 0;
}

// Where a bundle starts: the oldest tick some peer may still lack, but no
// further back than the reach.
uint32_t bundle_start(const rnet_session* s, uint32_t end, uint32_t floor_tick) {
    uint32_t from;
    if (s->config.player_count == 2) {
        if (s->peer_acked_tick >= end) return floor_tick;
        from = s->peer_acked_tick + 1;
    } else {
        from = kNoTick;
        for (uint32_t k = 0; k < s->config.player_count; ++k) {
            if (!participating(s, k) || k == s->config.local_slot) continue;
            // An unheard acknowledgement (~0) wraps to 0: the peer holds nothing.
            const uint32_t a = s->ack_seen[k] ? s->acked_by[k] + 1 : 0;
            from = std::min(from, a);
        }
    }
    if (uint64_t(from) + kBundleReach <= end && uint64_t(end) + 1 >= kBundleReach + 1)
        from = end - (kBundleReach - 1);
    return std::min(floor_tick, from);
}

void send_bundle_group(rnet_session* s, const rnet_input_frame* entries, int count, uint32_t peer_tip) {
    uint8_t f[kRnetMaxDatagram];
    int n;
    const uint32_t players = s->config.player_count;
    if (players >= 3) {
        uint32_t acks[kRnetMaxAcks];
        for (uint32_t k = 0; k < players; ++k)
            acks[k] = k == s->config.local_slot ? kNoTick : s->contiguous[k];
        n = rnet_proto_encode_input_acks(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                         s->local_wire_slot, s->rb_epoch, peer_tip, entries, count, acks,
                                         int(players));
    } else {
        n = rnet_proto_encode_input(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                    s->local_wire_slot, s->rb_epoch, peer_tip, entries, count);
    }
    send_raw(s, f, n);
    s->input_datagrams_sent++;
}

bool accept_window(const rnet_session* s, uint32_t sender, uint32_t t) {
    if (s->link_state != RNET_LINK_RUNNING) return true;
    const uint64_t sim = s->sim_tick;
    const uint64_t w = uint64_t(s->config.input_redundancy) + 8;
    if (t > sim + s->committed_delay + w) return false;
    const uint64_t low = sim > w ? sim - w : 0;
    if (t >= low) return true;
    // A late straggler is taken only beyond what the ring already holds.
    if (t <= rnet_ring_highest_valid(&s->rings[1 + sender])) return false;
    return sim <= kBundleReach || t >= sim - kBundleReach;
}

}  // namespace

void send_input_bundle(rnet_session* s) {
    if (s->spectator || s->link_state != RNET_LINK_RUNNING || s->transfers.stall || s->input_send_suppressed)
        return;
    const uint64_t now = now_ms(s);
    const uint32_t end = s->sim_tick + s->committed_delay;
    if (s->bundle_sent && end == s->last_bundle_end && now - s->last_bundle_ms < kBundleRepeatMs) return;
    const uint32_t depth = std::max<uint32_t>(std::max<uint32_t>(s->config.input_redundancy, 1),
                                              uint32_t(s->committed_delay) + 1);
    const uint32_t floor_tick = uint64_t(end) + 1 >= depth ? end + 1 - depth : 0;
    const uint32_t start = bundle_start(s, end, floor_tick);
    const uint32_t tip_slot = (uint32_t(s->config.local_slot) + 1) % s->config.player_count;
    const uint32_t peer_tip = rnet_ring_highest_valid(&ring_of(s, tip_slot));

    rnet_input_frame group[kRnetMaxInputEntries];
    int count = 0;
    bool sent = false;
    for (uint32_t t = start;; ++t) {
        const rnet_input_frame& e = s->rings[0].entries[t % kRnetRingTicks];
        if (e.valid && e.tick == t) {
            group[count++] = e;
            if (count == kRnetMaxInputEntries) {
                send_bundle_group(s, group, count, peer_tip);
                count = 0;
                sent = true;
            }
        }
        if (t == end) break;
    }
    if (count > 0) {
        send_bundle_group(s, group, count, peer_tip);
        sent = true;
    }
    if (sent) {
        s->last_bundle_ms = now;
        s->last_bundle_end = end;
        s->bundle_sent = 1;
    }
}

void on_input(rnet_session* s, const rnet_msg& m) {
    if (m.epoch != s->rb_epoch) return;
    const uint32_t sender = m.slot;
    const uint32_t players = s->config.player_count;
    if (sender >= players || sender == s->config.local_slot) return;
    rnet_input_ring& ring = ring_of(s, sender);
    const uint64_t now = now_ms(s);
    for (int i = 0; i < m.entry_count; ++i) {
        const rnet_input_frame& in = m.entries[i];
        const uint32_t t = in.tick;
        if (!accept_window(s, sender, t) || ring_holds(&ring, t)) continue;
        rnet_input_frame f{};
        f.tick = t;
        f.length = uint16_t(std::min<int>(in.length, kRnetInputBytes));
        std::memcpy(f.payload, in.payload, f.length);
        f.valid = 1;
        rnet_ring_store(&ring, &f);
        if (players >= 3)
            while (ring_holds(&ring, s->contiguous[sender] + 1)) s->contiguous[sender]++;
        s->arrival_tick[sender][t % kRnetRingTicks] = t;
        s->arrival_ms[sender][t % kRnetRingTicks] = now ? now : 1;
    }
    if (players >= 3) {
        if (m.ack_count != players || !participating(s, sender) || s->config.local_slot >= players) return;
        const uint32_t v = m.acks[s->config.local_slot];
        const uint32_t stored = s->acked_by[sender];
        if (s->ack_seen[sender] && (v == kNoTick || (v <= stored && stored != kNoTick))) return;
        s->acked_by[sender] = v;
        s->ack_seen[sender] = 1;
    } else if (m.peer_tip > s->peer_acked_tick) {
        s->peer_acked_tick = m.peer_tip;
    }
}

void on_input_confirm(rnet_session* s, const rnet_msg& m) {
    if (m.epoch != s->rb_epoch || m.slot >= s->config.player_count) return;
    const uint32_t idx = m.tick % kRnetRingTicks;
    s->confirms.remote_tick[idx][m.slot] = m.tick;
    s->confirms.remote_hash[idx][m.slot] = m.hash;
    s->confirms.remote_present[idx][m.slot] = 1;
    if (s->confirms.local_present[idx] && s->confirms.local_tick[idx] == m.tick &&
        s->confirms.local_hash[idx] != m.hash)
        set_desync(s, m.tick, s->confirms.local_hash[idx], m.hash);
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

int rnet_session_try_admit(rnet_session* s, uint32_t t) {
    if (!s) return 0;
    if (s->link_state != RNET_LINK_RUNNING || profiles_hold_admission(s))
        return stall(s, RNET_STALL_NOT_RUNNING);
    const rnet_session_transfers& x = s->transfers;
    if (x.stall && (x.outbound_active || x.inbound_mask || x.probe_active)) return stall(s, RNET_STALL_STATE_XFER);
    if (t != s->sim_tick) return stall(s, RNET_STALL_SIM_MISMATCH);
    if (s->desync.set) return stall(s, RNET_STALL_DESYNC);
    const HeldSends held(s);

    const uint32_t delay = s->committed_delay;
    const uint64_t now = now_ms(s);
    if (local_player(s)) {
        const uint32_t ahead = t + delay;
        if (!ring_holds(&s->rings[0], ahead)) {
            rnet_input_frame f{};
            s->hooks.sample_local(t, &f, s->hooks.user);
            f.tick = ahead;
            f.valid = 1;
            if (f.length > kRnetInputBytes) f.length = kRnetInputBytes;
            rnet_ring_store(&s->rings[0], &f);
        }
        send_input_bundle(s);
    }
    refresh_confirm_window(s, t, t + delay, now);
    if (local_player(s) && !ring_holds(&s->rings[0], t)) {
        send_input_bundle(s);
        return stall(s, RNET_STALL_WAIT_LOCAL_INPUT);
    }
    if (!remotes_ready_for_play_wire(s, t)) {
        send_input_bundle(s);
        return stall(s, RNET_STALL_WAIT_REMOTE_INPUT);
    }
    rnet_input_frame row[kRnetMaxSlots];
    build_row(s, t, row);
    const uint32_t hash = hash_resolved_inputs(t, row, s->config.player_count);
    if (!prepare_wire_confirm(s, t, now) || s->desync.set)
        return stall(s, s->desync.set ? RNET_STALL_DESYNC : RNET_STALL_WAIT_CONFIRM);
    const uint32_t stored = s->confirms.local_hash[t % kRnetRingTicks];
    if (stored != hash) {
        set_desync(s, t, hash, stored);
        return stall(s, RNET_STALL_DESYNC);
    }
    if (wire_confirmations_agree(s, t)) {
        s->hooks.publish(t, row, s->config.player_count, s->hooks.user);
        note_admit_ok(s);
        return 1;
    }
    prepare_wire_confirm(s, t, now);
    send_input_bundle(s);
    return stall(s, RNET_STALL_WAIT_CONFIRM);
}

void rnet_session_advance(rnet_session* s) {
    if (!s) return;
    s->sim_tick++;
    rnet_session_delay_change& d = s->delay_change;
    if (d.pending && s->sim_tick >= d.effective_tick) {
        s->committed_delay = uint8_t(d.delay);
        s->config.input_delay = uint8_t(d.delay);
        d = {};
    }
}

int rnet_session_input_desync(const rnet_session* s, uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
    if (!s || !s->desync.set) return 0;
    if (tick) *tick = s->desync.tick;
    if (local_hash) *local_hash = s->desync.local_hash;
    if (remote_hash) *remote_hash = s->desync.remote_hash;
    return 1;
}

const char* rnet_admit_stall_name(uint32_t reason) {
    static const char* const kNames[] = {"ok",         "not_running",      "state_xfer",        "sim_mismatch",
                                         "desync",     "wait_local_input", "wait_remote_input", "wait_confirm"};
    return reason < sizeof kNames / sizeof kNames[0] ? kNames[reason] : "unknown";
}
