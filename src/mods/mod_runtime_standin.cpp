// Least mod runtime: the catalogue cannot be opened yet, so mods are
// unavailable.
#include "mods/mod_runtime.h"

namespace KestrixV4 {

bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::string&,
                            std::string* error) {
    if (error) *error = "mod packages are not supported by this build";
    return false;
}

int mod_runtime_netplay_player_limit(int) { return 2; }

// No mods: every peer's empty plan has the same fingerprint.
std::string mod_runtime_session_plan_fp() { return std::string(64, '0'); }

namespace {
bool s_launcher_netplay_context = false;
}
void mod_runtime_set_launcher_netplay_context(bool on) { s_launcher_netplay_context = on; }
bool mod_runtime_launcher_netplay_context() { return s_launcher_netplay_context; }

}  // namespace KestrixV4
