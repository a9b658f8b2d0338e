// The lobby as start-up uses it: seat limit, session BIOS and the netplay
// query. No lobby is in this build yet; the least version here keeps the
// values start-up hands it and answers "nothing negotiated", with test hooks
// for the hand-off state. The room's match caps are net's
// (net/lobby/match_caps.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>


struct DidezoLauncherCSettings;
struct DidezoLauncherCNetplayLaunch;

void psx_lobby_set_max_slots(int slots);
int psx_lobby_max_slots();

// 1 while an external program handed this match over.
int psx_lobby_handoff_active();
std::string psx_lobby_display_name();
void psx_lobby_leave();
void psx_lobby_disconnect();
void psx_lobby_set_disc_fp(const std::string& fingerprint, bool valid_online);
// The stored fingerprint; true when one marked valid for online play is set.
bool psx_lobby_disc_fp_valid();
// The runtime's netplay table handed to the launcher, and the remembered
// lobby text a launcher opened at the lobby shows.
const struct DidezoLauncherCNetplayCallbacks* ae_np_launcher_callbacks();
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

// Tests.
void lobby_test_set_handoff(int active);
void lobby_test_set_automatch_left(int left);
void lobby_test_reset();
