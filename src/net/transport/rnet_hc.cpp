// Hash confirmation over a 128-tick window and the per-episode readiness
// quorum. Every index comes from tick mod 128 or a slot checked against 7, so
// nothing a peer reports reaches outside the arrays. Emulation thread only.
#include "net/transport/rnet_hc.h"

#include <cstring>

namespace {

constexpr uint32_t kIndexMask = kRnetHcWindow - 1;
constexpr uint32_t kSeatBits = 0xFFu;

uint32_t index_of(uint32_t tick) { return tick & kIndexMask; }

void clear_keeping_mask(rnet_hc* hc) {
    const uint32_t mask = hc->peer_mask;
    std::memset(hc, 0, sizeof *hc);
    hc->peer_mask = mask;
}

bool next_to_confirm(const rnet_hc* hc, uint32_t* tick) {
    if (!hc->confirm_started) {
        *tick = 0;
        return true;
    }
    if (hc->confirmed_through == 0xFFFFFFFFu) return false;
    *tick = hc->confirmed_through + 1;
    return true;
}

bool holds_local(const rnet_hc* hc, uint32_t tick) {
    const uint32_t i = index_of(tick);
    return hc->local_present[i] && hc->local_ticks[i] == tick;
}

bool holds_peer(const rnet_hc* hc, uint32_t tick) {
    const uint32_t i = index_of(tick);
    return hc->peer_present[i] && hc->peer_ticks[i] == tick;
}

bool confirmable(const rnet_hc* hc, uint32_t tick) {
    const uint32_t i = index_of(tick);
    return holds_local(hc, tick) && holds_peer(hc, tick) && hc->local_digests[i] == hc->peer_digests[i] &&
           !hc->peers_disagree[i];
}

// Moves confirmed_through along the run of confirmable ticks that starts at
// the next tick to confirm; the window bounds the run to 128 ticks.
void advance(rnet_hc* hc) {
    uint32_t t = 0;
    if (!next_to_confirm(hc, &t) || !confirmable(hc, t)) return;
    while (t != 0xFFFFFFFFu && confirmable(hc, t + 1)) ++t;
    hc->confirmed_through = t;
    hc->confirm_started = 1;
}

void store_peer(rnet_hc* hc, uint32_t tick, uint32_t digest, uint8_t disagree) {
    const uint32_t i = index_of(tick);
    hc->peer_ticks[i] = tick;
    hc->peer_digests[i] = digest;
    hc->peer_present[i] = 1;
    hc->peers_disagree[i] = disagree;
}

int lowest_bit(uint32_t mask) {
    for (int s = 0; s < int(kRnetHcSlots); ++s)
        if (mask >> s & 1) return s;
    return -1;
}

}  // namespace

void rnet_hc_reset(rnet_hc* hc) {
    if (hc) clear_keeping_mask(hc);
}

void rnet_hc_prime_after(rnet_hc* hc, uint32_t tick) {
    if (!hc) return;
    clear_keeping_mask(hc);
    hc->confirmed_through = tick;
    hc->confirm_started = 1;
}

void rnet_hc_set_peer_mask(rnet_hc* hc, uint32_t mask) {
    if (hc) hc->peer_mask = mask & kSeatBits;
}

uint32_t rnet_hc_peer_mask(const rnet_hc* hc) { return hc ? hc->peer_mask : 0; }

void rnet_hc_note_local(rnet_hc* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return;
    const uint32_t i = index_of(tick);
    hc->local_ticks[i] = tick;
    hc->local_digests[i] = digest;
    hc->local_present[i] = 1;
    advance(hc);
}

void rnet_hc_note_peer(rnet_hc* hc, uint32_t tick, uint32_t digest) {
    if (!hc) return;
    store_peer(hc, tick, digest, 0);
    advance(hc);
}

void rnet_hc_note_peer_from(rnet_hc* hc, uint32_t slot, uint32_t tick, uint32_t digest) {
    if (!hc) return;
    const uint32_t mask = hc->peer_mask;
    if (mask == 0) {
        rnet_hc_note_peer(hc, tick, digest);
        return;
    }
    if (slot >= kRnetHcSlots || !(mask >> slot & 1)) return;
    const uint32_t i = index_of(tick);
    if (hc->row_ticks[i] != tick || hc->received_mask[i] == 0) {
        hc->row_ticks[i] = tick;
        hc->received_mask[i] = 0;
        // The row now belongs to another lap of the window.
        if (hc->peer_ticks[i] != tick) hc->peer_present[i] = 0;
    }
    hc->slot_digests[i][slot] = digest;
    hc->received_mask[i] |= uint8_t(1u << slot);
    if ((hc->received_mask[i] & mask) != mask) return;
    const uint32_t combined = hc->slot_digests[i][lowest_bit(mask)];
    uint8_t disagree = 0;
    for (uint32_t s = 0; s < kRnetHcSlots; ++s)
        if ((mask >> s & 1) && hc->slot_digests[i][s] != combined) disagree = 1;
    store_peer(hc, tick, combined, disagree);
    advance(hc);
}

uint32_t rnet_hc_resolved_through(const rnet_hc* hc) {
    return hc && hc->confirm_started ? hc->confirmed_through : 0;
}

bool rnet_hc_confirm_through(const rnet_hc* hc, uint32_t tick) {
    return hc && hc->confirm_started && hc->confirmed_through >= tick;
}

bool rnet_hc_local_digest(const rnet_hc* hc, uint32_t tick, uint32_t* out) {
    if (!hc || !holds_local(hc, tick)) return false;
    if (out) *out = hc->local_digests[index_of(tick)];
    return true;
}

bool rnet_hc_peer_digest(const rnet_hc* hc, uint32_t tick, uint32_t* out) {
    if (!hc || !holds_peer(hc, tick)) return false;
    if (out) *out = hc->peer_digests[index_of(tick)];
    return true;
}

bool rnet_hc_peek_mismatch(const rnet_hc* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer) {
    uint32_t t = 0;
    if (!hc || !next_to_confirm(hc, &t) || !holds_local(hc, t) || !holds_peer(hc, t)) return false;
    const uint32_t i = index_of(t);
    const uint32_t local = hc->local_digests[i];
    if (local == hc->peer_digests[i] && !hc->peers_disagree[i]) return false;
    uint32_t peer = hc->peer_digests[i];
    if (hc->peers_disagree[i] && hc->row_ticks[i] == t) {
        // Name the peer that differs from us, not the lowest slot's digest.
        for (uint32_t s = 0; s < kRnetHcSlots; ++s) {
            if ((hc->peer_mask >> s & 1) && hc->slot_digests[i][s] != local) {
                peer = hc->slot_digests[i][s];
                break;
            }
        }
    }
    if (out_tick) *out_tick = t;
    if (out_local) *out_local = local;
    if (out_peer) *out_peer = peer;
    return true;
}

bool rnet_hc_heal_stale_gap(rnet_hc* hc) {
    if (!hc || !hc->confirm_started || hc->confirmed_through == 0xFFFFFFFFu) return false;
    const uint32_t next = hc->confirmed_through + 1;
    if (holds_local(hc, next) || holds_peer(hc, next)) return false;
    bool found = false;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < kRnetHcWindow; ++i) {
        if (!hc->local_present[i] || !hc->peer_present[i]) continue;
        const uint32_t t = hc->local_ticks[i];
        if (t <= hc->confirmed_through || t != hc->peer_ticks[i]) continue;
        if (hc->local_digests[i] != hc->peer_digests[i] || hc->peers_disagree[i]) return false;
        if (!found || t > highest) highest = t;
        found = true;
    }
    if (!found || highest <= hc->confirmed_through) return false;
    hc->confirmed_through = highest;
    return true;
}

void rnet_rb_quorum_reset(rnet_rb_quorum* q, uint32_t mask, uint32_t epoch) {
    if (!q) return;
    std::memset(q, 0, sizeof *q);
    q->participating = mask & kSeatBits;
    q->epoch = epoch;
}

bool rnet_rb_quorum_note(rnet_rb_quorum* q, uint32_t seat, uint32_t epoch, const uint32_t* values, bool ready) {
    if (!q || seat >= kRnetHcSlots || epoch != q->epoch || !(q->participating >> seat & 1)) return false;
    for (int v = 0; v < 4; ++v) q->values[seat][v] = values ? values[v] : 0;
    q->noted |= 1u << seat;
    if (ready) q->ready |= 1u << seat;
    return true;
}

bool rnet_rb_quorum_complete(const rnet_rb_quorum* q) { return q && (q->participating & ~q->noted) == 0; }

bool rnet_rb_quorum_all_ready(const rnet_rb_quorum* q) { return q && (q->participating & ~q->ready) == 0; }

uint32_t rnet_rb_quorum_missing(const rnet_rb_quorum* q) { return q ? q->participating & ~q->noted : 0; }

uint32_t rnet_rb_quorum_not_ready(const rnet_rb_quorum* q) { return q ? q->participating & ~q->ready : 0; }

bool rnet_rb_quorum_view(const rnet_rb_quorum* q, const uint32_t* reference, uint32_t* out, int* out_seat) {
    if (out_seat) *out_seat = -1;
    const uint32_t seats = q ? q->participating & q->noted : 0;
    if (seats == 0) {
        if (out) std::memset(out, 0, 4 * sizeof(uint32_t));
        return false;
    }
    const int first = lowest_bit(seats);
    int differing = -1;
    for (int v = 0; v < 4; ++v) {
        const uint32_t c = q->values[first][v];
        bool differs = false;
        int off_reference = -1;
        for (uint32_t s = 0; s < kRnetHcSlots; ++s) {
            if (!(seats >> s & 1)) continue;
            const uint32_t value = q->values[s][v];
            if (value != c) {
                differs = true;
                if (differing < 0) differing = int(s);
            }
            if (reference && value != reference[v]) off_reference = int(s);
        }
        if (!out) continue;
        if (!reference || !differs) out[v] = c;
        else out[v] = off_reference >= 0 ? q->values[off_reference][v] : c;
    }
    if (out_seat) *out_seat = differing;
    return differing < 0;
}

int rnet_rb_quorum_sole_seat(uint32_t mask) {
    if (mask == 0 || (mask & (mask - 1)) != 0 || mask > 0x80u) return -1;
    return lowest_bit(mask);
}
