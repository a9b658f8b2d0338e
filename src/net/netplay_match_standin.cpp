// Least match overlay and disc expectations: nothing pins an overlay for the
// match, and a match expects nothing of the disc beyond what start-up checks.
#include "net/netplay_match.h"

void netplay_overlay_pin() {}
KestrixV4::NetplayDiscExpect netplay_expect_for_disc(const std::string&) { return {}; }
