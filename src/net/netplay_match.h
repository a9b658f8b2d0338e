// Starting a netplay session, and ending a match early with a reason.
#pragma once
#include <cstddef>
#include <string>

#include "cdrom/disc_identity.h"
#include "gpu/mod_gpu_hooks.h"
#include "net/netplay_config.h"

struct sockaddr_in;

// Starts the match from the configuration: 0, or -1 refused (disabled,
// profile not committed, roster, spectator slot), -2 no session, -3 the LAN
// link did not start, -4 no usable transport or ICE refused, -5 content
// identity or ICE hand-over refused, -6 the handed-over agents were not
// adopted. A refusal leaves nothing running.
int psx_netplay_start(PsxNetplayConfig* cfg);
// A failed start (status not 0): probes why a -3 link did not open, fills
// the text for the user and the same text with the addresses masked for the
// record, and prints the failure on standard error.
void netplay_start_failure(int status, const PsxNetplayConfig& cfg, char* display, size_t display_size, char* report,
                           size_t report_size);
// "host:port" as an IPv4 address (empty host: any; port 0..65535 in digits);
// 0, or -1 when the text is not usable.
int netplay_hostport_addr(const char* text, struct sockaddr_in* out);
// Whether a match's end returns to the lobby (a launcher match) or ends
// the process.
void netplay_set_lobby_return(int on);
// Ends a running match with a reason: back to the lobby when start-up said
// so, else the runtime shuts down and the process exits (status 1 for a
// failed match: boot mismatch, load failure, load, link or admit stall).
void netplay_soft_exit(const char* reason);
// The reason of the last soft exit, "" when none.
const std::string& netplay_soft_exit_reason();
// Once the session started: holds the compiled overlays' tier so every peer
// runs the same code, unless PSX_NETPLAY_NO_OVERLAY_PIN (read once per
// process) begins with "1". The match's end releases the hold (unpin).
void netplay_overlay_pin();
void netplay_overlay_unpin();
int netplay_overlay_pinned();
// Tests: releases the hold and reads the variable again on the next pin.
void netplay_overlay_test_reset();

// Tests: the result the next starts give without starting anything, and a
// reset (real starts again, no lobby return).
void netplay_test_set_start_result(int code);
void netplay_test_reset_match();
