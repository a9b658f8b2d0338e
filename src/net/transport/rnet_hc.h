// Agreement with the peers in two small fixed records: rnet_hc confirms state
// digests tick by tick over a 128-tick window (the confirmed-through tick is
// the last tick up to which every tick has equal local and peer digests), and
// rnet_rb_quorum collects one report per seat for one episode. No allocation.
// Emulation thread only.
#pragma once
#include <cstdint>

constexpr uint32_t kRnetHcWindow = 128;
constexpr uint32_t kRnetHcSlots = 8;

// A tick t lives at index t mod 128 of every per-tick array.
struct rnet_hc {
    uint32_t local_ticks[kRnetHcWindow];
    uint32_t local_digests[kRnetHcWindow];
    uint8_t local_present[kRnetHcWindow];
    uint32_t peer_ticks[kRnetHcWindow];
    uint32_t peer_digests[kRnetHcWindow];  // combined over the expected peers
    uint8_t peer_present[kRnetHcWindow];
    uint32_t confirmed_through;
    uint8_t confirm_started;  // while 0 the next tick to confirm is tick 0
    uint32_t peer_mask;       // bits 0..7; 0: one peer, digests taken as they come
    uint32_t row_ticks[kRnetHcWindow];
    uint8_t received_mask[kRnetHcWindow];
    uint8_t peers_disagree[kRnetHcWindow];
    uint32_t slot_digests[kRnetHcWindow][kRnetHcSlots];
};

// Both clear everything but peer_mask; prime_after makes tick + 1 the next
// tick to confirm.
void rnet_hc_reset(rnet_hc* hc);
void rnet_hc_prime_after(rnet_hc* hc, uint32_t tick);
void rnet_hc_set_peer_mask(rnet_hc* hc, uint32_t mask);
uint32_t rnet_hc_peer_mask(const rnet_hc* hc);
void rnet_hc_note_local(rnet_hc* hc, uint32_t tick, uint32_t digest);
void rnet_hc_note_peer(rnet_hc* hc, uint32_t tick, uint32_t digest);
// With a peer mask, a tick's peer digest is stored once every slot of the
// mask has reported it; slots outside the mask are ignored.
void rnet_hc_note_peer_from(rnet_hc* hc, uint32_t slot, uint32_t tick, uint32_t digest);
// confirmed_through once started, else 0.
uint32_t rnet_hc_resolved_through(const rnet_hc* hc);
bool rnet_hc_confirm_through(const rnet_hc* hc, uint32_t tick);
bool rnet_hc_local_digest(const rnet_hc* hc, uint32_t tick, uint32_t* out);
bool rnet_hc_peer_digest(const rnet_hc* hc, uint32_t tick, uint32_t* out);
// The next tick to confirm when both digests are there and disagree (or the
// peers disagree among themselves); consumes nothing.
bool rnet_hc_peek_mismatch(const rnet_hc* hc, uint32_t* out_tick, uint32_t* out_local, uint32_t* out_peer);
// Jumps confirmed_through over a gap that neither side holds any more, to the
// highest later tick both hold equal; never across a known mismatch.
bool rnet_hc_heal_stale_gap(rnet_hc* hc);

struct rnet_rb_quorum {
    uint32_t participating;  // bits 0..7
    uint32_t epoch;
    uint32_t noted;
    uint32_t ready;
    uint32_t values[kRnetHcSlots][4];
};

void rnet_rb_quorum_reset(rnet_rb_quorum* q, uint32_t mask, uint32_t epoch);
// Refused for seat > 7, another epoch or a seat not participating. Null
// values count as zeros; a later report never withdraws ready.
bool rnet_rb_quorum_note(rnet_rb_quorum* q, uint32_t seat, uint32_t epoch, const uint32_t* values, bool ready);
bool rnet_rb_quorum_complete(const rnet_rb_quorum* q);
bool rnet_rb_quorum_all_ready(const rnet_rb_quorum* q);
uint32_t rnet_rb_quorum_missing(const rnet_rb_quorum* q);
uint32_t rnet_rb_quorum_not_ready(const rnet_rb_quorum* q);
// True when every noted seat reported the same four values. out gets the
// common values, or where they differ the value of the last seat that differs
// from the reference; out_seat the first seat that disagreed (-1 for none).
bool rnet_rb_quorum_view(const rnet_rb_quorum* q, const uint32_t* reference, uint32_t* out, int* out_seat);
// The one set bit of a mask within bits 0..7, else -1.
int rnet_rb_quorum_sole_seat(uint32_t mask);
