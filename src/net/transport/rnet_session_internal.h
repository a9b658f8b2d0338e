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
void seed_delay_prefix(rnet_session* s);
void pump_recv(rnet_session* s);

void send_input_bundle(rnet_session* s);
void on_input(rnet_session* s, const rnet_msg& m);
void on_input_confirm(rnet_session* s, const rnet_msg& m);

void emit_delay_sync(rnet_session* s, uint32_t delay, uint32_t effective_tick);
void on_delay_sync(rnet_session* s, const rnet_msg& m);

}  // namespace rnet_session_impl
