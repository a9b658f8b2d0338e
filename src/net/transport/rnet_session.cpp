// The peer session's record, lifecycle, handshake and receive dispatch. The
// session owns its transport; the dispatch hands state transfer, probes,
// rollback control, SIO records and mod sets to their own files.
#include "net/transport/rnet_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/transport/rnet_session_internal.h"

namespace rnet_session_impl {

namespace {

constexpr uint64_t kGreetIntervalMs = 100;
constexpr uint64_t kKeepAliveMs = 250;
constexpr uint64_t kDelaySyncIntervalMs = 50;
constexpr int kRecvBudget = 64;
constexpr int kRecvBudgetTransfer = 512;
constexpr int kMinAdoptedDelay = 2;
constexpr int kMaxAdoptedDelay = 20;
// Bytes past the epoch tag that a tagged frame must leave in a datagram.
constexpr int kTaggedMax = int(kRnetMaxDatagram) - 2;

// One line per process, whichever session hits it.
bool s_delay_mismatch_printed = false;

bool transfer_running(const rnet_session* s) {
    return s->transfers.outbound_active || s->transfers.inbound_mask != 0;
}

void send_hello(rnet_session* s) {
    uint8_t f[64];
    const int n = rnet_proto_encode_hello(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                          s->local_wire_slot, s->config.player_count, s->committed_delay);
    send_raw(s, f, n);
}

void send_start(rnet_session* s) {
    uint8_t f[64];
    send_raw(s, f, rnet_proto_encode_start(f, sizeof f, s->config.protocol_magic, s->config.session_id, 0));
}

void enter_running(rnet_session* s, uint32_t tick) {
    s->sim_tick = tick;
    s->link_state = RNET_LINK_RUNNING;
    seed_delay_prefix(s);
    send_input_bundle(s);
}

bool every_slot_ready(const rnet_session* s) {
    for (uint32_t k = 0; k < s->config.player_count; ++k)
        if (participating(s, k) && !s->ready[k]) return false;
    return true;
}

void handshake(rnet_session* s, uint64_t now) {
    if (s->link_state == RNET_LINK_GREETING && now - s->last_hello_ms >= kGreetIntervalMs) {
        send_hello(s);
        s->last_hello_ms = now;
    }
    if (s->link_state != RNET_LINK_GREETING && s->link_state != RNET_LINK_PEER_HEARD) return;
    if (now - s->last_ready_ms >= kGreetIntervalMs) {
        uint8_t f[64];
        send_raw(s, f,
                 rnet_proto_encode_ready(f, sizeof f, s->config.protocol_magic, s->config.session_id,
                                         s->local_wire_slot));
        s->last_ready_ms = now;
        if (!s->spectator) s->ready[s->config.local_slot] = 1;
    }
    if (s->host && !s->start_sent && every_slot_ready(s)) {
        send_start(s);
        s->start_sent = 1;
        enter_running(s, 0);
    }
}

void adopt_delay(rnet_session* s, uint8_t delay) {
    s->committed_delay = delay;
    s->config.input_delay = delay;
}

void on_hello(rnet_session* s, const rnet_msg& m) {
    if (m.player_count != s->config.player_count) return;
    if (m.wire_version != kRnetWireVersion) {
        if (s->peer_wire_version == 0) {
            std::fprintf(stderr,
                         "didezo-net: peer slot %u speaks wire version %u, this build %u — not linking "
                         "(update both to the same build)\n",
                         unsigned(m.slot), unsigned(m.wire_version), unsigned(kRnetWireVersion));
            std::fflush(stderr);
            s->peer_wire_version = m.wire_version ? m.wire_version : 255;
        }
        return;
    }
    if (s->link_state == RNET_LINK_GREETING) s->link_state = RNET_LINK_PEER_HEARD;
    if (s->config.local_slot == 0 || m.slot != 0) return;
    if (m.delay < kMinAdoptedDelay || m.delay > kMaxAdoptedDelay || m.delay == s->committed_delay) return;
    if (s->link_state != RNET_LINK_RUNNING) {
        adopt_delay(s, m.delay);
        seed_delay_prefix(s);
    } else if (s->sim_tick == 0) {
        adopt_delay(s, m.delay);
    } else if (!s_delay_mismatch_printed) {
        s_delay_mismatch_printed = true;
        std::fprintf(stderr, "didezo-net: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n",
                     unsigned(s->committed_delay), unsigned(m.delay));
        std::fflush(stderr);
    }
}

void on_ready(rnet_session* s, const rnet_msg& m) {
    if (m.slot < s->config.player_count) s->ready[m.slot] = 1;
    // The guest missed our START: it is still greeting.
    if (s->host && s->start_sent && s->link_state == RNET_LINK_RUNNING && m.slot < kRnetMaxSlots &&
        participating(s, m.slot))
        send_start(s);
}

void on_bye(rnet_session* s, const rnet_msg& m) {
    if (m.slot == s->local_wire_slot) return;
    s->bye_heard = 1;
    if (m.slot < kRnetMaxSlots) s->bye_mask |= 1u << m.slot;
}

// The sending slot, or -1 for kinds that carry none.
int sender_of(const rnet_msg& m) {
    switch (m.kind) {
        case RNET_MSG_START:
            return 0;
        case RNET_MSG_DELAY_SYNC:
            return -1;
        default:
            return m.slot;
    }
}

// With a rollback peer set, state traffic is taken from that slot alone.
void dispatch_state(rnet_session* s, const rnet_msg& m) {
    if (s->rb.peer_slot >= 0 && m.slot != s->rb.peer_slot) return;
    switch (m.kind) {
        case RNET_MSG_STATE_BEGIN:
            state_on_begin(s, m);
            break;
        case RNET_MSG_STATE_CHUNK:
            state_on_chunk(s, m);
            break;
        case RNET_MSG_STATE_ACK:
            state_on_ack(s, m);
            break;
        case RNET_MSG_STATE_PROBE:
            state_on_probe(s, m);
            break;
        case RNET_MSG_STATE_PROBE_REPLY:
            state_on_probe_reply(s, m);
            break;
        default:
            state_on_probe_done(s, m);
            break;
    }
}

void dispatch(rnet_session* s, const rnet_msg& m) {
    switch (m.kind) {
        case RNET_MSG_HELLO:
            on_hello(s, m);
            break;
        case RNET_MSG_READY:
            on_ready(s, m);
            break;
        case RNET_MSG_START:
            if (s->link_state != RNET_LINK_RUNNING) enter_running(s, m.start_tick);
            break;
        case RNET_MSG_INPUT:
            on_input(s, m);
            break;
        case RNET_MSG_INPUT_CONFIRM:
            on_input_confirm(s, m);
            break;
        case RNET_MSG_DELAY_SYNC:
            on_delay_sync(s, m);
            break;
        case RNET_MSG_BYE:
            on_bye(s, m);
            break;
        case RNET_MSG_STATE_BEGIN:
        case RNET_MSG_STATE_CHUNK:
        case RNET_MSG_STATE_ACK:
        case RNET_MSG_STATE_PROBE:
        case RNET_MSG_STATE_PROBE_REPLY:
        case RNET_MSG_STATE_PROBE_DONE:
            dispatch_state(s, m);
            break;
        case RNET_MSG_SIO_MULTI_XFER:
            on_sio_multi_xfer(s, m);
            break;
        case RNET_MSG_MODSET:
            on_modset(s, m);
            break;
        case RNET_MSG_MODSET_ACK:
            on_modset_ack(s, m);
            break;
        default:
            if (rnet_proto_is_rb_control(m.kind)) rb_receive(s, m);
            break;
    }
}

}  // namespace

uint64_t now_ms(const rnet_session* s) {
    return s->hooks.clock ? s->hooks.clock(s->hooks.user) : rnet_os_monotonic_ms();
}

bool participating(const rnet_session* s, uint32_t slot) {
    if (slot >= s->config.player_count || slot >= uint32_t(kRnetMaxSlots)) return false;
    return s->config.peer_mask == 0 || (s->config.peer_mask >> slot & 1u);
}

bool ring_holds(const rnet_input_ring* ring, uint32_t tick) {
    const rnet_input_frame& e = ring->entries[tick % kRnetRingTicks];
    return e.valid && e.tick == tick;
}

int send_raw(rnet_session* s, const uint8_t* frame, int length) {
    if (length <= 0) return -1;
    if (size_t(length) >= kRnetMinFrame && rnet_proto_is_rb_control(frame[4] | frame[5] << 8)) {
        if (length > kTaggedMax) return -1;
        uint8_t tagged[kRnetMaxDatagram];
        std::memcpy(tagged, frame, size_t(length));
        const int n = rnet_proto_tag_rb_epoch(tagged, size_t(length), sizeof tagged, s->rb_epoch);
        if (n < 0) return -1;
        return rnet_transport_send(&s->transport, tagged, size_t(n));
    }
    return rnet_transport_send(&s->transport, frame, size_t(length));
}

void seed_delay_prefix(rnet_session* s) {
    for (uint32_t t = 0; t < s->committed_delay; ++t) {
        if (ring_holds(&s->rings[0], t)) continue;
        rnet_input_frame f{};
        f.tick = t;
        f.valid = 1;
        rnet_ring_store(&s->rings[0], &f);
    }
}

void pump_recv(rnet_session* s) {
    const int budget = transfer_running(s) ? kRecvBudgetTransfer : kRecvBudget;
    uint8_t buf[kRnetMaxDatagram];
    rnet_msg m;
    for (int i = 0; i < budget; ++i) {
        const int n = rnet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        if (rnet_proto_decode(buf, size_t(n), s->config.protocol_magic, &m) != 0) continue;
        if (m.session_id != s->config.session_id) continue;
        rnet_transport_accept_pending_peer(&s->transport);
        const uint64_t now = now_ms(s);
        s->last_heard_ms = now;
        const int from = sender_of(m);
        if (from >= 0 && from < kRnetMaxSlots && from != s->local_wire_slot)
            s->slot_heard_ms[from] = now ? now : 1;
        s->datagrams_received++;
        if (rnet_proto_is_rb_control(m.kind) && m.epoch != s->rb_epoch) continue;
        dispatch(s, m);
    }
}

}  // namespace rnet_session_impl

using namespace rnet_session_impl;

rnet_session* rnet_session_create(const rnet_session_config* config, const rnet_session_hooks* hooks) {
    if (!config || !hooks || !hooks->sample_local || !hooks->publish) return nullptr;
    if (config->player_count < 2 || config->player_count > kRnetMaxSlots) return nullptr;
    if (config->local_slot > config->player_count) return nullptr;
    const bool spectator = config->local_slot >= config->player_count;
    if (spectator && config->wire_slot != 0 && config->wire_slot < config->player_count) return nullptr;
    auto* s = static_cast<rnet_session*>(std::calloc(1, sizeof(rnet_session)));
    if (!s) return nullptr;
    s->config = *config;
    s->hooks = *hooks;
    s->committed_delay = config->input_delay;
    for (uint32_t& c : s->contiguous) c = 0xFFFFFFFFu;
    s->rb.peer_slot = -1;
    s->rb.last_take = -1;
    s->transfers.last_taken = -1;
    s->spectator = spectator ? 1 : 0;
    s->host = !spectator && config->local_slot == 0;
    s->local_wire_slot = config->wire_slot ? config->wire_slot : config->local_slot;
    s->created_ms = rnet_os_monotonic_ms();
    rnet_transport_init(&s->transport);
    for (rnet_input_ring& r : s->rings) rnet_ring_clear(&r);
    s->link_state = RNET_LINK_CONNECTING;
    return s;
}

void rnet_session_destroy(rnet_session* s) {
    if (!s) return;
    session_ice_reset_transport(s);
    rnet_transport_shutdown(&s->transport);
    state_release_all(s);
    std::free(s);
}

void rnet_session_pump(rnet_session* s) {
    if (!s) return;
    const HeldSends held(s);
    // ICE links come up here once their agents complete.
    session_ice_pump(s);
    pump_recv(s);
    const uint64_t now = now_ms(s);
    handshake(s, now);
    state_pump(s);
    if (s->link_state == RNET_LINK_RUNNING && (s->input_send_suppressed || s->transfers.stall) &&
        now - s->last_hello_ms >= kKeepAliveMs) {
        send_hello(s);
        s->last_hello_ms = now;
    }
    send_input_bundle(s);
    profiles_pump(s);
    if (s->link_state == RNET_LINK_RUNNING && s->delay_change.pending &&
        now - s->delay_change.last_sent_ms >= kDelaySyncIntervalMs)
        emit_delay_sync(s, s->delay_change.delay, s->delay_change.effective_tick);
}

int rnet_session_wait_recv(rnet_session* s, int timeout_ms) {
    if (timeout_ms < 0) timeout_ms = 0;
    if (s && rnet_transport_has_buffered(&s->transport)) return 1;
    if (s && s->transport.mode == RNET_TRANSPORT_LAN && rnet_os_socket_valid(s->transport.socket))
        return rnet_os_poll_recv(s->transport.socket, timeout_ms) == 1 ? 1 : 0;
    if (timeout_ms > 0) rnet_os_sleep_micros(uint64_t(timeout_ms) * 1000u);
    return 0;
}
