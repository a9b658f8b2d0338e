// Rollback episode bookkeeping: the record of one episode at a time (mismatch,
// load and target ticks, who started it), the input rows every peer replays
// from, and the resolved-through tick, which outlives episodes. A passive
// holder: the rollback driver moves it from phase to phase; the only callback
// it makes is the input-row source. Allocates only at creation. Emulation
// thread only.
#pragma once
#include <cstdint>

#include "net/transport/rnet_contract.h"
#include "net/transport/rnet_input.h"

constexpr uint32_t kRnetRbMaxSealRows = 64;
constexpr uint32_t kRnetRbEventSlots = 8;

// Phases; the driver moves through them (1 → 2 → 3 → 4 → 5, or 7 and back to 0).
enum : uint32_t {
    RNET_RB_LIVE = 0,
    RNET_RB_SEALING = 1,
    RNET_RB_AWAIT_BASELINE = 2,
    RNET_RB_REPLAYING = 3,
    RNET_RB_VERIFYING = 4,
    RNET_RB_TIP_HOLD = 5,
    RNET_RB_COMMITTED = 6,
    RNET_RB_ABORTED = 7,
};

// Bit 0 of corr_flags.
constexpr uint8_t kRnetRbLightTip = 0x01;

struct rnet_rb_config {
    uint32_t local_slot;     // == num_slots: observer; above: refused
    uint32_t input_delay;    // stored only
    uint32_t seal_capacity;  // outside 1..64 → 64
    uint32_t num_slots;      // 0 → 2, above 8 → 8
    uint32_t tip_runway;     // above 32 → 32
    uint32_t tip_seal_slack;  // 0xFFFFFFFF → 0; 0 → 2 with a runway; above 8 → 8
    uint32_t light_tip_max_depth;  // 0 → 16, above 32 → 32
    uint32_t peer_mask;      // 0: every slot below num_slots
};

struct rnet_rb_host {
    void* user_data;
    int (*save_state)(void* user, uint32_t tick);  // 0 success, -1 failure
    void (*load_state)(void* user, uint32_t tick);  // required
    void (*advance_sim)(void* user);                // required
    uint32_t (*state_digest)(void* user);
    bool (*hash_confirm_through)(void* user, uint32_t tick);
    // Fills the input of a slot at a tick; required.
    bool (*get_input_row)(void* user, uint32_t slot, uint32_t tick, rnet_ih_entry* out);
    rnet_contract_hooks contract_hooks;
};

// The episode fields as rnet_rb_begin_episode takes them.
struct rnet_rb_episode_desc {
    uint32_t epoch_id;  // (episode counter << 3) | (initiating slot & 7)
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_slot;  // -1 for none
    uint8_t locally_initiated;
    uint8_t from_peer_notify;
    uint8_t corr_flags;
    uint8_t reserved;
};
static_assert(sizeof(rnet_rb_episode_desc) == 24, "episode description layout");

// Opaque; nothing in this program produces or drains one.
struct rnet_rb_event {
    uint8_t bytes[28];
};

struct rnet_rb {
    rnet_rb_config config;
    rnet_rb_host host;
    uint32_t phase;
    uint32_t epoch_id;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    int32_t corrected_slot;
    uint8_t locally_initiated;
    uint8_t from_peer_notify;
    uint8_t corr_flags;
    uint8_t reserved;
    // seal_capacity rows × 8 slots; row r of slot s is entry r * 8 + s.
    rnet_ih_entry* rows;
    uint32_t seal_span;
    uint32_t seal_base_tick;
    uint8_t inputs_sealed;
    uint64_t authoritative_mask[kRnetMaxSlots];  // per slot, bit r: row r authoritative
    uint32_t resolved_through;
    rnet_rb_event events[kRnetRbEventSlots];
    uint32_t event_head;
    uint32_t event_tail;
};

// Null for a missing argument or required callback, local_slot above
// num_slots, or a failed allocation.
rnet_rb* rnet_rb_create(const rnet_rb_config* config, const rnet_rb_host* host);
void rnet_rb_destroy(rnet_rb* rb);
// Clears the episode, keeps resolved_through.
void rnet_rb_session_reset(rnet_rb* rb);

uint32_t rnet_rb_get_phase(const rnet_rb* rb);
bool rnet_rb_is_active(const rnet_rb* rb);
bool rnet_rb_is_resimulating(const rnet_rb* rb);
bool rnet_rb_is_tip_holding(const rnet_rb* rb);
uint32_t rnet_rb_get_tip_runway(const rnet_rb* rb);
uint32_t rnet_rb_get_tip_seal_slack(const rnet_rb* rb);
uint32_t rnet_rb_get_light_tip_max_depth(const rnet_rb* rb);
uint32_t rnet_rb_get_epoch_id(const rnet_rb* rb);
uint32_t rnet_rb_get_mismatch_tick(const rnet_rb* rb);
uint32_t rnet_rb_get_load_tick(const rnet_rb* rb);
uint32_t rnet_rb_get_target_tick(const rnet_rb* rb);
bool rnet_rb_is_observer(const rnet_rb* rb);
int32_t rnet_rb_get_corrected_slot(const rnet_rb* rb);
bool rnet_rb_is_from_peer_notify(const rnet_rb* rb);
uint8_t rnet_rb_get_corr_flags(const rnet_rb* rb);
bool rnet_rb_recommend_light_tip(const rnet_rb* rb);
bool rnet_rb_inputs_sealed(const rnet_rb* rb);
uint32_t rnet_rb_get_seal_span(const rnet_rb* rb);
uint32_t rnet_rb_get_seal_base_tick(const rnet_rb* rb);
uint32_t rnet_rb_resolved_through(const rnet_rb* rb);

// A rewind shallow enough to run at the tip: floor non-zero asks load ≥
// floor, floor 0 asks a depth of at most 2.
bool rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t floor, uint32_t max_depth);
bool rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t floor);
// max(a, b) + tip_seal_slack, the slack dropped where it would wrap.
uint32_t rnet_rb_suggest_target(const rnet_rb* rb, uint32_t a, uint32_t b);

void rnet_rb_begin_episode(rnet_rb* rb, const rnet_rb_episode_desc* desc);
void rnet_rb_set_phase(rnet_rb* rb, uint32_t phase);
// Only from verifying with inputs sealed.
bool rnet_rb_enter_tip_hold(rnet_rb* rb);
void rnet_rb_commit_promote_sealed(rnet_rb* rb);
void rnet_rb_on_post_match(rnet_rb* rb);
void rnet_rb_on_post_diverge(rnet_rb* rb);
bool rnet_rb_can_extend_target(const rnet_rb* rb, uint32_t tick);
// Grows the sealed span to the tick; a verifying episode replays again.
bool rnet_rb_extend_target(rnet_rb* rb, uint32_t tick);

// Seals first..last from the input-row source; a span wider than
// seal_capacity leaves nothing sealed.
void rnet_rb_seal_inputs(rnet_rb* rb, uint32_t first_tick, uint32_t last_tick);
bool rnet_rb_resign_slot_range(rnet_rb* rb, uint32_t slot, uint32_t first_tick, uint32_t last_tick);
bool rnet_rb_tick_in_sealed_span(const rnet_rb* rb, uint32_t tick);
// The copied entry's present byte; 0 outside the sealed span.
uint8_t rnet_rb_get_sealed_frame(const rnet_rb* rb, uint32_t slot, uint32_t tick, rnet_ih_entry* out);
// A peer's rows of one slot, from row first_row; the epoch and base tick must
// match and the peer's target may only extend the span.
bool rnet_rb_apply_peer_seal_rows(rnet_rb* rb, uint32_t epoch, uint32_t base_tick, uint32_t peer_target,
                                  uint32_t slot, uint32_t first_row, const rnet_ih_entry* entries, uint32_t count);
bool rnet_rb_seat_row_authoritative(const rnet_rb* rb, uint32_t slot, uint32_t tick);
bool rnet_rb_peer_seal_rows_complete(const rnet_rb* rb, uint32_t slot);
uint32_t rnet_rb_expected_peer_mask(const rnet_rb* rb);
bool rnet_rb_all_peer_seal_rows_complete(const rnet_rb* rb);
bool rnet_rb_export_seal_rows_chunk(const rnet_rb* rb, uint32_t slot, uint32_t first_row, uint32_t most_rows,
                                    rnet_ih_entry* out, uint32_t* out_count);

void rnet_rb_set_peer_convergence(rnet_rb* rb, uint32_t tick);
void rnet_rb_demote_resolved_through(rnet_rb* rb, uint32_t tick);

// The input contract with its default thresholds and the host's hooks.
int rnet_rb_decide_stick_replace(const rnet_rb* rb, const rnet_contract_frame* previous,
                                 const rnet_contract_frame* corrected, int mode);

// At most 7 events wait; an 8th is dropped.
void rnet_rb_enqueue_event(rnet_rb* rb, const rnet_rb_event* event);
bool rnet_rb_drain_next_event(rnet_rb* rb, rnet_rb_event* out);
bool rnet_rb_has_pending_events(const rnet_rb* rb);
