// Save states, rewind, replays and input routes as the boot and the run end
// configure them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

void savestate_set_disc_roster(int disc_count);
void savestate_set_cross_disc(int allowed);
// The slot folder is `folder` itself, or its `bios_kind` subfolder when a
// BIOS token is given; an empty folder clears it. The integrity words, the
// token and the OpenBIOS word sum are kept for the getters below.
void savestate_configure(const char* folder, uint32_t bios_checksum, uint32_t game_entry, const char* bios_kind,
                         uint32_t openbios_wordsum);
// What the last savestate_configure was given ("" and 0 before any).
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
// False when the scope is refused.
bool savestate_set_content_scope(const char* scope);
// Rewind is switched on or off (PSX_REWIND=1 or 0 decides over the
// setting); off frees its history.
void psx_rewind_set_enabled(int on);
// Snapshots kept (1..600), frames between them (1..60) and between them while
// a movie plays (0: one a second); a value out of range leaves rewind off
// with a message. Drops any history.
void psx_rewind_configure(uint32_t depth, uint32_t interval, uint32_t fmv_interval);
void psx_rewind_shutdown();

// Input routes: admission of a route file, recording, identity.
bool input_route_session_admit(const char* path);
void input_route_session_record_begin(const char* path);
void input_route_session_set_product(const std::string& serial, const std::string& disc, const std::string& bios);
bool input_route_session_set_disc_roster(const std::vector<std::string>& discs);
bool input_route_session_verify_identity(int hle, int boot_skip);

// A replay's identity: the disc's serial, the disc image and the BIOS file's
// base name, and the digest of the disc image, which a thread computes ahead
// of need (a cache file keeps it between runs).
void replay_identity_set_product(const std::string& serial, const std::string& disc, const std::string& bios);
void replay_digest_thread_join();
void replay_digest_prefetch_start();
void disc_digest_cache_cancel();
void disc_digest_cache_set_path(const std::string& path);
