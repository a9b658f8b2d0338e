// The ICE round-trip probe: one ICE agent to one room member before any match,
// signalled through the lobby, that measures the round trip over the path
// ICE selects and falls back once to a TURN relay when the link stalls.
// Single-threaded: the lobby client's thread owns it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/links/rnet_ice.h"

struct rnet_ice_rtt;

using rnet_ice_rtt_emit_fn = rnet_ice_emit_fn;

// Creates the agent and starts it (an offerer gathers at once); 0, or -1
// with no probe.
int rnet_ice_rtt_open(rnet_ice_rtt** out, const RNetIceConfig* config, rnet_ice_rtt_emit_fn emit, void* user);
void rnet_ice_rtt_close(rnet_ice_rtt** probe);
int rnet_ice_rtt_push_signal(rnet_ice_rtt* probe, const rnet_ice_signal* signal);
void rnet_ice_rtt_pump(rnet_ice_rtt* probe);
// The agent state 0..5; 0 without a probe.
int rnet_ice_rtt_state(const rnet_ice_rtt* probe);
// The smallest measured round trip in ms, or -1.
int rnet_ice_rtt_ms(const rnet_ice_rtt* probe);
uint32_t rnet_ice_rtt_samples(const rnet_ice_rtt* probe);
// "host", "srflx", "prflx", "relay", "unknown", "failed", "pending", or
// "none" without a probe.
void rnet_ice_rtt_selected_path(const rnet_ice_rtt* probe, char* buf, std::size_t size);
