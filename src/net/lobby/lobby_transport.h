// The transport components the lobby's waiting room runs on (host relay, host
// ICE hub, round-trip probes, ICE round-trip probe, LAN beacons, STUN, local
// addresses), reached through one table so that tests can put a recording
// fake in their place. Main thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/transport/links/rnet_host_relay.h"
#include "net/transport/links/rnet_lan_beacon.h"
#include "net/transport/links/rnet_rtt_probe.h"
#include "net/transport/links/rnet_stun.h"
#include "net/transport/rnet_host_ice.h"
#include "net/transport/rnet_ice_rtt.h"
#include "net/transport/rnet_os.h"

struct PsxLobbyTransport {
    rnet_host_relay* (*host_relay_create)();
    void (*host_relay_update)(rnet_host_relay* relay, const rnet_host_relay_params* params);
    void (*host_relay_status)(const rnet_host_relay* relay, rnet_host_relay_report* out);
    void (*host_relay_release_port)(rnet_host_relay* relay);
    void (*host_relay_leave)(rnet_host_relay* relay);
    void (*host_relay_destroy)(rnet_host_relay** relay);

    rnet_host_ice* (*host_ice_create)();
    void (*host_ice_update)(rnet_host_ice* hub, const rnet_host_ice_params* params);
    void (*host_ice_destroy)(rnet_host_ice** hub);
    void (*host_ice_destroy_agent)(rnet_ice_agent* agent);
    int (*host_ice_push_signal)(rnet_host_ice* hub, const char* player_id, int slot, int type, int flag,
                                const char* text);
    void (*host_ice_status)(const rnet_host_ice* hub, rnet_host_ice_report* out);
    rnet_ice_agent* (*host_ice_take_completed)(rnet_host_ice* hub, const char* player_id);

    int (*ice_rtt_open)(rnet_ice_rtt** out, const RNetIceConfig* config, rnet_ice_rtt_emit_fn emit,
                        void* user);
    void (*ice_rtt_close)(rnet_ice_rtt** probe);
    int (*ice_rtt_push_signal)(rnet_ice_rtt* probe, const rnet_ice_signal* signal);
    void (*ice_rtt_pump)(rnet_ice_rtt* probe);
    int (*ice_rtt_state)(const rnet_ice_rtt* probe);
    int (*ice_rtt_ms)(const rnet_ice_rtt* probe);
    void (*ice_rtt_selected_path)(const rnet_ice_rtt* probe, char* buf, std::size_t size);

    int (*rtt_open)(rnet_rtt_probe** out, const char* bind);
    void (*rtt_close)(rnet_rtt_probe** probe);
    int (*rtt_set_peer)(rnet_rtt_probe* probe, const char* peer);
    int (*rtt_peer_known)(const rnet_rtt_probe* probe);
    int (*rtt_ping_ts)(rnet_rtt_probe* probe, uint64_t* sent_ms);
    int (*rtt_ping)(rnet_rtt_probe* probe);
    int (*rtt_pump_ex)(rnet_rtt_probe* probe, int* rtt_ms, uint64_t* echoed_ms);
    int (*rtt_pump)(rnet_rtt_probe* probe, int* rtt_ms);

    int (*beacon_publish_open)(rnet_lan_beacon** out, uint16_t port);
    int (*beacon_publish_set)(rnet_lan_beacon* beacon, const char* room_id, const char* endpoint, const char* game);
    int (*beacon_publish_tick)(rnet_lan_beacon* beacon);
    int (*beacon_listen_open)(rnet_lan_beacon** out, uint16_t port);
    int (*beacon_listen_pump)(rnet_lan_beacon* beacon);
    int (*beacon_lookup)(const rnet_lan_beacon* beacon, const char* room_id, char* endpoint, std::size_t size);
    void (*beacon_close)(rnet_lan_beacon** beacon);

    int (*stun_endpoint_discover)(const rnet_external_ipv4_config* config, const char* bind, char* out,
                                  std::size_t out_size);
    int (*ipv4_enumerate)(rnet_ipv4_candidate* out, std::size_t out_length);
};

// The transport components of this build.
PsxLobbyTransport psx_lobby_real_transport();
// The table in use.
const PsxLobbyTransport& lobby_transport();
// Tests: use `fake` (copied) in place of the transport; null restores it.
// Every object made through the old table is released through it first.
void psx_lobby_test_set_transport(const PsxLobbyTransport* fake);
