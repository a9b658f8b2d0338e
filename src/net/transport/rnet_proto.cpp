// Encoders and the decoder of the netplay datagram. Every read from a
// received frame is bounded by the checksum's offset, checked before the
// read: a peer's bytes never steer a read past the frame.
#include "net/transport/rnet_proto.h"

#include <cstring>

namespace {

constexpr size_t kHeader = 10;
constexpr size_t kChecksum = 4;
constexpr size_t kEpochTag = 2;
constexpr size_t kEntryHeader = 6;
constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;

inline uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t fnv1a(const uint8_t* p, size_t n) {
    uint32_t h = kFnvBasis;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

// Zeroes the frame and writes its header; false when the buffer is missing or
// below both the frame's length and the encoder's own minimum.
bool begin(uint8_t* buf, size_t cap, size_t min_cap, size_t length, uint16_t kind, uint32_t magic,
           uint32_t session_id) {
    if (!buf || cap < min_cap || cap < length) return false;
    std::memset(buf, 0, length);
    put32(buf, magic);
    put16(buf + 4, kind);
    put32(buf + 6, session_id);
    return true;
}

int finish(uint8_t* buf, size_t length) {
    put32(buf + length - kChecksum, fnv1a(buf, length - kChecksum));
    return int(length);
}

// A fixed-layout frame of the given payload size, all fields written by fill.
template <typename Fill>
int fixed_frame(uint8_t* buf, size_t cap, size_t min_cap, size_t payload, uint16_t kind, uint32_t magic,
                uint32_t session_id, Fill fill) {
    const size_t length = kHeader + payload + kChecksum;
    if (!begin(buf, cap, min_cap, length, kind, magic, session_id)) return -1;
    fill(buf);
    return finish(buf, length);
}

// Writes the INPUT frame up to its entries' end; 0 when it cannot be built
// within the space given.
size_t input_body(uint8_t* buf, size_t cap, size_t tail, uint32_t magic, uint32_t session_id, uint8_t slot,
                  uint16_t epoch, uint32_t peer_tip, const rnet_input_frame* entries, int count) {
    if (!buf || !entries || count < 1 || count > kRnetMaxInputEntries || cap < 32) return 0;
    size_t length = kHeader + 8;
    for (int i = 0; i < count; ++i) {
        if (entries[i].length > kRnetInputBytes) return 0;
        length += kEntryHeader + entries[i].length;
    }
    if (!begin(buf, cap, 0, length + tail, RNET_MSG_INPUT, magic, session_id)) return 0;
    buf[10] = slot;
    buf[11] = uint8_t(count);
    put16(buf + 12, epoch);
    put32(buf + 14, peer_tip);
    uint8_t* p = buf + 18;
    for (int i = 0; i < count; ++i) {
        put32(p, entries[i].tick);
        put16(p + 4, entries[i].length);
        std::memcpy(p + kEntryHeader, entries[i].payload, entries[i].length);
        p += kEntryHeader + entries[i].length;
    }
    return length;
}

int modset_frame(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint16_t kind, uint8_t slot,
                 uint8_t status, const char* text, size_t max_chars) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > max_chars) n = max_chars;
    const size_t length = kHeader + 4 + n + kChecksum;
    if (!begin(buf, cap, 0, length, kind, magic, session_id)) return -1;
    buf[10] = slot;
    buf[11] = status;
    put16(buf + 12, uint16_t(n));
    if (n) std::memcpy(buf + 14, text, n);
    return finish(buf, length);
}

// ---- Decoding. Each reader is handed the frame and the offset where the
// payload ends (the checksum's); the table has already checked that the
// kind's fixed part fits. A reader reports where its fields end.

using Reader = bool (*)(const uint8_t* f, size_t end, rnet_msg* m, size_t* fields_end);

bool read_hello(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->player_count = f[11];
    m->delay = f[12];
    m->wire_version = f[13];
    *fe = 14;
    return true;
}

bool read_slot_only(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    *fe = 14;
    return true;
}

bool read_start(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->start_tick = get32(f + 10);
    *fe = 14;
    return true;
}

bool read_input(const uint8_t* f, size_t end, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->entry_count = f[11];
    m->epoch = get16(f + 12);
    m->peer_tip = get32(f + 14);
    if (m->entry_count < 1 || m->entry_count > kRnetMaxInputEntries) return false;
    size_t p = 18;
    for (int i = 0; i < m->entry_count; ++i) {
        if (end - p < kEntryHeader) return false;
        rnet_input_frame& e = m->entries[i];
        e.tick = get32(f + p);
        e.length = get16(f + p + 4);
        p += kEntryHeader;
        if (e.length > kRnetInputBytes || end - p < e.length) return false;
        std::memcpy(e.payload, f + p, e.length);
        e.valid = 1;
        p += e.length;
    }
    if (p != end) {
        const uint8_t n = f[p++];
        if (n < 3 || n > kRnetMaxAcks || end - p != size_t(n) * 4) return false;
        m->ack_count = n;
        for (int i = 0; i < n; ++i) m->acks[i] = get32(f + p + 4 * size_t(i));
        p = end;
    }
    *fe = p;
    return true;
}

bool read_delay_sync(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->delay = f[10];
    m->effective_tick = get32(f + 14);
    *fe = 18;
    return true;
}

bool read_input_confirm(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->epoch = get16(f + 11);
    m->tick = get32(f + 14);
    m->hash = get32(f + 18);
    *fe = 22;
    return true;
}

bool read_state_begin(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->op = f[11];
    m->op_arg = f[12];
    m->transfer_id = get32(f + 14);
    m->total_length = get32(f + 18);
    m->blob_checksum = get32(f + 22);
    *fe = 26;
    return true;
}

bool read_state_chunk(const uint8_t* f, size_t end, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->transfer_id = get32(f + 14);
    m->offset = get32(f + 18);
    m->chunk_length = get16(f + 22);
    if (m->chunk_length < 1 || m->chunk_length > kRnetMaxChunk || end - 26 < m->chunk_length) return false;
    std::memcpy(m->chunk, f + 26, m->chunk_length);
    *fe = 26 + size_t(m->chunk_length);
    return true;
}

bool read_state_ack(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->transfer_id = get32(f + 14);
    m->received = get32(f + 18);
    *fe = 22;
    return true;
}

bool read_probe(const uint8_t* f, size_t end, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->op = f[11];
    m->op_arg = f[12];
    if (m->kind == RNET_MSG_STATE_PROBE) m->answered_mask = f[13];
    if (m->kind == RNET_MSG_STATE_PROBE_REPLY) m->answer = f[13];
    m->word1 = get32(f + 14);
    m->word2 = get32(f + 18);
    *fe = 22;
    if (m->kind == RNET_MSG_STATE_PROBE && end >= 26) {
        m->probe_serial = get32(f + 22);
        *fe = 26;
    }
    return true;
}

bool read_sio(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->value_a = f[11];
    m->value_b = get32(f + 12);
    m->value_c = get16(f + 16);
    m->value_d = get16(f + 18);
    *fe = 20;
    return true;
}

bool read_rb_sync(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->subject_slot = f[11];
    m->op = f[12];
    m->op_flags = f[13];
    m->arg1 = get32(f + 14);
    m->arg2 = get32(f + 18);
    m->arg3 = get32(f + 22);
    m->arg4 = get32(f + 26);
    *fe = 30;
    return true;
}

bool read_rb_seal_rows(const uint8_t* f, size_t end, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->seat = f[11];
    m->row_count = get16(f + 12);
    m->episode_id = get32(f + 14);
    m->seal_base_tick = get32(f + 18);
    m->target_tick = get32(f + 22);
    m->first_row = get32(f + 26);
    const size_t rows = size_t(m->row_count) * kRnetSealRowBytes;
    if (m->row_count > kRnetMaxSealRows || end - 30 < rows) return false;
    std::memcpy(m->rows, f + 30, rows);
    *fe = 30 + rows;
    return true;
}

bool read_rb_baseline(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->episode_id = get32(f + 12);
    m->load_tick = get32(f + 16);
    m->state_digest = get32(f + 20);
    m->ready = get32(f + 24);
    m->aux_digest = get32(f + 28);
    m->ext_digest = get32(f + 32);
    *fe = 36;
    return true;
}

bool read_rb_post(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->aux_present = f[11];
    m->episode_id = get32(f + 12);
    m->tip_tick = get32(f + 16);
    m->core_digest = get32(f + 20);
    m->aux_digest = get32(f + 24);
    *fe = 28;
    return true;
}

bool read_rb_frame_commit(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->tick = get32(f + 12);
    m->state_digest = get32(f + 16);
    *fe = 20;
    return true;
}

bool read_rb_resolved(const uint8_t* f, size_t, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->resolved_tick = get32(f + 12);
    *fe = 16;
    return true;
}

bool read_modset(const uint8_t* f, size_t end, rnet_msg* m, size_t* fe) {
    m->slot = f[10];
    m->status = f[11];
    m->text_length = get16(f + 12);
    const bool ack = m->kind == RNET_MSG_MODSET_ACK;
    const size_t cap = ack ? kRnetModsetAckText : kRnetModsetText;
    if (m->text_length >= cap || end - 14 < m->text_length) return false;
    char* text = ack ? m->ack_text : m->modset_text;
    std::memcpy(text, f + 14, m->text_length);
    text[m->text_length] = '\0';
    *fe = 14 + size_t(m->text_length);
    return true;
}

struct KindCodec {
    uint8_t fixed;  // payload bytes every frame of the kind holds; 0: no such kind
    Reader read;
};

constexpr KindCodec kCodecs[] = {
    {0, nullptr},                   // 0
    {4, read_hello},                // HELLO
    {4, read_slot_only},            // READY
    {4, read_start},                // START
    {8, read_input},                // INPUT
    {8, read_delay_sync},           // DELAY_SYNC
    {12, read_input_confirm},       // INPUT_CONFIRM
    {4, read_slot_only},            // BYE
    {16, read_state_begin},         // STATE_BEGIN
    {16, read_state_chunk},         // STATE_CHUNK
    {12, read_state_ack},           // STATE_ACK
    {12, read_probe},               // STATE_PROBE
    {12, read_probe},               // STATE_PROBE_REPLY
    {10, read_sio},                 // SIO_MULTI_XFER
    {12, read_probe},               // STATE_PROBE_DONE
    {0, nullptr},                   // 15
    {0, nullptr},                   // 16
    {0, nullptr},                   // 17
    {0, nullptr},                   // 18
    {0, nullptr},                   // 19
    {20, read_rb_sync},             // RB_SYNC
    {20, read_rb_seal_rows},        // RB_SEAL_ROWS
    {26, read_rb_baseline},         // RB_BASELINE
    {18, read_rb_post},             // RB_POST
    {10, read_rb_frame_commit},     // RB_FRAME_COMMIT
    {6, read_rb_resolved},          // RB_RESOLVED
    {4, read_modset},               // MODSET
    {4, read_modset},               // MODSET_ACK
};
constexpr size_t kKinds = sizeof kCodecs / sizeof kCodecs[0];

}  // namespace

uint32_t rnet_proto_checksum(const void* bytes, size_t length) {
    return bytes ? fnv1a(static_cast<const uint8_t*>(bytes), length) : kFnvBasis;
}

uint32_t rnet_checksum(const void* bytes, size_t length) { return rnet_proto_checksum(bytes, length); }

int rnet_proto_is_rb_control(int kind) { return kind >= RNET_MSG_RB_SYNC && kind <= RNET_MSG_RB_RESOLVED; }

int rnet_proto_tag_rb_epoch(uint8_t* frame, size_t length, size_t capacity, uint16_t epoch) {
    if (!frame || length < kRnetMinFrame || capacity < length + kEpochTag) return -1;
    put16(frame + length - kChecksum, epoch);
    return finish(frame, length + kEpochTag);
}

int rnet_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t player_count, uint8_t delay) {
    return fixed_frame(buf, cap, 20, 4, RNET_MSG_HELLO, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = player_count;
        b[12] = delay;
        b[13] = kRnetWireVersion;
    });
}

int rnet_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
    return fixed_frame(buf, cap, 18, 4, RNET_MSG_READY, magic, session_id, [&](uint8_t* b) { b[10] = slot; });
}

int rnet_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint32_t start_tick) {
    return fixed_frame(buf, cap, 20, 4, RNET_MSG_START, magic, session_id,
                       [&](uint8_t* b) { put32(b + 10, start_tick); });
}

int rnet_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t peer_tip, const rnet_input_frame* entries, int count) {
    const size_t body =
        input_body(buf, cap, kChecksum, magic, session_id, slot, epoch, peer_tip, entries, count);
    return body ? finish(buf, body + kChecksum) : -1;
}

int rnet_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t peer_tip, const rnet_input_frame* entries, int count,
                                 const uint32_t* acks, int ack_count) {
    if (!acks || ack_count < 3 || ack_count > kRnetMaxAcks) return -1;
    const size_t trailer = 1 + 4 * size_t(ack_count);
    const size_t body =
        input_body(buf, cap, trailer + kChecksum, magic, session_id, slot, epoch, peer_tip, entries, count);
    if (!body) return -1;
    buf[body] = uint8_t(ack_count);
    for (int i = 0; i < ack_count; ++i) put32(buf + body + 1 + 4 * size_t(i), acks[i]);
    return finish(buf, body + trailer + kChecksum);
}

int rnet_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t delay,
                                 uint32_t effective_tick) {
    return fixed_frame(buf, cap, 24, 8, RNET_MSG_DELAY_SYNC, magic, session_id, [&](uint8_t* b) {
        b[10] = delay;
        put32(b + 14, effective_tick);
    });
}

int rnet_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t hash) {
    return fixed_frame(buf, cap, 28, 12, RNET_MSG_INPUT_CONFIRM, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        put16(b + 11, epoch);
        put32(b + 14, tick);
        put32(b + 18, hash);
    });
}

int rnet_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot) {
    return fixed_frame(buf, cap, 18, 4, RNET_MSG_BYE, magic, session_id, [&](uint8_t* b) { b[10] = slot; });
}

int rnet_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t transfer_id, uint64_t length_and_checksum) {
    return fixed_frame(buf, cap, 32, 16, RNET_MSG_STATE_BEGIN, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = op;
        b[12] = op_arg;
        put32(b + 14, transfer_id);
        put32(b + 18, uint32_t(length_and_checksum));
        put32(b + 22, uint32_t(length_and_checksum >> 32));
    });
}

int rnet_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t transfer_id, uint32_t offset, const void* data, size_t length) {
    if (!data || length < 1 || length > size_t(kRnetMaxChunk)) return -1;
    return fixed_frame(buf, cap, 0, 16 + length, RNET_MSG_STATE_CHUNK, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        put32(b + 14, transfer_id);
        put32(b + 18, offset);
        put16(b + 22, uint16_t(length));
        std::memcpy(b + 26, data, length);
    });
}

int rnet_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t transfer_id, uint32_t received) {
    return fixed_frame(buf, cap, 26, 12, RNET_MSG_STATE_ACK, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        put32(b + 14, transfer_id);
        put32(b + 18, received);
    });
}

int rnet_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t op_arg, uint32_t word1, uint64_t word2_and_mask,
                                     uint32_t serial) {
    const size_t payload = serial ? 16 : 12;
    return fixed_frame(buf, cap, serial ? 32 : 28, payload, RNET_MSG_STATE_PROBE, magic, session_id,
                       [&](uint8_t* b) {
                           b[10] = slot;
                           b[11] = op;
                           b[12] = op_arg;
                           b[13] = uint8_t(word2_and_mask >> 32);
                           put32(b + 14, word1);
                           put32(b + 18, uint32_t(word2_and_mask));
                           if (serial) put32(b + 22, serial);
                       });
}

int rnet_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t op_arg, uint32_t word1, uint64_t word2_and_mask) {
    return rnet_proto_encode_state_probe_ex(buf, cap, magic, session_id, slot, op, op_arg, word1, word2_and_mask, 0);
}

int rnet_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t op_arg, int answer, uint64_t reply) {
    return fixed_frame(buf, cap, 28, 12, RNET_MSG_STATE_PROBE_REPLY, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = op;
        b[12] = op_arg;
        b[13] = answer ? 1 : 0;
        put32(b + 14, uint32_t(reply));
        put32(b + 18, uint32_t(reply >> 32));
    });
}

int rnet_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id,
                                       uint8_t slot, uint8_t op, uint8_t op_arg, uint32_t word1, uint32_t word2) {
    return fixed_frame(buf, cap, 28, 12, RNET_MSG_STATE_PROBE_DONE, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = op;
        b[12] = op_arg;
        put32(b + 14, word1);
        put32(b + 18, word2);
    });
}

int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t value_a, uint32_t value_b, uint16_t value_c, uint16_t value_d) {
    return fixed_frame(buf, cap, 24, 10, RNET_MSG_SIO_MULTI_XFER, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = value_a;
        put32(b + 12, value_b);
        put16(b + 16, value_c);
        put16(b + 18, value_d);
    });
}

int rnet_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t arg1, uint32_t arg2, uint32_t arg3, uint64_t packed) {
    return fixed_frame(buf, cap, 36, 20, RNET_MSG_RB_SYNC, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = uint8_t(packed >> 32);
        b[12] = uint8_t(packed >> 40);
        b[13] = uint8_t(packed >> 48);
        put32(b + 14, arg1);
        put32(b + 18, arg2);
        put32(b + 22, arg3);
        put32(b + 26, uint32_t(packed));
    });
}

int rnet_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t episode_id, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint64_t seat_and_first_row, const rnet_ih_entry* rows, int count) {
    if (count < 0 || (!rows && count > 0)) return -1;
    if (count > kRnetMaxSealRows) count = kRnetMaxSealRows;
    const size_t n = size_t(count);
    return fixed_frame(buf, cap, 0, 20 + n * kRnetSealRowBytes, RNET_MSG_RB_SEAL_ROWS, magic, session_id,
                       [&](uint8_t* b) {
                           b[10] = slot;
                           b[11] = uint8_t(seat_and_first_row);
                           put16(b + 12, uint16_t(n));
                           put32(b + 14, episode_id);
                           put32(b + 18, seal_base_tick);
                           put32(b + 22, target_tick);
                           put32(b + 26, uint32_t(seat_and_first_row >> 32));
                           uint8_t* r = b + 30;
                           for (size_t i = 0; i < n; ++i, r += kRnetSealRowBytes) {
                               put16(r, rows[i].buttons);
                               r[2] = uint8_t(rows[i].axis0);
                               r[3] = uint8_t(rows[i].axis1);
                               r[4] = rows[i].mode;
                               r[5] = rows[i].predicted;
                               r[6] = rows[i].present;
                               r[7] = rows[i].axis2;
                               r[8] = rows[i].axis3;
                           }
                       });
}

int rnet_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t episode_id, uint32_t load_tick, uint32_t state_digest,
                                  uint64_t ready_and_aux, uint32_t ext_digest) {
    return fixed_frame(buf, cap, 40, 26, RNET_MSG_RB_BASELINE, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        put32(b + 12, episode_id);
        put32(b + 16, load_tick);
        put32(b + 20, state_digest);
        put32(b + 24, uint32_t(ready_and_aux));
        put32(b + 28, uint32_t(ready_and_aux >> 32));
        put32(b + 32, ext_digest);
    });
}

int rnet_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t episode_id, uint32_t tip_tick, uint32_t core_digest, uint64_t aux_and_flag) {
    return fixed_frame(buf, cap, 32, 18, RNET_MSG_RB_POST, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        b[11] = uint8_t(aux_and_flag >> 32) ? 1 : 0;
        put32(b + 12, episode_id);
        put32(b + 16, tip_tick);
        put32(b + 20, core_digest);
        put32(b + 24, uint32_t(aux_and_flag));
    });
}

int rnet_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t state_digest) {
    return fixed_frame(buf, cap, 24, 10, RNET_MSG_RB_FRAME_COMMIT, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        put32(b + 12, tick);
        put32(b + 16, state_digest);
    });
}

int rnet_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t resolved_tick) {
    return fixed_frame(buf, cap, 20, 6, RNET_MSG_RB_RESOLVED, magic, session_id, [&](uint8_t* b) {
        b[10] = slot;
        put32(b + 12, resolved_tick);
    });
}

int rnet_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text) {
    return modset_frame(buf, cap, magic, session_id, RNET_MSG_MODSET, slot, 0, text, kRnetModsetText - 1);
}

int rnet_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t status, const char* text) {
    return modset_frame(buf, cap, magic, session_id, RNET_MSG_MODSET_ACK, slot, status, text,
                        kRnetModsetAckText - 1);
}

int rnet_proto_decode(const uint8_t* frame, size_t length, uint32_t expected_magic, rnet_msg* out) {
    if (!frame || !out || length < kRnetMinFrame) return -1;
    std::memset(out, 0, sizeof *out);
    out->kind = get16(frame + 4);
    out->session_id = get32(frame + 6);
    if (get32(frame) != expected_magic) return -1;
    const size_t end = length - kChecksum;
    if (get32(frame + end) != fnv1a(frame, end)) return -1;
    if (out->kind >= kKinds || !kCodecs[out->kind].read) return -1;
    const KindCodec& codec = kCodecs[out->kind];
    if (end - kHeader < codec.fixed) return -1;
    size_t fields_end = 0;
    if (!codec.read(frame, end, out, &fields_end)) return -1;
    if (rnet_proto_is_rb_control(out->kind)) {
        if (fields_end + kEpochTag == end) out->epoch = get16(frame + fields_end);
        else if (fields_end != end) return -1;
    }
    return 0;
}

const char* rnet_version_string() { return "0.1.0"; }
