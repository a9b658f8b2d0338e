// UDP round-trip probes ("RNETDJ1" PING and PONG text datagrams) measured
// before any session exists. Single-threaded: the lobby client's thread
// owns each probe.
#pragma once
#include <cstdint>

inline constexpr int kRnetRttMaxMs = 60000;

struct rnet_rtt_probe;

// Bound to bind ("host:port", port not 0) or, with null or empty, to any port. 0 or -1.
int rnet_rtt_probe_open(rnet_rtt_probe** out, const char* bind);
void rnet_rtt_probe_close(rnet_rtt_probe** probe);
// Forgets the old peer; empty sets none (0). -1 when the text is unusable.
int rnet_rtt_probe_set_peer(rnet_rtt_probe* probe, const char* peer);
int rnet_rtt_probe_peer_known(const rnet_rtt_probe* probe);
// Sends a PING stamped with the clock; the stamp goes to sent_ms. 0 or -1.
int rnet_rtt_probe_ping_ts(rnet_rtt_probe* probe, uint64_t* sent_ms);
int rnet_rtt_probe_ping(rnet_rtt_probe* probe);
// Answers PINGs and reads PONGs: 1 with an RTT measured (later datagrams
// stay queued), 0 when nothing is left, -1 on a receive error.
int rnet_rtt_probe_pump_ex(rnet_rtt_probe* probe, int* rtt_ms, uint64_t* echoed_ms);
int rnet_rtt_probe_pump(rnet_rtt_probe* probe, int* rtt_ms);
// Blocking one-shot measurement: 1 and the RTT, or 0.
int rnet_rtt_probe_once(const char* peer, int timeout_ms, int* rtt_ms);
