// Least waiting-room network machinery and automatch: no host relay, ICE
// hub, round-trip probes, LAN beacons, host advertisement, TURN credentials
// or automatch are in this build yet. Every step the pump and the message
// handlers call does nothing; a launch that needs the ICE hub's agents is
// refused, since none exist; TURN replies are not taken (the credentials stay
// invalid unless a test sets them); no signal is sent; automatch messages are
// ignored. Only a test hands ICE agents over to a match.
#include <cstring>

#include "net/lobby/lobby_internal.h"

namespace {

struct TestHandover {
    rnet_ice_agent* guest;
    PsxLobbyIceHubEntry hub[8];
    int count;
    int destroyed;
} s_handover;

}  // namespace

void lobby_automatch_pump() {}
void lobby_host_relay_pump() {}
void lobby_host_ice_pump() {}
void lobby_waiting_room_pump() {}
void lobby_waiting_room_close() {}
void lobby_paths_disconnect() {}
void lobby_host_relay_leave() {}
void psx_lobby_host_relay_release_port() {}
void ice_launch_discard() {
    s_handover.guest = nullptr;
    s_handover.count = 0;
}
int ice_launch_capture() { return -1; }
const char* psx_lobby_ice_launch_error() {
    return "no ICE agents exist (this build cannot run ICE, or the room was not seated)";
}
void lobby_probes_close() {}
void lobby_advertise_begin() {}
void lobby_advertise_clear() {}
void lobby_lan_beacon_publish_update() {}
void lobby_lan_beacon_withdraw() {}
void lobby_list_rtt_start(int) {}
int lobby_list_probe_active() { return 0; }
int lobby_host_ice_push_signal(const char*, int, int, int, const char*) { return -1; }
void lobby_handle_turn_credentials(const char*) {}
void automatch_reset() {}
void automatch_on_joined() {}
int automatch_handle(const char*, const char*) { return 0; }
int automatch_handle_error(const char*, const char*) { return 0; }

const PsxLobbyTurnCredentials* psx_lobby_turn_credentials() { return &g_lc.turn; }

int psx_lobby_request_turn_credentials() {
    if (!psx_lobby_connected()) return -1;
    if (g_lc.turn.valid) return 0;
    if (queue_send("{\"op\":\"get_turn_credentials\"}") != 0) return -1;
    g_lc.turn_requested = 1;
    return 0;
}

int psx_lobby_send_signal(int, int, const char*) { return -1; }

rnet_ice_agent* psx_lobby_ice_take_guest_agent() {
    rnet_ice_agent* a = s_handover.guest;
    s_handover.guest = nullptr;
    return a;
}

int psx_lobby_ice_take_hub(PsxLobbyIceHubEntry* out, int capacity) {
    if (!out || capacity < 1 || s_handover.count < 1) return -1;
    const int n = s_handover.count < capacity ? s_handover.count : capacity;
    std::memcpy(out, s_handover.hub, sizeof(PsxLobbyIceHubEntry) * size_t(n));
    s_handover.count = 0;
    return n;
}

// The agents only ever come from a test, which owns their memory.
void psx_lobby_ice_destroy_agent(rnet_ice_agent* agent) {
    if (agent) ++s_handover.destroyed;
}

void psx_lobby_test_set_turn_credentials(const PsxLobbyTurnCredentials* credentials) {
    g_lc.turn = credentials ? *credentials : PsxLobbyTurnCredentials{};
}

void psx_lobby_test_set_ice_handover(rnet_ice_agent* guest_agent, const PsxLobbyIceHubEntry* hub, int count) {
    s_handover.guest = guest_agent;
    s_handover.count = hub && count > 0 ? (count > 8 ? 8 : count) : 0;
    if (s_handover.count) std::memcpy(s_handover.hub, hub, sizeof(PsxLobbyIceHubEntry) * size_t(s_handover.count));
    s_handover.destroyed = 0;
    const bool any = guest_agent || s_handover.count;
    g_lc.join.joined = any ? 1 : 0;
    g_lc.join.relay_via_ice = any ? 1 : 0;
    g_lc.launch_pending = any ? 1 : 0;
}

int psx_lobby_test_destroyed_agents() { return s_handover.destroyed; }
