// The peer session of one netplay match, seen from one of its two to eight
// peers: the HELLO / READY / START handshake, the receive dispatch, lockstep
// admission with confirmed input hashes, liveness, delay changes, statistics
// and the link start. No thread and no lock: everything runs inside these
// calls on the thread that pumps the session.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_input.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session_rb.h"
#include "net/transport/rnet_transport.h"

// ICE configuration and signal records; the session only passes them on.
struct RNetIceConfig;
struct rnet_ice_signal;

struct rnet_session_config {
    uint8_t player_count;  // 2..8
    uint8_t local_slot;    // equal to the player count for a spectator
    uint8_t wire_slot;     // 0: the local slot; else a spectator's relay slot
    uint8_t input_delay;   // rewritten whenever the committed delay changes
    uint8_t input_redundancy;
    uint32_t session_id;
    uint32_t protocol_magic;
    uint32_t peer_mask;  // 0: every slot below the player count
};

// Fills the frame's bytes and length with the local input sampled now.
using rnet_session_sample_fn = void (*)(uint32_t tick, rnet_input_frame* out, void* user);
// An admitted tick's inputs, one frame per slot.
using rnet_session_publish_fn = void (*)(uint32_t tick, const rnet_input_frame* row, int count, void* user);
using rnet_session_clock_fn = uint64_t (*)(void* user);
using rnet_session_signal_fn = void (*)(const rnet_ice_signal* signal, void* user);

struct rnet_session_hooks {
    rnet_session_sample_fn sample_local;  // required
    rnet_session_publish_fn publish;      // required
    rnet_session_clock_fn clock;          // null: the monotonic clock
    rnet_session_signal_fn signal;        // may be null
    void* user;
};

enum RnetLinkState : int32_t {
    RNET_LINK_CONNECTING = 0,
    RNET_LINK_GREETING = 1,
    RNET_LINK_PEER_HEARD = 2,
    RNET_LINK_RUNNING = 3,
};

enum RnetAdmitStall : uint32_t {
    RNET_STALL_OK = 0,
    RNET_STALL_NOT_RUNNING = 1,
    RNET_STALL_STATE_XFER = 2,
    RNET_STALL_SIM_MISMATCH = 3,
    RNET_STALL_DESYNC = 4,
    RNET_STALL_WAIT_LOCAL_INPUT = 5,
    RNET_STALL_WAIT_REMOTE_INPUT = 6,
    RNET_STALL_WAIT_CONFIRM = 7,
};

// Whole state blobs move in chunks of at most kRnetMaxChunk bytes; the chunk
// map has one bit per chunk of the largest blob.
constexpr uint32_t kRnetStateMaxBytes = 8388608;
constexpr uint32_t kRnetStateMapBytes = 937;

// The one blob this peer sends. Its active flag is the transfers' outbound_active.
struct rnet_state_outbound {
    uint32_t complete;  // every receiver acknowledged every byte
    uint8_t op;
    uint8_t arg;
    uint32_t id;
    uint32_t size;
    uint32_t checksum;
    uint8_t* blob;  // owned copy
    uint32_t receivers;
    uint32_t acked[kRnetMaxSlots];
    uint64_t progress_ms[kRnetMaxSlots];  // 0: none yet
    uint32_t cursor;
    uint64_t start_ms;
    uint64_t last_drive_ms;
    uint64_t last_begin_ms;
    uint64_t last_log_ms;
    uint32_t last_logged_acked;
    uint32_t logged;
    uint32_t window_bytes;
    uint32_t burst_chunks;
    uint32_t timeout_ms;
};

// A blob arriving from one slot. Its active flag is a bit of inbound_mask.
struct rnet_state_inbound {
    uint32_t complete;  // received in full, checksum verified
    uint8_t op;
    uint8_t arg;
    uint32_t id;
    uint32_t size;
    uint32_t checksum;
    uint32_t contiguous;
    uint32_t acked_sent;  // the count last acknowledged
    uint8_t* buffer;
    uint64_t last_ack_ms;
    uint64_t start_ms;
    uint8_t chunk_map[kRnetStateMapBytes];
};

// The latest transfer accepted from one slot, kept to answer duplicates.
struct rnet_state_record {
    uint32_t id;  // 0: none
    uint32_t size;
    uint32_t checksum;
    uint8_t op;
    uint8_t arg;
    uint32_t completed;
    uint64_t last_dup_ack_ms;
};

// A state probe. Its active flag is the transfers' probe_active.
struct rnet_state_probe {
    uint32_t initiator;
    uint32_t receivers;
    uint32_t replied;
    uint32_t positive;
    uint32_t reply_pending;
    uint32_t reply_flag;
    uint8_t op;
    uint8_t arg;
    uint32_t size;
    uint32_t digest;
    uint64_t last_send_ms;
    uint32_t awaiting_done;
    // The last probe that ended with DONE, to answer late replies.
    uint32_t finished;
    uint8_t finished_op;
    uint8_t finished_arg;
    uint32_t finished_size;
    uint32_t finished_digest;
};

// State transfers and state probes.
struct rnet_session_transfers {
    int32_t outbound_active;
    uint32_t inbound_mask;  // bit k: an inbound transfer from slot k is active
    int32_t probe_active;
    int32_t stall;  // admission waits while a transfer or probe runs
    int32_t last_taken;  // -1 none, 0..7 an inbound slot, 8 the outbound blob
    uint32_t id_counter;
    // The host's count of its probes; a receiver's newest taken, so that a
    // copy of an older probe the link held back cannot replace it.
    uint32_t probe_serial;
    // ICE links: what the last transfers learned, carried to the next one.
    uint32_t learned_window;
    uint32_t learned_burst;
    rnet_state_outbound out;
    rnet_state_inbound in[kRnetMaxSlots];
    rnet_state_record records[kRnetMaxSlots];
    rnet_state_probe probe;
};

struct rnet_session_hub_context {
    struct rnet_session* session;
    int32_t slot;
};

struct rnet_session_delay_change {
    int32_t pending;
    uint32_t delay;
    uint32_t effective_tick;
    uint64_t last_sent_ms;
};

struct rnet_session_confirms {
    uint32_t local_tick[kRnetRingTicks];
    uint32_t local_hash[kRnetRingTicks];
    uint8_t local_present[kRnetRingTicks];
    uint32_t remote_tick[kRnetRingTicks][kRnetMaxSlots];
    uint32_t remote_hash[kRnetRingTicks][kRnetMaxSlots];
    uint8_t remote_present[kRnetRingTicks][kRnetMaxSlots];
    uint64_t sent_ms[kRnetRingTicks];  // 0: never sent
};

struct rnet_session_desync {
    int32_t set;
    uint32_t tick;
    uint32_t local_hash;
    uint32_t remote_hash;
};

struct rnet_session_admit_stats {
    uint32_t stall_reason;
    uint32_t stalled_calls;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint64_t stall_start_ms;  // 0 when not stalled
    uint32_t current_stall_ms;
    uint32_t longest_stall_ms;
};

// SIO multi-transfer records, oldest first; a full queue drops its oldest.
constexpr int kRnetSioQueue = 32;
struct rnet_session_sio_record {
    uint32_t value_b;
    uint16_t value_c;
    uint16_t value_d;
    uint8_t value_a;
};
struct rnet_session_sio_queue {
    rnet_session_sio_record records[kRnetSioQueue];
    uint32_t write;
    uint32_t read;
    uint32_t count;
};

// The last mod set a peer announced and each slot's answer to ours.
struct rnet_session_modset {
    char text[kRnetModsetText];
    uint8_t fresh;
    char ack_text[kRnetMaxSlots][kRnetModsetAckText];
    uint8_t ack_status[kRnetMaxSlots];
    uint8_t ack_pending;  // bit k: slot k's answer waits to be taken
};

struct rnet_session {
    rnet_session_profiles profiles;
    rnet_session_config config;
    rnet_session_hooks hooks;
    rnet_transport transport;
    rnet_ice_agent* ice_agent;
    rnet_ice_agent* hub_agents[kRnetMaxSlots];  // slots 1..7
    rnet_session_hub_context hub_contexts[kRnetMaxSlots];
    uint32_t hub_mask;
    int32_t link_state;
    // Ring 0: local inputs to send; ring 1 + s: inputs received from slot s.
    rnet_input_ring rings[kRnetMaxSlots + 1];
    uint8_t ready[kRnetMaxSlots];
    uint8_t start_sent;
    uint8_t committed_delay;
    rnet_session_delay_change delay_change;
    uint32_t sim_tick;
    uint32_t peer_acked_tick;  // two players
    uint32_t contiguous[kRnetMaxSlots];  // three or more players; ~0 at creation
    uint32_t acked_by[kRnetMaxSlots];
    uint8_t ack_seen[kRnetMaxSlots];
    uint64_t last_hello_ms;
    uint64_t last_ready_ms;
    uint64_t last_bundle_ms;
    uint32_t last_bundle_end;
    int32_t bundle_sent;
    int32_t host;
    int32_t spectator;
    uint8_t local_wire_slot;
    rnet_session_confirms confirms;
    rnet_session_desync desync;
    uint64_t last_heard_ms;  // session clock; 0 before the first datagram
    uint64_t created_ms;     // monotonic
    int32_t bye_heard;
    uint64_t slot_heard_ms[kRnetMaxSlots];  // 0: never heard
    uint32_t bye_mask;
    rnet_session_transfers transfers;
    uint32_t input_send_suppressed;
    uint16_t rb_epoch;
    rnet_session_admit_stats admit;
    uint32_t datagrams_received;
    uint32_t input_datagrams_sent;
    uint64_t arrival_ms[kRnetMaxSlots][kRnetRingTicks];
    uint32_t arrival_tick[kRnetMaxSlots][kRnetRingTicks];
    uint64_t ice_start_ms;
    uint64_t link_up_ms;
    rnet_session_rb_channel rb;
    uint8_t peer_wire_version;  // 0 until a peer speaks another version
    rnet_session_sio_queue sio;
    rnet_session_modset modset;
};

// One connected agent handed to an ICE hub session for a guest slot.
struct rnet_session_hub_entry {
    int32_t slot;
    rnet_ice_agent* agent;
};

struct rnet_session_stats {
    uint32_t sim_tick;
    uint8_t input_delay;
    uint8_t local_slot;
    uint8_t player_count;
    uint32_t running;
    uint32_t bye_heard;
    uint64_t since_last_heard_ms;
    uint32_t remote_tip;
    int32_t remote_lead;
    uint32_t stall_reason;
    uint32_t stalled_calls;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint32_t current_stall_ms;
    uint32_t longest_stall_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local_hash;
    uint32_t desync_remote_hash;
    uint32_t ice_state;
    char path[16];
    char local_candidate[96];
    char remote_candidate[96];
    int32_t ice_recv_drops;
    uint32_t transfer_active;
    uint8_t transfer_op;
    int32_t transfer_direction;
    uint32_t transfer_size;
    int32_t transfer_done;
    uint32_t datagrams_received;
    uint32_t input_datagrams_sent;
    int32_t receivers;
    int32_t receivers_done;
    uint32_t inbound_flags;
    int32_t probe_receivers;
    uint32_t probe_answered;
    uint32_t bye_mask;
    int64_t receive_age_ms[kRnetMaxSlots];
};

// Lifecycle and the pump.
rnet_session* rnet_session_create(const rnet_session_config* config, const rnet_session_hooks* hooks);
void rnet_session_destroy(rnet_session* s);
void rnet_session_pump(rnet_session* s);
// LAN links: 1 when a datagram waits (read ahead, or the socket became
// readable within the wait); other links sleep and return 0.
int rnet_session_wait_recv(rnet_session* s, int timeout_ms);

// Link start: 0 or -1.
int rnet_session_start_lan(rnet_session* s, const char* bind_text, const char* peer_text);
int rnet_session_start_lan_hub(rnet_session* s, const char* bind_text);
int rnet_session_start_ice(rnet_session* s, const RNetIceConfig* config);
int rnet_session_start_ice_hub(rnet_session* s, const RNetIceConfig* config, uint32_t guest_mask);
int rnet_session_start_ice_hub_adopt(rnet_session* s, const rnet_session_hub_entry* entries, int count);
int rnet_session_adopt_ice_agent(rnet_session* s, rnet_ice_agent* agent);

// Lockstep admission.
int rnet_session_try_admit(rnet_session* s, uint32_t tick);
void rnet_session_advance(rnet_session* s);
int rnet_session_input_desync(const rnet_session* s, uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
const char* rnet_admit_stall_name(uint32_t reason);

// Liveness, delay changes and queries.
int rnet_session_send_bye(rnet_session* s);
int rnet_session_peer_disconnected(const rnet_session* s, uint32_t timeout_ms);
int rnet_session_peer_slot_disconnected(const rnet_session* s, int slot, uint32_t timeout_ms);
uint32_t rnet_session_disconnected_peers(const rnet_session* s, uint32_t timeout_ms);
int rnet_session_peer_gone(const rnet_session* s, int slot);
uint32_t rnet_session_peer_gone_mask(const rnet_session* s);
int64_t rnet_session_peer_rx_age_ms(const rnet_session* s, int slot);
uint64_t rnet_session_touch_peer_liveness(rnet_session* s);
int rnet_session_push_signal(rnet_session* s, const rnet_ice_signal* signal);
int rnet_session_push_signal_from(rnet_session* s, int slot, const rnet_ice_signal* signal);
uint32_t rnet_session_committed_delay(const rnet_session* s);
int rnet_session_request_delay_change(rnet_session* s, uint32_t delay);
int rnet_session_local_slot(const rnet_session* s);
int rnet_session_is_observer(const rnet_session* s);
uint32_t rnet_session_sim_tick(const rnet_session* s);
int rnet_session_is_running(const rnet_session* s);
uint32_t rnet_session_ice_state(const rnet_session* s);
void rnet_session_get_stats(const rnet_session* s, rnet_session_stats* out);

// State transfer: one outbound blob of 1..8 MiB at a time (op 5 goes up from
// a guest to the host, other ops from the host), inbound blobs per sending
// slot. Bytes lent by take-ready stay valid until that transfer is finished.
int rnet_session_state_begin(rnet_session* s, uint8_t op, uint8_t arg, const void* bytes, uint32_t size);
int rnet_session_state_busy(const rnet_session* s);
int rnet_session_state_take_ready(rnet_session* s, uint8_t* op, uint8_t* arg, const uint8_t** bytes, uint32_t* size);
int rnet_session_state_take_ready_from(rnet_session* s, int* slot, uint8_t* op, uint8_t* arg, const uint8_t** bytes,
                                       uint32_t* size);
void rnet_session_state_finish(rnet_session* s, int resync);
// slot -1: everything; the local slot: the outbound blob; else that inbound one.
void rnet_session_state_finish_from(rnet_session* s, int slot, int resync);
int rnet_session_state_drop_peer(rnet_session* s, int slot);
int rnet_session_state_progress(const rnet_session* s, int slot, uint32_t* acked, uint32_t* size);
uint32_t rnet_session_state_pending_receivers(const rnet_session* s);
uint32_t rnet_session_state_inbound_mask(const rnet_session* s);
// Empties the input exchange and the rollback-control intake, restarts at
// tick 0 under the next rollback epoch and suspends input sending until the
// delay inputs are primed.
void rnet_session_hard_resync(rnet_session* s);
void rnet_session_set_input_send_suppress(rnet_session* s, int flag);
int rnet_session_prime_delay_inputs(rnet_session* s, const uint8_t* bytes, int length);

// State probes: the host asks whether its receivers already hold a state.
int rnet_session_state_probe(rnet_session* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t digest);
int rnet_session_state_probe_take_reply(rnet_session* s, int* all_yes);
int rnet_session_state_probe_take_reply_from(rnet_session* s, int slot, int* yes);
int rnet_session_state_probe_replies(const rnet_session* s, uint32_t* receivers, uint32_t* replied,
                                     uint32_t* positive);
int rnet_session_state_probe_pending(const rnet_session* s, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* digest);
int rnet_session_state_probe_reply(rnet_session* s, int flag);
void rnet_session_state_probe_finish(rnet_session* s);

// Input access for the rollback side, which reads the rings directly.
bool rnet_session_remote_tip(const rnet_session* s, int slot, uint32_t* tip);
// Stores the local inputs of ticks sim..sim+D that the ring lacks and sends
// a bundle; 0 when not running or sim is not the session's tick.
int rnet_session_prepare_local_tip(rnet_session* s, uint32_t sim);
bool rnet_session_peek_input(const rnet_session* s, int slot, uint32_t tick, rnet_input_frame* out);
// A seat nobody holds reads as an empty valid frame.
bool rnet_session_peek_remote_input(const rnet_session* s, int slot, uint32_t tick, rnet_input_frame* out);
// 0xFFFFFFFF when the slot is the local one or no arrival of the tick is on record.
uint32_t rnet_session_remote_arrival_age_ms(const rnet_session* s, int slot, uint32_t tick);
void rnet_session_set_sim_tick(rnet_session* s, uint32_t tick);
void rnet_session_clear_remote_inputs(rnet_session* s);

// SIO multi-transfer records: each is sent twice; the receiver keeps both.
int rnet_session_send_sio_multi_xfer(rnet_session* s, uint8_t value_a, uint32_t value_b, uint16_t value_c,
                                     uint16_t value_d);
int rnet_session_poll_sio_multi_xfer(rnet_session* s, uint8_t* value_a, uint32_t* value_b, uint16_t* value_c,
                                     uint16_t* value_d);

// Mod sets and their acknowledgements.
int rnet_session_send_modset(rnet_session* s, const char* text);
int rnet_session_take_modset(rnet_session* s, char* dst, size_t capacity);
int rnet_session_send_modset_ack(rnet_session* s, uint8_t status, const char* text);
int rnet_session_take_modset_ack(rnet_session* s, uint8_t* status, char* dst, size_t capacity);
// 0 while every peer speaks this build's wire version; else the version a
// peer announced, -1 for version 0.
int rnet_session_peer_wire_version_mismatch(const rnet_session* s);
