// The in-memory ICE backend for tests: gathering emits the scripted
// candidate lines, states move only when the test says so, two fakes joined
// by a pipe carry each other's datagrams synchronously, and everything runs
// on the caller's thread.
#pragma once
#include <cstddef>

struct rnet_ice_backend;
struct rnet_ice_fake;

const rnet_ice_backend* rnet_ice_fake_backend();

// The fake under an agent created while the fake backend was installed.
rnet_ice_fake* rnet_ice_fake_of(const struct rnet_ice_agent* agent);
// Candidate lines (each with " typ host|srflx|prflx|relay") every fake created
// afterwards gathers, in order; null or 0 clears. Copied.
void rnet_ice_fake_script_candidates(const char* const* lines, int count);
// Fakes created afterwards refuse to be created (1) or to gather (2); 0 off.
void rnet_ice_fake_set_failure(int mode);
// Moves the state and calls the state callback.
void rnet_ice_fake_set_state(rnet_ice_fake* fake, int state);
// Joins two fakes: a send on one is a datagram received by the other, and
// each one's selected pair is its first gathered candidate and the other's.
void rnet_ice_fake_join(rnet_ice_fake* a, rnet_ice_fake* b);
// A datagram arriving from the network.
void rnet_ice_fake_deliver(rnet_ice_fake* fake, const void* data, std::size_t length);
// What the backend was given.
int rnet_ice_fake_has_stun(const rnet_ice_fake* fake);
int rnet_ice_fake_has_turn(const rnet_ice_fake* fake);
int rnet_ice_fake_gathers(const rnet_ice_fake* fake);
int rnet_ice_fake_remote_descriptions(const rnet_ice_fake* fake);
int rnet_ice_fake_remote_candidates(const rnet_ice_fake* fake);
int rnet_ice_fake_remote_done(const rnet_ice_fake* fake);
// The fake created last (null when it is gone).
rnet_ice_fake* rnet_ice_fake_newest();
// A number each fake gets at creation, counting up (0 for null).
int rnet_ice_fake_serial(const rnet_ice_fake* fake);
// Fakes alive now (each re-creation makes a new one).
int rnet_ice_fake_live_count();
