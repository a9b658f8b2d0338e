// Least waiting-room network machinery and automatch: no host relay, ICE
// hub, round-trip probes, LAN beacons, host advertisement, TURN credentials
// or automatch are in this build yet. Every step the pump and the message
// handlers call does nothing; a launch that needs the ICE hub's agents is
// refused, since none exist; TURN replies are not taken (the credentials stay
// invalid); automatch messages are ignored.
#include "net/lobby/lobby_internal.h"

void lobby_automatch_pump() {}
void lobby_host_relay_pump() {}
void lobby_host_ice_pump() {}
void lobby_waiting_room_pump() {}
void lobby_waiting_room_close() {}
void lobby_paths_disconnect() {}
void lobby_host_relay_leave() {}
void psx_lobby_host_relay_release_port() {}
void ice_launch_discard() {}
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
