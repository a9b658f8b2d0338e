// Least boot services of save states, rewind, replays and input routes: none
// of them exists yet. Route files and recordings cannot be honoured, so they
// are refused; everything else has nothing to configure.
#include "state/boot_services.h"

void savestate_set_disc_roster(int) {}
void savestate_set_cross_disc(int) {}
bool savestate_set_content_scope(const char*) { return true; }
void psx_rewind_set_enabled(int) {}
void psx_rewind_configure(uint32_t, uint32_t) {}
void psx_rewind_shutdown() {}

bool input_route_session_admit(const char*) { return false; }
void input_route_session_record_begin(const char*) {}
void input_route_session_set_product(const std::string&, const std::string&, const std::string&) {}
bool input_route_session_set_disc_roster(const std::vector<std::string>&) { return true; }
bool input_route_session_verify_identity(int, int) { return false; }

void replay_identity_set_product(const std::string&, const std::string&, const std::string&) {}
void replay_digest_thread_join() {}
void replay_digest_prefetch_start() {}
void disc_digest_cache_cancel() {}
void disc_digest_cache_set_path(const std::string&) {}
