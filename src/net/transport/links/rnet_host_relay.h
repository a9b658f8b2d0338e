// The host relay: on a room's host it opens the host port and advertises
// its public endpoint to the lobby server ("set_host_endpoint"); on a guest
// it probes the host's advertised endpoint and reports "direct" or "fail"
// ("path_report"). Single-threaded: the lobby client's thread updates it.
#pragma once
#include <cstdint>

#include "net/transport/links/rnet_host_port.h"

// Queues one JSON text message to the lobby server; 0 means accepted.
using rnet_host_relay_send_fn = int (*)(const char* message, void* user);

struct rnet_host_relay_params {
    int32_t enabled;
    int32_t hosting;
    uint16_t port;            // 0: first free of 7777..7808
    const char* probe_target; // guest: the host's advertised host:port
    const char* stun_server;  // host:port, null or empty: the built-in server
    rnet_host_relay_send_fn send;
    void* user;
};

struct rnet_host_relay_report {
    int32_t mode;  // 0 idle, 1 hosting, 2 guest
    rnet_host_port_report host_port;
    char advertised_endpoint[64];
    int32_t probe_running;
    char probe_target[64];
    char path[8];  // "direct", "fail" or empty
    int32_t path_reports;
};

struct rnet_host_relay;
struct rnet_host_probe;

rnet_host_relay* rnet_host_relay_create();
void rnet_host_relay_update(rnet_host_relay* relay, const rnet_host_relay_params* params);
// A null relay gives an all-zero report.
void rnet_host_relay_status(const rnet_host_relay* relay, rnet_host_relay_report* out);
// Match launch: frees the host port (the router mapping stays) and the probe.
void rnet_host_relay_release_port(rnet_host_relay* relay);
// Removes the router mapping, frees port and probe, clears the status.
void rnet_host_relay_leave(rnet_host_relay* relay);
void rnet_host_relay_destroy(rnet_host_relay** relay);
// Guest: forgets a stored verdict so the next update probes at once.
void rnet_host_relay_path_cleared(rnet_host_relay* relay);

// attempts below 1 means 6. 0, or -1 for an unusable target or socket.
int rnet_host_probe_open(rnet_host_probe** out, const char* target, int attempts);
// 1 reachable, 0 still trying, -1 unreachable.
int rnet_host_probe_pump(rnet_host_probe* probe);
void rnet_host_probe_close(rnet_host_probe** probe);
