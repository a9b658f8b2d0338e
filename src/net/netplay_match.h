// Starting a netplay session, and ending a match early with a reason.
#pragma once
#include <string>

#include "cdrom/disc_identity.h"
#include "gpu/mod_gpu_hooks.h"
#include "net/netplay_config.h"

// Starts the match from the configuration: 0, or -1 refused (disabled,
// profile not committed, roster, spectator slot), -2 no session, -3 the LAN
// link did not start, -4 no usable transport or ICE refused, -5 content
// identity or ICE hand-over refused, -6 the handed-over agents were not
// adopted. A refusal leaves nothing running.
int psx_netplay_start(PsxNetplayConfig* cfg);
// Prints the failure on standard error and returns the text for the user.
std::string netplay_start_failure(int code, const PsxNetplayConfig& cfg);
// Whether a match's end returns to the lobby (a launcher match) or ends
// the process.
void netplay_set_lobby_return(int on);
// Ends a running match with a reason: back to the lobby when start-up said
// so, else the runtime shuts down and the process exits (status 1 for a
// failed match: boot mismatch, load failure, load, link or admit stall).
void netplay_soft_exit(const char* reason);
// The reason of the last soft exit, "" when none.
const std::string& netplay_soft_exit_reason();
// Keeps the netplay overlay on screen for the session.
void netplay_overlay_pin();
// What the match requires of the disc.
KestrixV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc);

// Tests: the result the next starts give without starting anything, and a
// reset (real starts again, no lobby return).
void netplay_test_set_start_result(int code);
void netplay_test_reset_match();
