// What the peer session's files share: the clock, the send path, the delay
// prefix and the handlers the receive dispatch hands datagrams to. Same
// thread as the session.
#pragma once
#include <cstdint>

#include "net/transport/rnet_session.h"

namespace rnet_session_impl {

// Session clock: the hook, else the monotonic clock.
uint64_t now_ms(const rnet_session* s);
// A slot below the player count, at most 7, inside the peer mask.
bool participating(const rnet_session* s, uint32_t slot);
bool ring_holds(const rnet_input_ring* ring, uint32_t tick);

int send_raw(rnet_session* s, const uint8_t* frame, int length);
// What one pump or admission sends leaves together when the call ends: a
// tick's bundle and confirmations are a few dozen datagrams.
class HeldSends {
public:
    explicit HeldSends(rnet_session* s) : t_(&s->transport) { rnet_transport_hold_sends(t_); }
    ~HeldSends() { rnet_transport_flush_sends(t_); }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;

private:
    rnet_transport* t_;
};
void seed_delay_prefix(rnet_session* s);
void pump_recv(rnet_session* s);

void send_input_bundle(rnet_session* s);
void on_input(rnet_session* s, const rnet_msg& m);
void on_input_confirm(rnet_session* s, const rnet_msg& m);

void on_sio_multi_xfer(rnet_session* s, const rnet_msg& m);
void on_modset(rnet_session* s, const rnet_msg& m);
void on_modset_ack(rnet_session* s, const rnet_msg& m);

void emit_delay_sync(rnet_session* s, uint32_t delay, uint32_t effective_tick);
void on_delay_sync(rnet_session* s, const rnet_msg& m);

// Rollback control: the receive path's intake of the six kinds (ops 7 and 8
// of RB_SYNC go to the profiles); emptying every queue and forgetting the
// last-take source, as a hard resync does.
void rb_receive(rnet_session* s, const rnet_msg& m);
void rb_queues_reset(rnet_session* s);

// Capability profiles: the intake of RB_SYNC ops 7 and 8, the pump's
// resend, and whether admission waits on the negotiation.
void profiles_receive(rnet_session* s, const rnet_msg& m);
void profiles_pump(rnet_session* s);
bool profiles_hold_admission(const rnet_session* s);

// State transfer and probes: the handlers, the pump's step, the receivers
// of a host's blob or probe, closing a probe, the stall flag after a finish,
// freeing every buffer at destroy, and the statistics.
void state_on_begin(rnet_session* s, const rnet_msg& m);
void state_on_chunk(rnet_session* s, const rnet_msg& m);
void state_on_ack(rnet_session* s, const rnet_msg& m);
void state_on_probe(rnet_session* s, const rnet_msg& m);
void state_on_probe_reply(rnet_session* s, const rnet_msg& m);
void state_on_probe_done(rnet_session* s, const rnet_msg& m);
void state_drive(rnet_session* s);
void state_probe_pump(rnet_session* s);
void state_pump(rnet_session* s);
uint32_t state_receivers(const rnet_session* s, uint8_t op);
// A transfer is active in either direction.
bool state_transfer_active(const rnet_session* s);
void state_probe_close(rnet_session* s);
void state_restall(rnet_session* s);
void state_release_all(rnet_session* s);
void state_fill_stats(const rnet_session* s, rnet_session_stats* out);

// ICE links: destroys every agent and re-initialises the transport; the
// pump's ICE step (link up when the agents complete, TURN fallback, freeze);
// the TURN fallback rule of a single agent, 1 when it restarted the agent.
void session_ice_reset_transport(rnet_session* s);
void session_ice_pump(rnet_session* s);
int session_ice_turn_fallback(rnet_session* s, uint64_t now);

}  // namespace rnet_session_impl
