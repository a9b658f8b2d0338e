// The transport table the waiting room calls; see lobby_transport.h.
#include "net/lobby/lobby_transport.h"

#include "net/lobby/lobby_internal.h"

PsxLobbyTransport psx_lobby_real_transport() {
    PsxLobbyTransport t{};
    t.host_relay_create = rnet_host_relay_create;
    t.host_relay_update = rnet_host_relay_update;
    t.host_relay_status = rnet_host_relay_status;
    t.host_relay_release_port = rnet_host_relay_release_port;
    t.host_relay_leave = rnet_host_relay_leave;
    t.host_relay_destroy = rnet_host_relay_destroy;
    t.host_ice_create = rnet_host_ice_create;
    t.host_ice_update = rnet_host_ice_update;
    t.host_ice_destroy = rnet_host_ice_destroy;
    t.host_ice_destroy_agent = rnet_host_ice_destroy_agent;
    t.host_ice_push_signal = rnet_host_ice_push_signal;
    t.host_ice_status = rnet_host_ice_status;
    t.host_ice_take_completed = rnet_host_ice_take_completed;
    t.ice_rtt_open = rnet_ice_rtt_open;
    t.ice_rtt_close = rnet_ice_rtt_close;
    t.ice_rtt_push_signal = rnet_ice_rtt_push_signal;
    t.ice_rtt_pump = rnet_ice_rtt_pump;
    t.ice_rtt_state = rnet_ice_rtt_state;
    t.ice_rtt_ms = rnet_ice_rtt_ms;
    t.ice_rtt_selected_path = rnet_ice_rtt_selected_path;
    t.rtt_open = rnet_rtt_probe_open;
    t.rtt_close = rnet_rtt_probe_close;
    t.rtt_set_peer = rnet_rtt_probe_set_peer;
    t.rtt_peer_known = rnet_rtt_probe_peer_known;
    t.rtt_ping_ts = rnet_rtt_probe_ping_ts;
    t.rtt_ping = rnet_rtt_probe_ping;
    t.rtt_pump_ex = rnet_rtt_probe_pump_ex;
    t.rtt_pump = rnet_rtt_probe_pump;
    t.beacon_publish_open = rnet_lan_beacon_publish_open;
    t.beacon_publish_set = rnet_lan_beacon_publish_set;
    t.beacon_publish_tick = rnet_lan_beacon_publish_tick;
    t.beacon_listen_open = rnet_lan_beacon_listen_open;
    t.beacon_listen_pump = rnet_lan_beacon_listen_pump;
    t.beacon_lookup = rnet_lan_beacon_lookup;
    t.beacon_close = rnet_lan_beacon_close;
    t.stun_endpoint_discover = rnet_external_udp_endpoint_discover;
    t.ipv4_enumerate = rnet_ipv4_enumerate;
    return t;
}

namespace {
PsxLobbyTransport s_transport = psx_lobby_real_transport();
}  // namespace

const PsxLobbyTransport& lobby_transport() { return s_transport; }

void psx_lobby_test_set_transport(const PsxLobbyTransport* fake) {
    lobby_paths_release_all();
    s_transport = fake ? *fake : psx_lobby_real_transport();
}
