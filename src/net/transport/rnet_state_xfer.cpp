// Whole state blobs between peers: STATE_BEGIN announces a blob, STATE_CHUNK
// carries it in pieces of at most 1,120 bytes, STATE_ACK acknowledges what
// arrived without a gap. The sender runs a go-back window with a retransmit
// timer per receiver and, on ICE links, shrinks and regrows window, burst
// and timeout with loss. Also the hard resync and the priming of the delay
// inputs that a finished load uses.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr uint32_t kChunk = uint32_t(kRnetMaxChunk);
constexpr int kOutbound = kRnetMaxSlots;  // last-taken value of the outbound blob
constexpr uint32_t kUpstreamOp = 5;
constexpr uint32_t kUpstreamBit = 0x40000000u;
constexpr uint64_t kBaseTimeoutIceMs = 80;
constexpr uint64_t kBaseTimeoutLanMs = 40;
constexpr uint32_t kMaxTimeoutMs = 180;
constexpr uint32_t kWindowMax = 262144;
constexpr uint32_t kWindowIceMin = 32768;
constexpr uint32_t kWindowStep = 8192;
constexpr uint32_t kBurstLan = 128;
constexpr uint32_t kBurstIceMin = 16;
constexpr uint32_t kBurstIceMax = 64;
constexpr uint64_t kLanAckGapMs = 3;
constexpr uint64_t kDupAckGapMs = 20;
constexpr uint64_t kLogGapMs = 500;
constexpr int kExtraPasses = 3;

bool ice_link(const rnet_session* s) {
    return s->transport.mode == RNET_TRANSPORT_ICE || s->transport.mode == RNET_TRANSPORT_ICE_HUB;
}

uint64_t stamp(uint64_t now) { return now ? now : 1; }

void send_begin(rnet_session* s, uint64_t now) {
    const rnet_state_outbound& o = s->transfers.out;
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_state_begin(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                           s->local_wire_slot, o.op, o.arg, o.id,
                                           uint64_t(o.size) | uint64_t(o.checksum) << 32));
    s->transfers.out.last_begin_ms = stamp(now);
}

void send_ack(rnet_session* s, uint32_t id, uint32_t received) {
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_state_ack(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                         s->local_wire_slot, id, received));
}

void send_chunk(rnet_session* s, uint32_t offset, uint32_t length) {
    const rnet_state_outbound& o = s->transfers.out;
    uint8_t f[kRnetMaxDatagram];
    send_raw(s, f,
             rnet_proto_encode_state_chunk(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                           s->local_wire_slot, o.id, offset, o.blob + offset, length));
}

void init_window(rnet_session* s) {
    rnet_session_transfers& x = s->transfers;
    if (ice_link(s)) {
        x.out.window_bytes = std::clamp(x.learned_window, kWindowIceMin, kWindowMax);
        x.out.burst_chunks = std::clamp(x.learned_burst, kBurstIceMin, kBurstIceMax);
        x.out.timeout_ms = uint32_t(kBaseTimeoutIceMs);
    } else {
        x.out.window_bytes = kWindowMax;
        x.out.burst_chunks = kBurstLan;
        x.out.timeout_ms = uint32_t(kBaseTimeoutLanMs);
    }
}

uint32_t slowest_acked(const rnet_state_outbound& o) {
    uint32_t slowest = o.size;
    for (int k = 0; k < kRnetMaxSlots; ++k)
        if (o.receivers >> k & 1u) slowest = std::min(slowest, o.acked[k]);
    return slowest;
}

int receivers_done(const rnet_state_outbound& o) {
    int done = 0;
    for (int k = 0; k < kRnetMaxSlots; ++k)
        if ((o.receivers >> k & 1u) && o.acked[k] >= o.size) done++;
    return done;
}

void check_outbound_complete(rnet_session* s) {
    rnet_session_transfers& x = s->transfers;
    if (!x.outbound_active || x.out.complete) return;
    if (slowest_acked(x.out) < x.out.size) return;
    x.out.complete = 1;
    if (ice_link(s)) {
        x.learned_window = std::max(x.learned_window, x.out.window_bytes);
        x.learned_burst = std::max(x.learned_burst, x.out.burst_chunks);
    }
}

void release_outbound(rnet_session* s) {
    rnet_session_transfers& x = s->transfers;
    std::free(x.out.blob);
    x.out = rnet_state_outbound{};
    x.outbound_active = 0;
    if (x.last_taken == kOutbound) x.last_taken = -1;
}

void release_inbound(rnet_session* s, int k) {
    rnet_session_transfers& x = s->transfers;
    rnet_state_inbound& in = x.in[k];
    // A finished blob is answered, not received again, when its BEGIN repeats.
    if ((x.inbound_mask >> k & 1u) && in.complete) x.records[k].completed = 1;
    std::free(in.buffer);
    in = rnet_state_inbound{};
    x.inbound_mask &= ~(1u << k);
    if (x.last_taken == k) x.last_taken = -1;
}

void ack_inbound(rnet_session* s, rnet_state_inbound& in, uint32_t received, uint64_t now) {
    send_ack(s, in.id, received);
    in.acked_sent = received;
    in.last_ack_ms = stamp(now);
}

bool map_has(const rnet_state_inbound& in, uint32_t chunk) { return in.chunk_map[chunk >> 3] >> (chunk & 7) & 1u; }

void check_inbound_complete(rnet_session* s, int k) {
    rnet_state_inbound& in = s->transfers.in[k];
    if (in.complete || in.contiguous < in.size) return;
    const uint64_t now = now_ms(s);
    if (rnet_proto_checksum(in.buffer, in.size) == in.checksum) {
        in.complete = 1;
        ack_inbound(s, in, in.size, now);
        return;
    }
    // Not the announced blob: everything is received again from the start.
    in.contiguous = 0;
    std::memset(in.chunk_map, 0, sizeof in.chunk_map);
    ack_inbound(s, in, 0, now);
}

void print_progress(rnet_session* s, uint32_t slowest, uint64_t now) {
    rnet_state_outbound& o = s->transfers.out;
    const uint64_t elapsed = now > o.start_ms ? now - o.start_ms : 0;
    const uint32_t rate = elapsed ? uint32_t(uint64_t(slowest) * 1000u / elapsed / 1024u) : 0;
    int receivers = 0;
    for (int k = 0; k < kRnetMaxSlots; ++k) receivers += int(o.receivers >> k & 1u);
    char extra[64] = "";
    if (receivers > 1)
        std::snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", receivers_done(o), receivers,
                      unsigned(o.receivers));
    std::fprintf(stderr, "rnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n",
                 unsigned(o.id), unsigned(o.op), unsigned(slowest), unsigned(o.size), unsigned(rate),
                 unsigned(o.window_bytes), unsigned(o.burst_chunks), unsigned(o.timeout_ms),
                 ice_link(s) ? " (ice)" : "", extra);
    std::fflush(stderr);
    o.logged = 1;
    o.last_logged_acked = slowest;
    o.last_log_ms = now;
}

// Receivers of a blob the host sends: the rollback peer alone when one is
// set, else every participating slot but the local one.
uint32_t host_receivers(const rnet_session* s) {
    const int rb = s->rb.peer_slot;
    if (rb >= 0) {
        if (uint32_t(rb) != s->config.local_slot && participating(s, uint32_t(rb))) return 1u << rb;
        return 0;
    }
    uint32_t mask = 0;
    for (uint32_t k = 0; k < s->config.player_count; ++k)
        if (k != s->config.local_slot && participating(s, k)) mask |= 1u << k;
    return mask;
}

void clear_input_exchange(rnet_session* s) {
    for (rnet_input_ring& r : s->rings) rnet_ring_clear(&r);
    for (uint32_t& c : s->contiguous) c = 0xFFFFFFFFu;
    std::memset(s->acked_by, 0, sizeof s->acked_by);
    std::memset(s->ack_seen, 0, sizeof s->ack_seen);
    s->peer_acked_tick = 0;
    s->confirms = rnet_session_confirms{};
    s->desync = rnet_session_desync{};
    std::memset(s->arrival_ms, 0, sizeof s->arrival_ms);
    std::memset(s->arrival_tick, 0, sizeof s->arrival_tick);
    s->bundle_sent = 0;
    s->last_bundle_end = 0;
    s->last_bundle_ms = 0;
}

}  // namespace

bool state_transfer_active(const rnet_session* s) {
    return s->transfers.outbound_active || s->transfers.inbound_mask != 0;
}

uint32_t state_receivers(const rnet_session* s, uint8_t op) {
    if (op == kUpstreamOp) return participating(s, 0) ? 1u : 0u;
    return host_receivers(s);
}

void state_restall(rnet_session* s) {
    rnet_session_transfers& x = s->transfers;
    x.stall = state_transfer_active(s) ? 1 : x.probe_active;
}

void state_release_all(rnet_session* s) {
    release_outbound(s);
    for (int k = 0; k < kRnetMaxSlots; ++k) release_inbound(s, k);
}

void state_drive(rnet_session* s) {
    rnet_session_transfers& x = s->transfers;
    rnet_state_outbound& o = x.out;
    if (!x.outbound_active || o.complete || !o.blob) return;
    const uint64_t now = now_ms(s);
    const bool ice = ice_link(s);
    const uint64_t base = ice ? kBaseTimeoutIceMs : kBaseTimeoutLanMs;
    if (o.window_bytes == 0 || o.burst_chunks == 0) init_window(s);
    const uint64_t timeout = o.timeout_ms ? o.timeout_ms : base;

    bool unheard = false;
    for (int k = 0; k < kRnetMaxSlots; ++k)
        if ((o.receivers >> k & 1u) && o.acked[k] == 0) unheard = true;
    if (unheard && (o.last_begin_ms == 0 || now - o.last_begin_ms >= base)) send_begin(s, now);

    const uint32_t slowest = slowest_acked(o);
    if (slowest < o.size) {
        bool loss = false;
        for (int k = 0; k < kRnetMaxSlots; ++k) {
            if (!(o.receivers >> k & 1u) || o.acked[k] >= o.size) continue;
            const uint64_t since = o.progress_ms[k] ? o.progress_ms[k] : o.start_ms;
            if (now < since || now - since < timeout) continue;
            const bool ahead = o.cursor > o.acked[k];
            if (ahead) o.cursor = o.acked[k];
            o.progress_ms[k] = stamp(now);
            if (o.acked[k] == slowest || ahead) loss = true;
        }
        if (loss && ice) {
            o.window_bytes = o.window_bytes < 2 * kWindowStep ? kWindowStep : o.window_bytes / 2;
            o.burst_chunks = o.burst_chunks < 8 ? 4 : o.burst_chunks / 2;
            o.timeout_ms = std::min(o.timeout_ms + 20, kMaxTimeoutMs);
            x.learned_window = std::min(x.learned_window, o.window_bytes);
            x.learned_burst = std::min(x.learned_burst, o.burst_chunks);
        }
        o.cursor = std::max(o.cursor, slowest);
        const uint32_t limit = uint32_t(std::min<uint64_t>(uint64_t(slowest) + o.window_bytes, o.size));
        for (uint32_t sent = 0; o.cursor < limit && sent < o.burst_chunks; ++sent) {
            const uint32_t length = std::min(o.size - o.cursor, kChunk);
            send_chunk(s, o.cursor, length);
            o.cursor += length;
        }
        o.last_drive_ms = stamp(now);
        // A line per second or so at most: a line per acknowledgement would
        // flood the log during a large transfer.
        const bool changed = slowest != o.last_logged_acked;
        if (!o.logged || (changed && now - o.last_log_ms >= kLogGapMs)) print_progress(s, slowest, now);
    }
    check_outbound_complete(s);
    if (o.complete && o.last_logged_acked != o.size) print_progress(s, o.size, now);
}

void state_on_ack(rnet_session* s, const rnet_msg& m) {
    rnet_session_transfers& x = s->transfers;
    rnet_state_outbound& o = x.out;
    if (!x.outbound_active || m.transfer_id != o.id || m.slot >= kRnetMaxSlots || !(o.receivers >> m.slot & 1u))
        return;
    const uint32_t value = std::min(m.received, o.size);
    if (value <= o.acked[m.slot]) return;
    const uint32_t before = slowest_acked(o);
    o.acked[m.slot] = value;
    o.progress_ms[m.slot] = stamp(now_ms(s));
    o.last_drive_ms = 0;
    if (slowest_acked(o) > before && ice_link(s)) {
        o.window_bytes = std::min(o.window_bytes + kWindowStep, kWindowMax);
        o.burst_chunks = std::min(o.burst_chunks + 2, kBurstIceMax);
        if (o.timeout_ms > kBaseTimeoutLanMs) o.timeout_ms = std::max<uint32_t>(o.timeout_ms - 5, 40);
    }
    check_outbound_complete(s);
    if (o.complete && o.last_logged_acked != o.size) print_progress(s, o.size, now_ms(s));
}

void state_on_begin(rnet_session* s, const rnet_msg& m) {
    rnet_session_transfers& x = s->transfers;
    const uint32_t from = m.slot;
    if (from == s->local_wire_slot || from >= uint32_t(kRnetMaxSlots)) return;
    if (m.op == kUpstreamOp) {
        if (from == 0 || s->config.local_slot != 0) return;
    } else if (s->config.local_slot == 0) {
        return;
    }
    if (m.total_length == 0 || m.total_length > kRnetStateMaxBytes || m.transfer_id == 0) return;

    rnet_state_record& rec = x.records[from];
    if (rec.id != 0) {
        const uint32_t mask = (m.transfer_id & rec.id & kUpstreamBit) ? 0xFFFFFFu : 0x3FFFFFFFu;
        const uint32_t distance = (m.transfer_id - rec.id) & mask;
        if (m.transfer_id == rec.id) {
            if (rec.size != m.total_length || rec.checksum != m.blob_checksum || rec.op != m.op ||
                rec.arg != m.op_arg)
                return;
            const rnet_state_inbound& in = x.in[from];
            if (rec.completed) send_ack(s, rec.id, rec.size);
            else if ((x.inbound_mask >> from & 1u) && in.id == rec.id) send_ack(s, rec.id, in.contiguous);
            return;
        }
        if (distance == 0 || distance > mask / 2) return;
    }

    rnet_state_probe& p = x.probe;
    if (x.probe_active && (!p.initiator || p.receivers == 1u << from)) state_probe_close(s);
    if (x.outbound_active && x.out.receivers == 1u << from) release_outbound(s);

    release_inbound(s, int(from));
    rnet_state_inbound& in = x.in[from];
    in.buffer = static_cast<uint8_t*>(std::calloc(m.total_length, 1));
    if (!in.buffer) {
        state_restall(s);
        return;
    }
    x.inbound_mask |= 1u << from;
    x.stall = 1;
    in.op = m.op;
    in.arg = m.op_arg;
    in.id = m.transfer_id;
    in.size = m.total_length;
    in.checksum = m.blob_checksum;
    in.start_ms = now_ms(s);
    rec = rnet_state_record{m.transfer_id, m.total_length, m.blob_checksum, m.op, m.op_arg, 0, 0};
    ack_inbound(s, in, 0, in.start_ms);
}

void state_on_chunk(rnet_session* s, const rnet_msg& m) {
    rnet_session_transfers& x = s->transfers;
    const uint32_t from = m.slot;
    if (from >= uint32_t(kRnetMaxSlots) || from == s->local_wire_slot) return;
    rnet_state_inbound& in = x.in[from];
    const uint64_t now = now_ms(s);
    if ((x.inbound_mask >> from & 1u) && in.buffer && in.id == m.transfer_id && !in.complete) {
        // Every sender cuts the blob at multiples of the chunk size; anything
        // else would mark a chunk it did not fill.
        const uint64_t offset = m.offset;
        if (offset >= in.size || offset % kChunk != 0) return;
        if (m.chunk_length != std::min<uint64_t>(kChunk, in.size - offset)) return;
        std::memcpy(in.buffer + offset, m.chunk, m.chunk_length);
        const uint32_t index = uint32_t(offset / kChunk);
        in.chunk_map[index >> 3] |= uint8_t(1u << (index & 7));
        while (in.contiguous < in.size && map_has(in, in.contiguous / kChunk))
            in.contiguous = uint32_t(std::min<uint64_t>(uint64_t(in.contiguous) + kChunk, in.size));
        if (ice_link(s) || now - in.last_ack_ms > kLanAckGapMs || in.contiguous >= in.size)
            ack_inbound(s, in, in.contiguous, now);
        check_inbound_complete(s, int(from));
        return;
    }
    const bool held = (x.inbound_mask >> from & 1u) && in.id == m.transfer_id && in.complete;
    rnet_state_record& rec = x.records[from];
    if ((held || (rec.id == m.transfer_id && rec.completed)) &&
        (rec.last_dup_ack_ms == 0 || now - rec.last_dup_ack_ms >= kDupAckGapMs)) {
        send_ack(s, m.transfer_id, rec.size);
        rec.last_dup_ack_ms = stamp(now);
    }
}

namespace {

// Thinned LAN acknowledgements leave the last chunks of a burst unacknowledged
// once the sender's window is spent; they go out here after the same gap, so
// that the sender does not wait for its retransmit timer.
void ack_trailing(rnet_session* s) {
    rnet_session_transfers& x = s->transfers;
    const uint64_t now = now_ms(s);
    for (int k = 0; k < kRnetMaxSlots; ++k) {
        rnet_state_inbound& in = x.in[k];
        if ((x.inbound_mask >> k & 1u) && !in.complete && in.contiguous > in.acked_sent &&
            now - in.last_ack_ms > kLanAckGapMs)
            ack_inbound(s, in, in.contiguous, now);
    }
}

}  // namespace

void state_pump(rnet_session* s) {
    if (s->transfers.probe_active) state_probe_pump(s);
    if (!state_transfer_active(s)) return;
    ack_trailing(s);
    state_drive(s);
    auto unfinished = [s] {
        const rnet_session_transfers& x = s->transfers;
        if (x.outbound_active && !x.out.complete) return true;
        for (int k = 0; k < kRnetMaxSlots; ++k)
            if ((x.inbound_mask >> k & 1u) && !x.in[k].complete) return true;
        return false;
    };
    for (int i = 0; i < kExtraPasses && unfinished(); ++i) {
        pump_recv(s);
        state_drive(s);
    }
    if (unfinished()) pump_recv(s);
}

void state_fill_stats(const rnet_session* s, rnet_session_stats* out) {
    const rnet_session_transfers& x = s->transfers;
    out->transfer_active = state_transfer_active(s) || x.probe_active ? 1 : 0;
    out->inbound_flags = x.inbound_mask;
    if (x.outbound_active) {
        out->transfer_op = x.out.op;
        out->transfer_direction = 1;
        out->transfer_size = x.out.size;
        out->transfer_done = int32_t(slowest_acked(x.out));
        out->receivers = int32_t(x.out.receivers);
        out->receivers_done = receivers_done(x.out);
    } else if (x.inbound_mask) {
        const int k = __builtin_ctz(x.inbound_mask);
        out->transfer_op = x.in[k].op;
        out->transfer_size = x.in[k].size;
        out->transfer_done = int32_t(x.in[k].contiguous);
    } else if (x.probe_active) {
        out->transfer_op = x.probe.op;
    }
    if (x.probe_active && x.probe.initiator) {
        out->probe_receivers = int32_t(x.probe.receivers);
        out->probe_answered = x.probe.replied & x.probe.receivers;
    }
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

int rnet_session_state_begin(rnet_session* s, uint8_t op, uint8_t arg, const void* bytes, uint32_t size) {
    if (!s || !bytes || size == 0 || size > kRnetStateMaxBytes) return -1;
    if (s->link_state != RNET_LINK_RUNNING || state_transfer_active(s) || s->spectator) return -1;
    const uint32_t local = s->config.local_slot;
    if (op == kUpstreamOp ? local == 0 : (local != 0 || (op > 4 && op != 6))) return -1;
    const uint32_t receivers = state_receivers(s, op);
    if (receivers == 0) return -1;

    rnet_session_transfers& x = s->transfers;
    if (x.probe_active) state_probe_close(s);
    release_outbound(s);
    auto* blob = static_cast<uint8_t*>(std::malloc(size));
    if (!blob) {
        state_restall(s);
        return -1;
    }
    std::memcpy(blob, bytes, size);

    x.id_counter = x.id_counter + 1 == 0 ? 1 : x.id_counter + 1;
    uint32_t id = x.id_counter;
    if (op == kUpstreamOp) id = kUpstreamBit | ((local - 1) & 0x3Fu) << 24 | (x.id_counter & 0xFFFFFFu);

    const uint64_t now = now_ms(s);
    rnet_state_outbound& o = x.out;
    x.outbound_active = 1;
    x.stall = 1;
    o.op = op;
    o.arg = arg;
    o.id = id;
    o.blob = blob;
    o.receivers = receivers;
    o.size = size;
    o.checksum = rnet_proto_checksum(blob, size);
    o.cursor = 0;
    o.start_ms = now;
    init_window(s);
    const HeldSends held(s);
    send_begin(s, now);
    state_drive(s);
    return 0;
}

int rnet_session_state_busy(const rnet_session* s) {
    if (!s) return 0;
    const rnet_session_transfers& x = s->transfers;
    const rnet_state_probe& p = x.probe;
    if (x.probe_active) {
        if (p.initiator && (p.receivers & ~p.replied) != 0) return 1;
        if (!p.initiator && (p.reply_pending || p.awaiting_done)) return 1;
    }
    if (x.outbound_active && !x.out.complete) return 1;
    for (int k = 0; k < kRnetMaxSlots; ++k)
        if ((x.inbound_mask >> k & 1u) && !x.in[k].complete) return 1;
    return 0;
}

int rnet_session_state_take_ready_from(rnet_session* s, int* slot, uint8_t* op, uint8_t* arg, const uint8_t** bytes,
                                       uint32_t* size) {
    if (!s) return 0;
    rnet_session_transfers& x = s->transfers;
    auto lend = [&](int which, int from, uint8_t o, uint8_t a, const uint8_t* b, uint32_t n) {
        if (slot) *slot = from;
        if (op) *op = o;
        if (arg) *arg = a;
        if (bytes) *bytes = b;
        if (size) *size = n;
        x.last_taken = which;
        return 1;
    };
    if (x.outbound_active && x.out.complete)
        return lend(kOutbound, int(s->config.local_slot), x.out.op, x.out.arg, x.out.blob, x.out.size);
    for (int k = 0; k < kRnetMaxSlots; ++k) {
        const rnet_state_inbound& in = x.in[k];
        if ((x.inbound_mask >> k & 1u) && in.complete) return lend(k, k, in.op, in.arg, in.buffer, in.size);
    }
    return 0;
}

int rnet_session_state_take_ready(rnet_session* s, uint8_t* op, uint8_t* arg, const uint8_t** bytes, uint32_t* size) {
    return rnet_session_state_take_ready_from(s, nullptr, op, arg, bytes, size);
}

void rnet_session_state_finish(rnet_session* s, int resync) {
    if (!s) return;
    rnet_session_transfers& x = s->transfers;
    const int taken = x.last_taken;
    if (taken == kOutbound && x.outbound_active) {
        release_outbound(s);
    } else if (taken >= 0 && taken < kRnetMaxSlots && (x.inbound_mask >> taken & 1u)) {
        release_inbound(s, taken);
    } else if (x.outbound_active && x.out.complete) {
        release_outbound(s);
    } else {
        int done = -1;
        for (int k = 0; k < kRnetMaxSlots && done < 0; ++k)
            if ((x.inbound_mask >> k & 1u) && x.in[k].complete) done = k;
        if (done >= 0) release_inbound(s, done);
        else state_release_all(s);
    }
    x.last_taken = -1;
    state_restall(s);
    if (resync) rnet_session_hard_resync(s);
}

void rnet_session_state_finish_from(rnet_session* s, int slot, int resync) {
    if (!s || slot < -1 || slot >= kRnetMaxSlots) return;
    if (slot == -1) state_release_all(s);
    else if (!s->spectator && uint32_t(slot) == s->config.local_slot) release_outbound(s);
    else release_inbound(s, slot);
    state_restall(s);
    if (resync) rnet_session_hard_resync(s);
}

int rnet_session_state_drop_peer(rnet_session* s, int slot) {
    if (!s || slot < 0 || slot >= kRnetMaxSlots) return 0;
    rnet_session_transfers& x = s->transfers;
    const uint32_t bit = 1u << slot;
    bool found = false;
    if (x.outbound_active && (x.out.receivers & bit)) {
        x.out.receivers &= ~bit;
        found = true;
        check_outbound_complete(s);
    }
    if (x.probe_active && (x.probe.receivers & bit)) {
        x.probe.receivers &= ~bit;
        found = true;
    }
    return found ? 1 : 0;
}

int rnet_session_state_progress(const rnet_session* s, int slot, uint32_t* acked, uint32_t* size) {
    if (!s || slot < 0 || slot >= kRnetMaxSlots) return 0;
    const rnet_session_transfers& x = s->transfers;
    if (!x.outbound_active || !(x.out.receivers >> slot & 1u)) return 0;
    if (acked) *acked = x.out.acked[slot];
    if (size) *size = x.out.size;
    return 1;
}

uint32_t rnet_session_state_pending_receivers(const rnet_session* s) {
    if (!s || !s->transfers.outbound_active) return 0;
    const rnet_state_outbound& o = s->transfers.out;
    uint32_t mask = 0;
    for (int k = 0; k < kRnetMaxSlots; ++k)
        if ((o.receivers >> k & 1u) && o.acked[k] < o.size) mask |= 1u << k;
    return mask;
}

uint32_t rnet_session_state_inbound_mask(const rnet_session* s) { return s ? s->transfers.inbound_mask : 0; }

void rnet_session_hard_resync(rnet_session* s) {
    if (!s) return;
    clear_input_exchange(s);
    s->sim_tick = 0;
    s->delay_change = rnet_session_delay_change{};
    rb_queues_reset(s);
    s->rb_epoch = uint16_t(s->rb_epoch + 1);
    s->input_send_suppressed = 1;
}

void rnet_session_set_input_send_suppress(rnet_session* s, int flag) {
    if (s) s->input_send_suppressed = flag ? 1 : 0;
}

int rnet_session_prime_delay_inputs(rnet_session* s, const uint8_t* bytes, int length) {
    if (!s || !bytes || length < 1 || length > int(kRnetInputBytes)) return -1;
    if (s->link_state != RNET_LINK_RUNNING) return -1;
    for (uint32_t i = 0; i < s->committed_delay; ++i) {
        rnet_input_frame f{};
        f.tick = s->sim_tick + i;
        f.length = uint16_t(length);
        std::memcpy(f.payload, bytes, size_t(length));
        f.valid = 1;
        rnet_ring_store(&s->rings[0], &f);
    }
    s->bundle_sent = 0;
    s->last_bundle_end = 0;
    s->last_bundle_ms = 0;
    s->input_send_suppressed = 0;
    const HeldSends held(s);
    const int32_t stall = s->transfers.stall;
    s->transfers.stall = 0;
    send_input_bundle(s);
    s->transfers.stall = stall;
    return 0;
}
