// The start of a netplay match inside the boot: checks that refuse it, the
// completion of the configuration, the session start, and the wait for the
// peer's admission before the guest runs.
#pragma once
#include <cstdint>
#include <string>

#include "cdrom/disc_identity.h"
#include "net/netplay_config.h"

struct StartupRun;

// The class the seat check gets for a port's device: 3 GunCon, 1 mouse,
// 2 keyboard or gamepad with pad type 3, else 0.
int netplay_seat_class(const std::string& device, int32_t pad_type);
// The port (0 or 1) an automatic input player (2 or more) samples; a fixed
// one is returned as it is.
int netplay_input_player(int input_player, int local_slot, bool port1_device, bool port2_device);
// The match's player count: below 2 the mods' limit, above 2 cut to 2.
int netplay_player_count(int requested);
// The eight hex digits that tell peers of another pacing apart.
std::string netplay_cycle_scale_tag(uint32_t scale, int batch_profile);
// The plan fingerprint with the tag folded into its first eight digits
// (exclusive or, digit by digit); a fingerprint that is not 64 hex digits is
// replaced by the fixed placeholder first.
std::string netplay_fold_cycle_tag(const std::string& fingerprint, uint32_t scale, int batch_profile);

// What the match requires of the disc: the title's expectation, with the
// roster disc's own TOC fingerprint when it has one.
KestrixV4::NetplayDiscExpect netplay_expect_for_disc(const std::string& disc);

// Commits the mod plan a match runs with on the disc: the title profile's
// (after asking for the aspect mode of the room's or the run's display
// aspect), the agreed plan with content negotiation, else mods off for the
// match. False with the reason in `error`.
bool netplay_commit_mods(const std::string& disc, std::string* error);

// Before the guest: -1 to go on (a launcher match that failed goes on to the
// lobby), else the exit status.
int netplay_match_start(StartupRun& run, const std::string& disc);
// Just before the guest runs: waits for the peer's admission of tick 0.
void netplay_match_admit(bool rematch);
