// The session's rollback-control side channel and its capability-profile
// negotiation: the records rnet_session holds for them and the calls the
// rollback layer and the host use. The receive path fills one bounded queue
// per control kind; the rollback layer drains them between pumps. Same
// thread as the session.
#pragma once
#include <cstdint>

#include "net/transport/rnet_input.h"
#include "net/transport/rnet_proto.h"

struct rnet_session;

constexpr int kRnetRbQueueCap = 32;
constexpr int kRnetRbCommitQueueCap = 256;

// A ring of queued control messages, oldest at read.
template <typename Entry, int Capacity>
struct rnet_rb_queue {
    Entry entries[Capacity];
    uint32_t write;
    uint32_t read;
    uint32_t count;
};

struct rnet_rb_sync_entry {
    uint32_t args[4];
    uint8_t subject_slot;
    uint8_t op;
    uint8_t op_flags;
    uint8_t sender;
};

struct rnet_rb_seal_entry {
    uint32_t episode_id;
    uint32_t seal_base_tick;
    uint32_t target_tick;
    uint32_t first_row;
    uint8_t seat;
    uint8_t sender;
    uint16_t row_count;  // at most 24
    uint8_t rows[kRnetMaxSealRows][kRnetSealRowBytes];
};

struct rnet_rb_baseline_entry {
    uint32_t episode_id;
    uint32_t load_tick;
    uint32_t state_digest;
    uint32_t ready;
    uint32_t aux_digest;
    uint32_t ext_digest;
    uint8_t sender;
};

struct rnet_rb_post_entry {
    uint32_t episode_id;
    uint32_t tip_tick;
    uint32_t core_digest;
    uint32_t aux_digest;
    uint8_t aux_present;
    uint8_t sender;
};

struct rnet_rb_commit_entry {
    uint32_t tick;
    uint32_t state_digest;
    uint8_t sender;
};

struct rnet_rb_resolved_entry {
    uint32_t resolved_tick;
    uint8_t sender;
};

struct rnet_session_rb_channel {
    int32_t peer_slot;  // -1: every slot's control traffic passes
    int32_t last_take;  // sender of the message taken last, -1: none
    uint32_t dropped;   // full-queue drops since creation
    rnet_rb_queue<rnet_rb_sync_entry, kRnetRbQueueCap> sync;
    rnet_rb_queue<rnet_rb_seal_entry, kRnetRbQueueCap> seal;
    rnet_rb_queue<rnet_rb_baseline_entry, kRnetRbQueueCap> baseline;
    rnet_rb_queue<rnet_rb_post_entry, kRnetRbQueueCap> post;
    rnet_rb_queue<rnet_rb_commit_entry, kRnetRbCommitQueueCap> commit;
    rnet_rb_queue<rnet_rb_resolved_entry, kRnetRbQueueCap> resolved;
};

// One peer's capability profile. Identity words and tag are opaque to the
// negotiation; bit n of the mask: capability level n supported (bit 0 must
// be set); the tag travels as one byte.
struct rnet_cap_profile {
    uint32_t identity0;
    uint32_t identity1;
    uint32_t capability_mask;
    uint32_t tag;
};

struct rnet_session_profiles {
    uint32_t active;
    uint32_t failed;  // final
    uint32_t set_id;
    uint32_t expected_mask;
    uint32_t received_mask;
    uint32_t agreed_mask;
    uint32_t confirmed_mask;  // slots whose agreement already lists ours
    uint32_t chosen_index;
    uint32_t chosen_hash;
    rnet_cap_profile profiles[kRnetMaxSlots];
    uint64_t last_send_ms;  // 0: never sent
    uint8_t resend_now;
};

// Sending: 0 when the datagram was built (the local wire slot and the
// session's rollback epoch go with it), -1 when the session is not running
// or the datagram cannot be built.
int rnet_session_send_rb_sync(rnet_session* s, uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4,
                              uint8_t subject_slot, uint8_t op, uint8_t op_flags);
// At most 24 rows go; -1 also for null entries.
int rnet_session_send_rb_seal_rows(rnet_session* s, uint32_t episode_id, uint32_t seal_base_tick,
                                   uint32_t target_tick, uint8_t seat, uint32_t first_row,
                                   const rnet_ih_entry* entries, int count);
int rnet_session_send_rb_baseline(rnet_session* s, uint32_t episode_id, uint32_t load_tick, uint32_t state_digest,
                                  uint32_t ready, uint32_t aux_digest, uint32_t ext_digest);
// The flag travels as 1 when the low byte of presence_source is not 0.
int rnet_session_send_rb_post(rnet_session* s, uint32_t episode_id, uint32_t tip_tick, uint32_t core_digest,
                              uint32_t aux_digest, uint32_t presence_source);
int rnet_session_send_rb_frame_commit(rnet_session* s, uint32_t tick, uint32_t state_digest);
int rnet_session_send_rb_resolved(rnet_session* s, uint32_t resolved_tick);

// Taking: 1 with the oldest entry written to the non-null outputs and
// removed (its sender becomes the last-take source); 0 when the queue is
// empty or the session null.
int rnet_session_take_rb_sync(rnet_session* s, uint32_t* arg1, uint32_t* arg2, uint32_t* arg3, uint32_t* arg4,
                              uint8_t* subject_slot, uint8_t* op, uint8_t* op_flags);
// rows: room for 24 entries; each entry's tick is its index in the sealed
// span (first row + position).
int rnet_session_take_rb_seal_rows(rnet_session* s, uint32_t* episode_id, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* seat, uint32_t* first_row, rnet_ih_entry* rows,
                                   uint16_t* row_count);
int rnet_session_take_rb_baseline(rnet_session* s, uint32_t* episode_id, uint32_t* load_tick,
                                  uint32_t* state_digest, uint32_t* ready, uint32_t* aux_digest,
                                  uint32_t* ext_digest);
int rnet_session_take_rb_post(rnet_session* s, uint32_t* episode_id, uint32_t* tip_tick, uint32_t* core_digest,
                              uint32_t* aux_digest, uint8_t* aux_present);
int rnet_session_take_rb_frame_commit(rnet_session* s, uint32_t* tick, uint32_t* state_digest);
int rnet_session_take_rb_resolved(rnet_session* s, uint32_t* resolved_tick);

// -1 for none. Also limits state transfers and probes to that slot.
void rnet_session_set_rb_peer_slot(rnet_session* s, int slot);
int rnet_session_rb_last_take_from(const rnet_session* s);
uint32_t rnet_session_rb_ctrl_dropped(const rnet_session* s);

// Capability profiles. Begin before the link starts: 0, or -1 when refused.
int rnet_session_profiles_begin(rnet_session* s, uint32_t profile_set_id, const rnet_cap_profile* profile);
// -1 none active or failed, 0 negotiating, 1 every expected slot agreed.
int rnet_session_profiles_status(const rnet_session* s, uint32_t* chosen_index, uint32_t* chosen_hash);
bool rnet_session_profiles_peer(const rnet_session* s, int slot, rnet_cap_profile* out);
