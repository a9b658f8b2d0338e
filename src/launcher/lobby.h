// The launcher's netplay adapter as start-up uses it: the session BIOS, the
// callback table and what start-up calls around a match. The lobby client
// itself (seat limit, identity, leave, hand-off state) is net's
// (net/lobby/lobby_client.h), as are the room's match caps
// (net/lobby/match_caps.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/lobby/lobby_client.h"


struct DidezoLauncherCSettings;
struct DidezoLauncherCNetplayLaunch;

// The runtime's netplay table handed to the launcher, and the lobby text a
// launcher opened at the lobby shows (the current room's name).
const struct DidezoLauncherCNetplayCallbacks* ae_np_launcher_callbacks();
// The game-info filler's part: fills the slots past the static ones (the mod
// hand-over only with content negotiation) and gives the table for a title
// of exactly 2 netplay players, else null.
const struct DidezoLauncherCNetplayCallbacks* ae_np_fill_launcher_callbacks(int title_players);
const char* ae_np_lobby_text();
// After a match: leaves the room when automatch formed it; 1 when it did.
int ae_np_leave_automatch_room_after_match();
// 1 when the launch's host relay runs over the lobby's ICE hub.
int ae_np_launch_is_ice_hub(const DidezoLauncherCNetplayLaunch* launch);
// When a match ends and the players return to the room: the launch and the
// session BIOS dropped, ready off, ICE signalling stopped, and a LAN room
// set back to not started with its socket reopened.
void ae_np_prepare_lobby_rematch();

// The session BIOS of a match: "openbios", or "scph1001" with the retail
// image's CRC-32; any other token (case matters) clears it.
void ae_np_set_session_bios_token(const std::string& token, uint32_t crc);
const std::string& ae_np_session_bios_token();
uint32_t ae_np_session_bios_crc();

// Tests: disconnects the lobby client and clears its seat limit,
// fingerprint, hand-off and automatch state and the session BIOS.
void lobby_test_reset();
