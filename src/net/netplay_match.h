// Starting a netplay session, and ending a match early with a reason.
#pragma once
#include <string>

#include "cdrom/disc_identity.h"
#include "gpu/mod_gpu_hooks.h"
#include "net/netplay_config.h"

// Starts the session from the configuration: 0 on success, else a failure
// code for netplay_start_failure.
int psx_netplay_start(PsxNetplayConfig* cfg);
// Prints the failure on standard error and returns the text for the user.
std::string netplay_start_failure(int code, const PsxNetplayConfig& cfg);
// Ends a running match: the reason is kept and the run returns to the lobby.
void netplay_soft_exit(const char* reason);
// The reason of the last soft exit, "" when none.
const std::string& netplay_soft_exit_reason();
// Keeps the netplay overlay on screen for the session.
void netplay_overlay_pin();
// What the match requires of the disc.
KestrixV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc);

// Tests: the result the next starts give (0 success), and a reset.
void netplay_test_set_start_result(int code);
void netplay_test_reset_match();
