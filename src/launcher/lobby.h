// The launcher's netplay adapter as start-up uses it: session BIOS, the
// callback table and the netplay query. The match hand-off here is still the
// least version: it keeps the values start-up hands it and answers "nothing
// negotiated". The lobby client itself (seat limit, identity, leave,
// hand-off state) is net's (net/lobby/lobby_client.h), as are the room's
// match caps (net/lobby/match_caps.h).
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
// 1 when an automatch room was left.
int ae_np_leave_automatch_room_after_match();
int ae_np_launch_is_ice_hub(const DidezoLauncherCNetplayLaunch* launch);

// Answers a netplay query file without a window; the result is the exit
// status.
int ae_np_answer_query(const char* file, const DidezoLauncherCSettings* settings, const char* current_disc);

// The session BIOS of a match: a token ("scph1001", "openbios", ...) and the
// image's CRC-32; an empty token clears it.
void ae_np_set_session_bios_token(const std::string& token, uint32_t crc);
const std::string& ae_np_session_bios_token();
uint32_t ae_np_session_bios_crc();

struct MatchSessionBios {
    bool missing_required = false;  // a retail image is required and none matches
    bool openbios = false;
    std::string label;  // empty for a retail image without a name
    std::string path;
};
// Resolves the session BIOS from the chosen BIOS, then the record's path: a
// retail token needs a file whose CRC-32 is the session's.
MatchSessionBios resolve_match_session_bios_path(const std::string& chosen, const std::string& record_bios);

// Tests: what the adapter would report; reset also disconnects the lobby
// client and clears its seat limit, fingerprint and hand-off state.
void lobby_test_set_automatch_left(int left);
void lobby_test_reset();
