// Rollback episode bookkeeping: phases, sealed input rows with per-slot
// authority masks, the resolved-through tick and a small event ring. Every
// index that a peer's rows reach is checked against the sealed span.
// Emulation thread only.
#include "net/transport/rnet_rb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kDefaultSlots = 2;
constexpr uint32_t kMaxTipRunway = 32;
constexpr uint32_t kDefaultSealSlack = 2;
constexpr uint32_t kMaxSealSlack = 8;
constexpr uint32_t kDefaultLightTipDepth = 16;
constexpr uint32_t kMaxLightTipDepth = 32;
// Without a resolved floor only a rewind this shallow runs at the tip.
constexpr uint32_t kUnflooredLightTipDepth = 2;

rnet_rb_config normalised(rnet_rb_config c) {
    if (c.seal_capacity < 1 || c.seal_capacity > kRnetRbMaxSealRows) c.seal_capacity = kRnetRbMaxSealRows;
    if (c.num_slots == 0) c.num_slots = kDefaultSlots;
    if (c.num_slots > uint32_t(kRnetMaxSlots)) c.num_slots = kRnetMaxSlots;
    if (c.tip_runway > kMaxTipRunway) c.tip_runway = kMaxTipRunway;
    if (c.tip_seal_slack == 0xFFFFFFFFu) c.tip_seal_slack = 0;
    else if (c.tip_seal_slack == 0) c.tip_seal_slack = c.tip_runway ? kDefaultSealSlack : 0;
    else if (c.tip_seal_slack > kMaxSealSlack) c.tip_seal_slack = kMaxSealSlack;
    if (c.light_tip_max_depth == 0) c.light_tip_max_depth = kDefaultLightTipDepth;
    if (c.light_tip_max_depth > kMaxLightTipDepth) c.light_tip_max_depth = kMaxLightTipDepth;
    return c;
}

rnet_ih_entry& row_entry(rnet_rb* rb, uint32_t row, uint32_t slot) { return rb->rows[row * kRnetMaxSlots + slot]; }

const rnet_ih_entry& row_entry(const rnet_rb* rb, uint32_t row, uint32_t slot) {
    return rb->rows[row * kRnetMaxSlots + slot];
}

// An observer's local_slot (== num_slots) names no seat.
bool is_local(const rnet_rb* rb, uint32_t slot) {
    return slot == rb->config.local_slot && rb->config.local_slot < rb->config.num_slots;
}

bool confirmed(const rnet_ih_entry& e) { return e.present && !e.predicted; }

void clear_seal(rnet_rb* rb) {
    rb->inputs_sealed = 0;
    rb->seal_span = 0;
    std::memset(rb->authoritative_mask, 0, sizeof rb->authoritative_mask);
}

// Fills one sealed row from the input-row source. The local slot's answer is
// kept as it is, a peer's only when it is a confirmed input, which then makes
// the row authoritative for that slot. A failed answer leaves a zeroed entry
// carrying its tick.
void fill_row(rnet_rb* rb, uint32_t row, uint32_t tick) {
    for (uint32_t s = 0; s < uint32_t(kRnetMaxSlots); ++s) {
        rnet_ih_entry& stored = row_entry(rb, row, s);
        stored = rnet_ih_entry{};
        stored.tick = tick;
        if (s >= rb->config.num_slots) continue;
        rnet_ih_entry got{};
        if (!rb->host.get_input_row(rb->host.user_data, s, tick, &got)) continue;
        if (is_local(rb, s)) {
            stored = got;
        } else if (confirmed(got)) {
            stored = got;
            rb->authoritative_mask[s] |= uint64_t(1) << row;
        }
        stored.tick = tick;
    }
}

void promote_resolved(rnet_rb* rb) { rb->resolved_through = std::max(rb->resolved_through, rb->target_tick); }

bool may_extend(const rnet_rb* rb) {
    return rb->inputs_sealed && rb->phase != RNET_RB_LIVE && rb->phase != RNET_RB_COMMITTED &&
           rb->phase != RNET_RB_ABORTED;
}

uint64_t span_bits(uint32_t span) { return span >= 64 ? ~uint64_t(0) : (uint64_t(1) << span) - 1; }

}  // namespace

rnet_rb* rnet_rb_create(const rnet_rb_config* config, const rnet_rb_host* host) {
    if (!config || !host || !host->load_state || !host->advance_sim || !host->get_input_row) return nullptr;
    const rnet_rb_config c = normalised(*config);
    if (c.local_slot > c.num_slots) return nullptr;
    auto* rb = static_cast<rnet_rb*>(std::calloc(1, sizeof(rnet_rb)));
    if (!rb) return nullptr;
    rb->rows = static_cast<rnet_ih_entry*>(std::calloc(size_t(c.seal_capacity) * kRnetMaxSlots, sizeof(rnet_ih_entry)));
    if (!rb->rows) {
        std::free(rb);
        return nullptr;
    }
    rb->config = c;
    rb->host = *host;
    rb->corrected_slot = -1;
    return rb;
}

void rnet_rb_destroy(rnet_rb* rb) {
    if (!rb) return;
    std::free(rb->rows);
    std::free(rb);
}

void rnet_rb_session_reset(rnet_rb* rb) {
    if (!rb) return;
    rb->phase = RNET_RB_LIVE;
    rb->epoch_id = 0;
    rb->mismatch_tick = 0;
    rb->load_tick = 0;
    rb->target_tick = 0;
    rb->corrected_slot = -1;
    rb->locally_initiated = 0;
    rb->from_peer_notify = 0;
    rb->corr_flags = 0;
    rb->reserved = 0;
    clear_seal(rb);
    rb->seal_base_tick = 0;
    rb->event_head = 0;
    rb->event_tail = 0;
}

uint32_t rnet_rb_get_phase(const rnet_rb* rb) { return rb ? rb->phase : 0; }
bool rnet_rb_is_active(const rnet_rb* rb) { return rb && rb->phase != RNET_RB_LIVE; }
bool rnet_rb_is_resimulating(const rnet_rb* rb) {
    return rb && rb->phase >= RNET_RB_AWAIT_BASELINE && rb->phase <= RNET_RB_VERIFYING;
}
bool rnet_rb_is_tip_holding(const rnet_rb* rb) { return rb && rb->phase == RNET_RB_TIP_HOLD; }
uint32_t rnet_rb_get_tip_runway(const rnet_rb* rb) { return rb ? rb->config.tip_runway : 0; }
uint32_t rnet_rb_get_tip_seal_slack(const rnet_rb* rb) { return rb ? rb->config.tip_seal_slack : 0; }
uint32_t rnet_rb_get_light_tip_max_depth(const rnet_rb* rb) {
    return rb ? rb->config.light_tip_max_depth : kDefaultLightTipDepth;
}
uint32_t rnet_rb_get_epoch_id(const rnet_rb* rb) { return rb ? rb->epoch_id : 0; }
uint32_t rnet_rb_get_mismatch_tick(const rnet_rb* rb) { return rb ? rb->mismatch_tick : 0; }
uint32_t rnet_rb_get_load_tick(const rnet_rb* rb) { return rb ? rb->load_tick : 0; }
uint32_t rnet_rb_get_target_tick(const rnet_rb* rb) { return rb ? rb->target_tick : 0; }
bool rnet_rb_is_observer(const rnet_rb* rb) { return rb && rb->config.local_slot >= rb->config.num_slots; }
int32_t rnet_rb_get_corrected_slot(const rnet_rb* rb) { return rb ? rb->corrected_slot : -1; }
bool rnet_rb_is_from_peer_notify(const rnet_rb* rb) { return rb && rb->from_peer_notify; }
uint8_t rnet_rb_get_corr_flags(const rnet_rb* rb) { return rb ? rb->corr_flags : 0; }
bool rnet_rb_recommend_light_tip(const rnet_rb* rb) { return rb && (rb->corr_flags & kRnetRbLightTip); }
bool rnet_rb_inputs_sealed(const rnet_rb* rb) { return rb && rb->inputs_sealed; }
uint32_t rnet_rb_get_seal_span(const rnet_rb* rb) { return rb ? rb->seal_span : 0; }
uint32_t rnet_rb_get_seal_base_tick(const rnet_rb* rb) { return rb ? rb->seal_base_tick : 0; }
uint32_t rnet_rb_resolved_through(const rnet_rb* rb) { return rb ? rb->resolved_through : 0; }

bool rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t floor, uint32_t max_depth) {
    if (target < load || target - load > max_depth) return false;
    return floor != 0 ? load >= floor : target - load <= kUnflooredLightTipDepth;
}

bool rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t floor) {
    return rnet_rb_is_light_tip_candidate_ex(load, target, floor, kDefaultLightTipDepth);
}

uint32_t rnet_rb_suggest_target(const rnet_rb* rb, uint32_t a, uint32_t b) {
    const uint32_t furthest = std::max(a, b);
    const uint32_t slack = rb ? rb->config.tip_seal_slack : 0;
    return furthest > 0xFFFFFFFFu - slack ? furthest : furthest + slack;
}

void rnet_rb_begin_episode(rnet_rb* rb, const rnet_rb_episode_desc* desc) {
    if (!rb || !desc) return;
    rb->epoch_id = desc->epoch_id;
    rb->mismatch_tick = desc->mismatch_tick;
    rb->load_tick = desc->load_tick;
    rb->target_tick = desc->target_tick;
    rb->corrected_slot = desc->corrected_slot;
    rb->locally_initiated = desc->locally_initiated;
    rb->from_peer_notify = desc->from_peer_notify;
    rb->corr_flags = desc->corr_flags;
    rb->reserved = desc->reserved;
    // A follower takes the initiator's recommendation as given.
    if (!rb->from_peer_notify && rnet_rb_is_light_tip_candidate_ex(rb->load_tick, rb->target_tick,
                                                                    rb->resolved_through,
                                                                    rb->config.light_tip_max_depth))
        rb->corr_flags |= kRnetRbLightTip;
    clear_seal(rb);
    rb->phase = RNET_RB_SEALING;
}

void rnet_rb_set_phase(rnet_rb* rb, uint32_t phase) {
    if (!rb) return;
    rb->phase = phase;
    if (phase == RNET_RB_COMMITTED || phase == RNET_RB_ABORTED) promote_resolved(rb);
}

bool rnet_rb_enter_tip_hold(rnet_rb* rb) {
    if (!rb || rb->phase != RNET_RB_VERIFYING || !rb->inputs_sealed) return false;
    rb->phase = RNET_RB_TIP_HOLD;
    promote_resolved(rb);
    return true;
}

void rnet_rb_commit_promote_sealed(rnet_rb* rb) {
    if (rb) promote_resolved(rb);
}

void rnet_rb_on_post_match(rnet_rb* rb) {
    if (!rb) return;
    rb->phase = RNET_RB_COMMITTED;
    promote_resolved(rb);
}

void rnet_rb_on_post_diverge(rnet_rb* rb) {
    if (rb) rb->phase = RNET_RB_VERIFYING;
}

bool rnet_rb_can_extend_target(const rnet_rb* rb, uint32_t tick) {
    if (!rb || !may_extend(rb)) return false;
    if (tick <= rb->target_tick) return true;
    return tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->config.seal_capacity;
}

bool rnet_rb_extend_target(rnet_rb* rb, uint32_t tick) {
    if (!rb || !may_extend(rb)) return false;
    if (tick > rb->target_tick) {
        if (tick < rb->seal_base_tick || tick - rb->seal_base_tick >= rb->config.seal_capacity) return false;
        const uint32_t last_row = tick - rb->seal_base_tick;
        for (uint32_t r = rb->seal_span; r <= last_row; ++r) fill_row(rb, r, rb->seal_base_tick + r);
        rb->seal_span = last_row + 1;
        rb->target_tick = tick;
    }
    if (rb->phase == RNET_RB_VERIFYING) rb->phase = RNET_RB_REPLAYING;
    return true;
}

void rnet_rb_seal_inputs(rnet_rb* rb, uint32_t first_tick, uint32_t last_tick) {
    if (!rb) return;
    clear_seal(rb);
    if (last_tick < first_tick || last_tick - first_tick >= rb->config.seal_capacity) return;
    rb->seal_base_tick = first_tick;
    const uint32_t span = last_tick - first_tick + 1;
    for (uint32_t r = 0; r < span; ++r) fill_row(rb, r, first_tick + r);
    rb->seal_span = span;
    rb->inputs_sealed = 1;
    rb->target_tick = last_tick;
}

bool rnet_rb_resign_slot_range(rnet_rb* rb, uint32_t slot, uint32_t first_tick, uint32_t last_tick) {
    if (!rb || !rb->inputs_sealed || slot >= uint32_t(kRnetMaxSlots) || last_tick < first_tick) return false;
    const bool local = is_local(rb, slot);
    for (uint32_t r = 0; r < rb->seal_span; ++r) {
        const uint32_t tick = rb->seal_base_tick + r;
        if (tick < first_tick || tick > last_tick) continue;
        rnet_ih_entry got{};
        if (!rb->host.get_input_row(rb->host.user_data, slot, tick, &got)) continue;
        if (local || confirmed(got)) {
            row_entry(rb, r, slot) = got;
            row_entry(rb, r, slot).tick = tick;
        }
        if (got.present && (local || !got.predicted)) rb->authoritative_mask[slot] |= uint64_t(1) << r;
    }
    return true;
}

bool rnet_rb_tick_in_sealed_span(const rnet_rb* rb, uint32_t tick) {
    return rb && rb->inputs_sealed && tick >= rb->seal_base_tick && tick - rb->seal_base_tick < rb->seal_span;
}

uint8_t rnet_rb_get_sealed_frame(const rnet_rb* rb, uint32_t slot, uint32_t tick, rnet_ih_entry* out) {
    if (!out || slot >= uint32_t(kRnetMaxSlots) || !rnet_rb_tick_in_sealed_span(rb, tick)) return 0;
    *out = row_entry(rb, tick - rb->seal_base_tick, slot);
    return out->present;
}

bool rnet_rb_apply_peer_seal_rows(rnet_rb* rb, uint32_t epoch, uint32_t base_tick, uint32_t peer_target,
                                  uint32_t slot, uint32_t first_row, const rnet_ih_entry* entries, uint32_t count) {
    if (!rb || !rb->inputs_sealed || slot >= uint32_t(kRnetMaxSlots) || !entries) return false;
    if (epoch != rb->epoch_id || base_tick != rb->seal_base_tick) return false;
    if (peer_target < rb->target_tick) return false;
    if (peer_target > rb->target_tick && !rnet_rb_extend_target(rb, peer_target)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // In 64 bits: the first row and count come from the peer.
        const uint64_t row = uint64_t(first_row) + i;
        if (row >= rb->seal_span) break;
        const rnet_ih_entry& got = entries[i];
        if (!got.present) continue;
        rnet_ih_entry& stored = row_entry(rb, uint32_t(row), slot);
        // A prediction never replaces an input already known to be real.
        if (!(got.predicted && confirmed(stored))) {
            stored = got;
            stored.tick = base_tick + uint32_t(row);
        }
        rb->authoritative_mask[slot] |= uint64_t(1) << row;
    }
    return true;
}

bool rnet_rb_seat_row_authoritative(const rnet_rb* rb, uint32_t slot, uint32_t tick) {
    if (slot >= uint32_t(kRnetMaxSlots) || !rnet_rb_tick_in_sealed_span(rb, tick)) return false;
    const uint32_t row = tick - rb->seal_base_tick;
    const rnet_ih_entry& stored = row_entry(rb, row, slot);
    if (is_local(rb, slot)) return stored.present != 0;
    return (rb->authoritative_mask[slot] >> row & 1) || confirmed(stored);
}

bool rnet_rb_peer_seal_rows_complete(const rnet_rb* rb, uint32_t slot) {
    if (!rb || !rb->inputs_sealed || slot >= uint32_t(kRnetMaxSlots)) return false;
    const uint64_t want = span_bits(rb->seal_span);
    return (rb->authoritative_mask[slot] & want) == want;
}

uint32_t rnet_rb_expected_peer_mask(const rnet_rb* rb) {
    if (!rb) return 0;
    uint32_t n = rb->config.num_slots;
    if (n < 1 || n > uint32_t(kRnetMaxSlots)) n = kRnetMaxSlots;
    uint32_t mask = (1u << n) - 1;
    if (rb->config.peer_mask) mask &= rb->config.peer_mask;
    if (rb->config.local_slot < uint32_t(kRnetMaxSlots)) mask &= ~(1u << rb->config.local_slot);
    return mask;
}

bool rnet_rb_all_peer_seal_rows_complete(const rnet_rb* rb) {
    if (!rb || !rb->inputs_sealed) return false;
    const uint32_t expected = rnet_rb_expected_peer_mask(rb);
    for (uint32_t s = 0; s < uint32_t(kRnetMaxSlots); ++s)
        if ((expected >> s & 1) && !rnet_rb_peer_seal_rows_complete(rb, s)) return false;
    return true;
}

bool rnet_rb_export_seal_rows_chunk(const rnet_rb* rb, uint32_t slot, uint32_t first_row, uint32_t most_rows,
                                    rnet_ih_entry* out, uint32_t* out_count) {
    if (!rb || !rb->inputs_sealed || slot >= uint32_t(kRnetMaxSlots) || !out || !out_count) return false;
    const uint32_t n = first_row >= rb->seal_span ? 0 : std::min(most_rows, rb->seal_span - first_row);
    for (uint32_t i = 0; i < n; ++i) out[i] = row_entry(rb, first_row + i, slot);
    *out_count = n;
    return true;
}

void rnet_rb_set_peer_convergence(rnet_rb* rb, uint32_t tick) {
    if (rb && tick > rb->resolved_through) rb->resolved_through = tick;
}

void rnet_rb_demote_resolved_through(rnet_rb* rb, uint32_t tick) {
    if (rb && tick < rb->resolved_through) rb->resolved_through = tick;
}

int rnet_rb_decide_stick_replace(const rnet_rb* rb, const rnet_contract_frame* previous,
                                 const rnet_contract_frame* corrected, int mode) {
    if (!rb) return RNET_CONTRACT_ROLLBACK;
    rnet_input_contract_params params;
    rnet_input_contract_params_init_defaults(&params);
    return rnet_input_contract_stick_replace_decide(previous, corrected, mode, &params, &rb->host.contract_hooks);
}

void rnet_rb_enqueue_event(rnet_rb* rb, const rnet_rb_event* event) {
    if (!rb || !event) return;
    const uint32_t next = (rb->event_tail + 1) % kRnetRbEventSlots;
    if (next == rb->event_head) return;
    rb->events[rb->event_tail] = *event;
    rb->event_tail = next;
}

bool rnet_rb_drain_next_event(rnet_rb* rb, rnet_rb_event* out) {
    if (!rb || rb->event_head == rb->event_tail) return false;
    if (out) *out = rb->events[rb->event_head];
    rb->event_head = (rb->event_head + 1) % kRnetRbEventSlots;
    return true;
}

bool rnet_rb_has_pending_events(const rnet_rb* rb) { return rb && rb->event_head != rb->event_tail; }
