// State probes: before sending a blob the host asks its receivers whether
// they already hold that state (op, argument, size, digest) and skips the
// transfer when all say yes; with size 0 the same exchange is a plain
// handshake. Probes and the answers that wait for DONE repeat on timers.
#include <cstring>

#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr uint64_t kProbeRepeatMs = 8;
constexpr uint64_t kReplyRepeatMs = 50;

// Ops whose yes closes the answering side at once.
bool closes_on_yes(uint8_t op) { return op == 1 || op == 4; }

void send_probe(rnet_session* s, uint64_t now) {
    rnet_state_probe& p = s->transfers.probe;
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_state_probe_ex(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                              s->local_wire_slot, p.op, p.arg, p.size,
                                              uint64_t(p.digest) | uint64_t(p.replied & 0xFFu) << 32,
                                              s->transfers.probe_serial));
    p.last_send_ms = now ? now : 1;
}

void send_reply(rnet_session* s, int flag) {
    const rnet_state_probe& p = s->transfers.probe;
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_state_probe_reply(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                 s->local_wire_slot, p.op, p.arg, flag,
                                                 uint64_t(p.size) | uint64_t(p.digest) << 32));
}

void send_done(rnet_session* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t digest) {
    uint8_t f[64];
    send_raw(s, f,
             rnet_proto_encode_state_probe_done(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                s->local_wire_slot, op, arg, size, digest));
}

bool same_probe(const rnet_state_probe& p, const rnet_msg& m) {
    return p.op == m.op && p.arg == m.op_arg && p.size == m.word1 && p.digest == m.word2;
}

// Clears the probe but keeps the finished record.
void clear_probe(rnet_session* s) {
    rnet_state_probe& p = s->transfers.probe;
    const rnet_state_probe keep = p;
    p = rnet_state_probe{};
    p.finished = keep.finished;
    p.finished_op = keep.finished_op;
    p.finished_arg = keep.finished_arg;
    p.finished_size = keep.finished_size;
    p.finished_digest = keep.finished_digest;
    s->transfers.probe_active = 0;
}

}  // namespace

void state_probe_close(rnet_session* s) {
    clear_probe(s);
    if (!state_transfer_active(s)) s->transfers.stall = 0;
}

void state_probe_pump(rnet_session* s) {
    rnet_state_probe& p = s->transfers.probe;
    if (!s->transfers.probe_active) return;
    const uint64_t now = now_ms(s);
    if (p.initiator) {
        if ((p.receivers & ~p.replied) != 0 && (p.last_send_ms == 0 || now - p.last_send_ms >= kProbeRepeatMs))
            send_probe(s, now);
    } else if (p.awaiting_done && now - p.last_send_ms >= kReplyRepeatMs) {
        send_reply(s, 1);
        p.last_send_ms = now ? now : 1;
    }
}

void state_on_probe(rnet_session* s, const rnet_msg& m) {
    const uint32_t local = s->config.local_slot;
    if (local == 0 || m.slot == s->local_wire_slot || state_transfer_active(s)) return;
    if (local < 8 && (m.answered_mask >> local & 1u)) return;
    rnet_session_transfers& x = s->transfers;
    // Repeats of a probe outlive its answer; one overtaken by a later probe
    // would undo the step that probe started.
    if (m.probe_serial && x.probe_serial && int32_t(m.probe_serial - x.probe_serial) < 0) return;
    if (m.probe_serial) x.probe_serial = m.probe_serial;
    rnet_state_probe& p = x.probe;
    if (x.probe_active && !p.initiator && !p.reply_pending && same_probe(p, m)) {
        send_reply(s, int(p.reply_flag));
        return;
    }
    clear_probe(s);
    x.probe_active = 1;
    p.reply_pending = 1;
    p.op = m.op;
    p.arg = m.op_arg;
    p.size = m.word1;
    p.digest = m.word2;
    x.stall = p.size != 0 ? 1 : 0;
}

void state_on_probe_reply(rnet_session* s, const rnet_msg& m) {
    rnet_session_transfers& x = s->transfers;
    rnet_state_probe& p = x.probe;
    const uint32_t from = m.slot;
    if (x.probe_active && p.initiator && from < uint32_t(kRnetMaxSlots) && from != s->local_wire_slot &&
        (p.receivers >> from & 1u) && same_probe(p, m)) {
        p.replied |= 1u << from;
        if (m.answer) p.positive |= 1u << from;
        else p.positive &= ~(1u << from);
        return;
    }
    if (p.finished && m.answer && p.finished_op == m.op && p.finished_arg == m.op_arg &&
        p.finished_size == m.word1 && p.finished_digest == m.word2)
        send_done(s, p.finished_op, p.finished_arg, p.finished_size, p.finished_digest);
}

void state_on_probe_done(rnet_session* s, const rnet_msg& m) {
    const rnet_state_probe& p = s->transfers.probe;
    if (!s->transfers.probe_active || p.initiator || !p.awaiting_done || m.slot == s->local_wire_slot) return;
    if (same_probe(p, m)) state_probe_close(s);
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

int rnet_session_state_probe(rnet_session* s, uint8_t op, uint8_t arg, uint32_t size, uint32_t digest) {
    if (!s || s->spectator || s->config.local_slot != 0 || s->link_state != RNET_LINK_RUNNING) return -1;
    rnet_session_transfers& x = s->transfers;
    if (state_transfer_active(s)) return -1;
    if (x.probe_active && x.probe.initiator && (x.probe.receivers & ~x.probe.replied) != 0) return -1;
    if ((op > 4 && op != 6) || size > kRnetStateMaxBytes) return -1;
    const uint32_t receivers = state_receivers(s, op);
    if (receivers == 0) return -1;
    clear_probe(s);
    rnet_state_probe& p = x.probe;
    p = rnet_state_probe{};
    x.probe_serial = x.probe_serial + 1 == 0 ? 1 : x.probe_serial + 1;
    x.probe_active = 1;
    p.initiator = 1;
    p.receivers = receivers;
    p.op = op;
    p.arg = arg;
    p.size = size;
    p.digest = digest;
    x.stall = size != 0 ? 1 : 0;
    const HeldSends held(s);
    send_probe(s, now_ms(s));
    return 0;
}

int rnet_session_state_probe_take_reply(rnet_session* s, int* all_yes) {
    if (!s || !s->transfers.probe_active || !s->transfers.probe.initiator) return 0;
    const rnet_state_probe& p = s->transfers.probe;
    if ((p.replied & p.receivers) != p.receivers) return 0;
    if (all_yes) *all_yes = (p.positive & p.receivers) == p.receivers ? 1 : 0;
    return 1;
}

int rnet_session_state_probe_take_reply_from(rnet_session* s, int slot, int* yes) {
    if (!s || slot < 0 || slot >= kRnetMaxSlots || !s->transfers.probe_active || !s->transfers.probe.initiator)
        return 0;
    const rnet_state_probe& p = s->transfers.probe;
    if (!(p.receivers >> slot & 1u) || !(p.replied >> slot & 1u)) return 0;
    if (yes) *yes = int(p.positive >> slot & 1u);
    return 1;
}

int rnet_session_state_probe_replies(const rnet_session* s, uint32_t* receivers, uint32_t* replied,
                                     uint32_t* positive) {
    if (!s || !s->transfers.probe_active || !s->transfers.probe.initiator) return 0;
    const rnet_state_probe& p = s->transfers.probe;
    if (receivers) *receivers = p.receivers;
    if (replied) *replied = p.replied & p.receivers;
    if (positive) *positive = p.positive & p.receivers;
    return 1;
}

int rnet_session_state_probe_pending(const rnet_session* s, uint8_t* op, uint8_t* arg, uint32_t* size,
                                     uint32_t* digest) {
    if (!s || !s->transfers.probe_active || s->transfers.probe.initiator || !s->transfers.probe.reply_pending)
        return 0;
    const rnet_state_probe& p = s->transfers.probe;
    if (op) *op = p.op;
    if (arg) *arg = p.arg;
    if (size) *size = p.size;
    if (digest) *digest = p.digest;
    return 1;
}

int rnet_session_state_probe_reply(rnet_session* s, int flag) {
    if (!s || !s->transfers.probe_active || s->transfers.probe.initiator || !s->transfers.probe.reply_pending)
        return -1;
    rnet_session_transfers& x = s->transfers;
    rnet_state_probe& p = x.probe;
    const int yes = flag ? 1 : 0;
    const HeldSends held(s);
    send_reply(s, yes);
    p.reply_pending = 0;
    p.reply_flag = uint32_t(yes);
    if (p.size == 0) {
        if (!state_transfer_active(s)) x.stall = 0;
        if (closes_on_yes(p.op)) state_probe_close(s);
    } else if (yes && closes_on_yes(p.op)) {
        state_probe_close(s);
    } else if (yes) {
        p.awaiting_done = 1;
        p.last_send_ms = now_ms(s);
        if (p.last_send_ms == 0) p.last_send_ms = 1;
    }
    return 0;
}

void rnet_session_state_probe_finish(rnet_session* s) {
    if (!s || !s->transfers.probe_active || !s->transfers.probe.initiator) return;
    rnet_state_probe& p = s->transfers.probe;
    if (p.size != 0 && (p.replied & p.receivers) == p.receivers && (p.positive & p.receivers) == p.receivers) {
        const HeldSends held(s);
        send_done(s, p.op, p.arg, p.size, p.digest);
        p.finished = 1;
        p.finished_op = p.op;
        p.finished_arg = p.arg;
        p.finished_size = p.size;
        p.finished_digest = p.digest;
    }
    state_probe_close(s);
}
