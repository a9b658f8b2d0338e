// The host port: binds the UDP port a host plays on and works, without
// blocking, down a ladder (UPnP, NAT-PMP, STUN) to learn and if possible open
// the public endpoint guests reach it on; its socket also answers the
// guests' reachability probes. Single-threaded: the host relay pumps it from
// the lobby client's thread.
#pragma once
#include <cstdint>

inline constexpr uint16_t kRnetHostPortFirst = 7777;
inline constexpr int kRnetHostPortCount = 32;

struct rnet_host_port_report {
    int32_t done;
    char endpoint[64];  // public endpoint to advertise; empty: the lobby server relays
    char method[12];    // "upnp", "nat-pmp", "stun", "env" or empty
    char stage_name[32];
    char message[200];
    uint16_t port;
    uint32_t probes_answered;
};

struct rnet_host_port;

// 0 and a running host port; -1 for a null out or no memory; -2 when no
// port binds. port 0 takes the first free of 7777..7808; stun_server null or
// empty means the built-in server.
int rnet_host_port_open(rnet_host_port** out, uint16_t port, const char* stun_server, int try_router);
// Advances the ladder and answers probes; call every frame.
void rnet_host_port_pump(rnet_host_port* host_port);
// A null host port gives an all-zero report.
void rnet_host_port_status(const rnet_host_port* host_port, rnet_host_port_report* out);
// Frees everything without touching the router; clears the pointer.
void rnet_host_port_release(rnet_host_port** host_port);
// Removes a router mapping made earlier (blocks up to about 600 ms), then releases.
void rnet_host_port_unmap_release(rnet_host_port** host_port);
