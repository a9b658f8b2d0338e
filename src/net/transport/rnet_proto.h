// The netplay datagram: one encoder per kind writing a complete checksummed
// frame into the caller's buffer, the one decoder that checks a received
// frame, and the epoch tag of rollback-control frames. Stateless; any thread.
//
// A frame is little-endian: u32 magic, u16 kind, u32 session id, the kind's
// payload, and a u32 FNV-1a of every byte before it. Encoders return the
// frame's length or -1; the decoder returns 0 or -1.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/rnet_input.h"

// Reads 54 45 4E 52 on the wire.
constexpr uint32_t kRnetMagic = 0x524E4554u;
constexpr int kRnetWireVersion = 2;
constexpr size_t kRnetMaxDatagram = 1200;
// Header and checksum, the shortest frame there is.
constexpr size_t kRnetMinFrame = 14;
constexpr int kRnetMaxInputEntries = 21;
constexpr int kRnetMaxAcks = 8;
constexpr int kRnetMaxChunk = 1120;
constexpr int kRnetMaxSealRows = 24;
constexpr int kRnetSealRowBytes = 9;
// Text capacities with the terminating NUL: the decoder takes at most one
// character less.
constexpr int kRnetModsetText = 1024;
constexpr int kRnetModsetAckText = 96;

enum RnetMsgKind : uint16_t {
    RNET_MSG_HELLO = 1,
    RNET_MSG_READY = 2,
    RNET_MSG_START = 3,
    RNET_MSG_INPUT = 4,
    RNET_MSG_DELAY_SYNC = 5,
    RNET_MSG_INPUT_CONFIRM = 6,
    RNET_MSG_BYE = 7,
    RNET_MSG_STATE_BEGIN = 8,
    RNET_MSG_STATE_CHUNK = 9,
    RNET_MSG_STATE_ACK = 10,
    RNET_MSG_STATE_PROBE = 11,
    RNET_MSG_STATE_PROBE_REPLY = 12,
    RNET_MSG_SIO_MULTI_XFER = 13,
    RNET_MSG_STATE_PROBE_DONE = 14,
    RNET_MSG_RB_SYNC = 20,
    RNET_MSG_RB_SEAL_ROWS = 21,
    RNET_MSG_RB_BASELINE = 22,
    RNET_MSG_RB_POST = 23,
    RNET_MSG_RB_FRAME_COMMIT = 24,
    RNET_MSG_RB_RESOLVED = 25,
    RNET_MSG_MODSET = 26,
    RNET_MSG_MODSET_ACK = 27,
};

// One decoded datagram. Members a kind does not carry are zero.
struct rnet_msg {
    uint16_t kind;
    uint32_t session_id;
    uint8_t slot;
    // INPUT and INPUT_CONFIRM carry it in their payload; rollback-control
    // kinds in their tag (0 when untagged).
    uint16_t epoch;

    // HELLO; DELAY_SYNC's new delay is delay too.
    uint8_t player_count;
    uint8_t delay;
    uint8_t wire_version;
    // START
    uint32_t start_tick;
    // INPUT: entries arrive with their valid byte set.
    uint8_t entry_count;
    uint32_t peer_tip;
    rnet_input_frame entries[kRnetMaxInputEntries];
    uint8_t ack_count;  // 0 without a trailer
    uint32_t acks[kRnetMaxAcks];
    // DELAY_SYNC
    uint32_t effective_tick;
    // INPUT_CONFIRM and RB_FRAME_COMMIT
    uint32_t tick;
    uint32_t hash;
    // STATE_BEGIN, STATE_PROBE, STATE_PROBE_REPLY, STATE_PROBE_DONE
    uint8_t op;
    uint8_t op_arg;
    // STATE_BEGIN, STATE_CHUNK, STATE_ACK
    uint32_t transfer_id;
    uint32_t total_length;
    uint32_t blob_checksum;
    uint32_t offset;
    uint16_t chunk_length;
    uint8_t chunk[kRnetMaxChunk];
    uint32_t received;
    // STATE_PROBE (answered_mask), STATE_PROBE_REPLY (answer), all three
    // probe kinds (word1, word2)
    uint8_t answered_mask;
    uint8_t answer;
    // STATE_PROBE: the host's count of its probes, 0 when the frame has none
    uint32_t probe_serial;
    uint32_t word1;
    uint32_t word2;
    // SIO_MULTI_XFER
    uint8_t value_a;
    uint32_t value_b;
    uint16_t value_c;
    uint16_t value_d;
    // RB_SYNC
    uint8_t subject_slot;
    uint8_t op_flags;
    uint32_t arg1, arg2, arg3, arg4;
    // RB_SEAL_ROWS
    uint8_t seat;
    uint16_t row_count;
    uint32_t episode_id;  // also RB_BASELINE and RB_POST
    uint32_t seal_base_tick;
    uint32_t target_tick;
    uint32_t first_row;
    uint8_t rows[kRnetMaxSealRows][kRnetSealRowBytes];
    // RB_BASELINE; RB_FRAME_COMMIT's digest is state_digest too
    uint32_t load_tick;
    uint32_t state_digest;
    uint32_t ready;
    uint32_t aux_digest;  // also RB_POST
    uint32_t ext_digest;
    // RB_POST
    uint8_t aux_present;
    uint32_t tip_tick;
    uint32_t core_digest;
    // RB_RESOLVED
    uint32_t resolved_tick;
    // MODSET and MODSET_ACK
    uint8_t status;
    uint16_t text_length;
    char modset_text[kRnetModsetText];
    char ack_text[kRnetModsetAckText];
};

uint32_t rnet_proto_checksum(const void* bytes, size_t length);
// The library's public name for the same FNV-1a.
uint32_t rnet_checksum(const void* bytes, size_t length);
int rnet_proto_is_rb_control(int kind);
// Inserts the u16 epoch before the checksum and checksums again: length + 2.
int rnet_proto_tag_rb_epoch(uint8_t* frame, size_t length, size_t capacity, uint16_t epoch);

int rnet_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t player_count, uint8_t delay);
int rnet_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int rnet_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick);
int rnet_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t peer_tip, const rnet_input_frame* entries, int count);
// The INPUT frame with the ack trailer (3..8 values) before its checksum.
int rnet_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t peer_tip, const rnet_input_frame* entries, int count,
                                 const uint32_t* acks, int ack_count);
int rnet_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick);
int rnet_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t hash);
int rnet_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot);
// length_and_checksum: total length in the low half, the blob's FNV-1a high.
int rnet_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t transfer_id, uint64_t length_and_checksum);
int rnet_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const void* data, size_t length);
int rnet_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t received);
// word2_and_mask: word 2 in the low half, the answered mask in bits 32..39.
// A serial other than 0 goes in a tail that older peers read past.
int rnet_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t op_arg, uint32_t word1, uint64_t word2_and_mask,
                                     uint32_t serial);
int rnet_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t word1, uint64_t word2_and_mask);
// reply: word 1 in the low half, word 2 in the high half.
int rnet_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t op_arg, int answer, uint64_t reply);
int rnet_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                       uint8_t slot, uint8_t op, uint8_t op_arg, uint32_t word1, uint32_t word2);
int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t value_a, uint32_t value_b, uint16_t value_c, uint16_t value_d);
// packed: argument 4 in the low half, subject slot in bits 32..39, op in
// 40..47, op flags in 48..55.
int rnet_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t arg1, uint32_t arg2, uint32_t arg3, uint64_t packed);
// seat_and_first_row: seat in the low 8 bits, first row index in the high
// half. Each row is written from an input-history entry without its tick;
// the count is cut to 24.
int rnet_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t episode_id, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint64_t seat_and_first_row, const rnet_ih_entry* rows, int count);
// ready_and_aux: ready flag in the low half, auxiliary digest in the high half.
int rnet_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t episode_id, uint32_t load_tick, uint32_t state_digest,
                                  uint64_t ready_and_aux, uint32_t ext_digest);
// aux_and_flag: auxiliary digest in the low half, presence in bits 32..39.
int rnet_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t episode_id, uint32_t tip_tick, uint32_t core_digest, uint64_t aux_and_flag);
int rnet_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t state_digest);
int rnet_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t resolved_tick);
// Texts are cut to what the decoder takes: 1,023 and 95 characters.
int rnet_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text);
int rnet_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text);

// Checks magic, checksum, kind and every length and count before it fills
// out; the session id is left to the caller to compare.
int rnet_proto_decode(const uint8_t* frame, size_t length, uint32_t expected_magic, rnet_msg* out);

const char* rnet_version_string();
