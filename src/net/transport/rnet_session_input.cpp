// Direct access to a session's input rings for the rollback side (which does
// not go through lockstep admission), and the small exchanges that ride on
// the session: SIO multi-transfer records, mod sets with their per-slot
// acknowledgements, and the wire-version note.
#include <cstring>

#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr uint32_t kNoAge = 0xFFFFFFFFu;

bool running(const rnet_session* s) { return s->link_state == RNET_LINK_RUNNING; }

// A slot another peer plays: below the player count and not ours.
bool remote_slot(const rnet_session* s, int slot) {
    return slot >= 0 && slot < int(s->config.player_count) && slot != int(s->config.local_slot);
}

int sent(int rc) { return rc < 0 ? -1 : 0; }

}  // namespace

void on_sio_multi_xfer(rnet_session* s, const rnet_msg& m) {
    if (m.slot == s->local_wire_slot) return;
    rnet_session_sio_queue& q = s->sio;
    if (q.count == uint32_t(kRnetSioQueue)) {
        q.read = (q.read + 1) % kRnetSioQueue;
        q.count--;
    }
    rnet_session_sio_record& r = q.records[q.write];
    r.value_a = m.value_a;
    r.value_b = m.value_b;
    r.value_c = m.value_c;
    r.value_d = m.value_d;
    q.write = (q.write + 1) % kRnetSioQueue;
    q.count++;
}

void on_modset(rnet_session* s, const rnet_msg& m) {
    if (m.slot == s->local_wire_slot) return;
    std::memcpy(s->modset.text, m.modset_text, sizeof s->modset.text);
    s->modset.text[sizeof s->modset.text - 1] = '\0';
    s->modset.fresh = 1;
}

void on_modset_ack(rnet_session* s, const rnet_msg& m) {
    if (m.slot >= kRnetMaxSlots || m.slot == s->local_wire_slot) return;
    char* text = s->modset.ack_text[m.slot];
    std::memcpy(text, m.ack_text, kRnetModsetAckText);
    text[kRnetModsetAckText - 1] = '\0';
    s->modset.ack_status[m.slot] = m.status;
    s->modset.ack_pending |= uint8_t(1u << m.slot);
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

bool rnet_session_remote_tip(const rnet_session* s, int slot, uint32_t* tip) {
    if (!s || !remote_slot(s, slot) || !participating(s, uint32_t(slot))) return false;
    if (tip) *tip = rnet_ring_highest_valid(&s->rings[1 + slot]);
    return true;
}

int rnet_session_prepare_local_tip(rnet_session* s, uint32_t sim) {
    if (!s || !running(s) || sim != s->sim_tick) return 0;
    const HeldSends held(s);
    const uint32_t delay = s->committed_delay;
    // A tip past the end of the tick space has nothing to prepare.
    if (sim + delay >= sim) {
        bool sampled = false;
        rnet_input_frame sample{};
        for (uint32_t t = sim;; ++t) {
            if (!ring_holds(&s->rings[0], t)) {
                // One sample per call: in steady state only sim + D is new;
                // after a ring reset every gap takes the same input.
                if (!sampled) {
                    if (s->hooks.sample_local) s->hooks.sample_local(sim, &sample, s->hooks.user);
                    if (sample.length > kRnetInputBytes) sample.length = kRnetInputBytes;
                    sampled = true;
                }
                rnet_input_frame f = sample;
                f.tick = t;
                f.valid = 1;
                rnet_ring_store(&s->rings[0], &f);
            }
            if (t == sim + delay) break;
        }
    }
    send_input_bundle(s);
    return 1;
}

bool rnet_session_peek_input(const rnet_session* s, int slot, uint32_t tick, rnet_input_frame* out) {
    if (!s || slot < 0 || slot >= int(s->config.player_count)) return false;
    const rnet_input_ring& ring = slot == int(s->config.local_slot) ? s->rings[0] : s->rings[1 + slot];
    if (!ring_holds(&ring, tick)) return false;
    if (out) *out = ring.entries[tick % kRnetRingTicks];
    return true;
}

bool rnet_session_peek_remote_input(const rnet_session* s, int slot, uint32_t tick, rnet_input_frame* out) {
    if (!s || !remote_slot(s, slot)) return false;
    if (!participating(s, uint32_t(slot))) {
        // Nobody holds the seat: admission must not wait for it.
        if (out) {
            *out = rnet_input_frame{};
            out->tick = tick;
            out->valid = 1;
        }
        return true;
    }
    const rnet_input_ring& ring = s->rings[1 + slot];
    if (!ring_holds(&ring, tick)) return false;
    if (out) *out = ring.entries[tick % kRnetRingTicks];
    return true;
}

uint32_t rnet_session_remote_arrival_age_ms(const rnet_session* s, int slot, uint32_t tick) {
    if (!s || slot < 0 || slot >= kRnetMaxSlots || slot == int(s->config.local_slot)) return kNoAge;
    const uint32_t idx = tick % kRnetRingTicks;
    const uint64_t at = s->arrival_ms[slot][idx];
    if (at == 0 || s->arrival_tick[slot][idx] != tick) return kNoAge;
    const uint64_t now = now_ms(s);
    if (at >= now) return 0;
    const uint64_t age = now - at;
    return age >= kNoAge ? kNoAge - 1 : uint32_t(age);
}

void rnet_session_set_sim_tick(rnet_session* s, uint32_t tick) {
    if (!s) return;
    s->sim_tick = tick;
    rnet_session_delay_change& d = s->delay_change;
    if (d.pending && int32_t(tick - d.effective_tick) >= 0) {
        s->committed_delay = uint8_t(d.delay);
        s->config.input_delay = uint8_t(d.delay);
        d = {};
    }
}

void rnet_session_clear_remote_inputs(rnet_session* s) {
    if (!s) return;
    for (int k = 0; k < kRnetMaxSlots; ++k) {
        if (k == int(s->config.local_slot)) continue;
        rnet_ring_clear(&s->rings[1 + k]);
        s->contiguous[k] = 0xFFFFFFFFu;
    }
}

int rnet_session_send_sio_multi_xfer(rnet_session* s, uint8_t value_a, uint32_t value_b, uint16_t value_c,
                                     uint16_t value_d) {
    if (!s || s->transport.mode == 0) return -1;
    if (s->link_state != RNET_LINK_PEER_HEARD && s->link_state != RNET_LINK_RUNNING) return -1;
    uint8_t f[64];
    const int n = rnet_proto_encode_sio_multi_xfer(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                                   s->local_wire_slot, value_a, value_b, value_c, value_d);
    if (n < 0) return -1;
    // Twice: a lost record would leave the guest's link cable waiting.
    const int first = send_raw(s, f, n);
    const int second = send_raw(s, f, n);
    return first < 0 && second < 0 ? -1 : 0;
}

int rnet_session_poll_sio_multi_xfer(rnet_session* s, uint8_t* value_a, uint32_t* value_b, uint16_t* value_c,
                                     uint16_t* value_d) {
    if (!s || s->sio.count == 0) return 0;
    rnet_session_sio_queue& q = s->sio;
    const rnet_session_sio_record& r = q.records[q.read];
    if (value_a) *value_a = r.value_a;
    if (value_b) *value_b = r.value_b;
    if (value_c) *value_c = r.value_c;
    if (value_d) *value_d = r.value_d;
    q.read = (q.read + 1) % kRnetSioQueue;
    q.count--;
    return 1;
}

int rnet_session_send_modset(rnet_session* s, const char* text) {
    if (!s || !text || !running(s)) return -1;
    uint8_t f[kRnetMaxDatagram];
    const int n = rnet_proto_encode_modset(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                           s->local_wire_slot, text);
    return n < 0 ? -1 : sent(send_raw(s, f, n));
}

int rnet_session_take_modset(rnet_session* s, char* dst, size_t capacity) {
    if (!s || !dst || capacity == 0 || !s->modset.fresh) return 0;
    s->modset.fresh = 0;
    const size_t n = strnlen(s->modset.text, sizeof s->modset.text);
    if (n >= capacity) return 0;
    std::memcpy(dst, s->modset.text, n + 1);
    return 1;
}

int rnet_session_send_modset_ack(rnet_session* s, uint8_t status, const char* text) {
    if (!s || !running(s)) return -1;
    uint8_t f[256];
    const int n = rnet_proto_encode_modset_ack(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                               s->local_wire_slot, status, text ? text : "");
    return n < 0 ? -1 : sent(send_raw(s, f, n));
}

int rnet_session_take_modset_ack(rnet_session* s, uint8_t* status, char* dst, size_t capacity) {
    if (!s || s->modset.ack_pending == 0) return 0;
    int slot = 0;
    while (!(s->modset.ack_pending >> slot & 1u)) ++slot;
    s->modset.ack_pending &= uint8_t(~(1u << slot));
    s->rb.last_take = slot;
    if (status) *status = s->modset.ack_status[slot];
    if (dst && capacity) {
        const char* text = s->modset.ack_text[slot];
        size_t n = strnlen(text, kRnetModsetAckText);
        if (n > capacity - 1) n = capacity - 1;
        std::memcpy(dst, text, n);
        dst[n] = '\0';
    }
    return 1;
}

int rnet_session_peer_wire_version_mismatch(const rnet_session* s) {
    if (!s || s->peer_wire_version == 0) return 0;
    return s->peer_wire_version == 0xFF ? -1 : s->peer_wire_version;
}
