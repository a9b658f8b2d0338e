// Least mod runtime: the catalogue cannot be opened yet, so mods are
// unavailable.
#include "mods/mod_runtime.h"

#include "mods/packages/mod_plan.h"

namespace KestrixV4 {

bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::string&,
                            std::string* error) {
    if (error) *error = "mod packages are not supported by this build";
    return false;
}

int mod_runtime_netplay_player_limit(int) { return 2; }

// No package is ever committed here, and the disc digest is not read: every
// peer of this build hashes the same empty plan.
std::string mod_runtime_session_plan_fp() {
    static const std::string fp = fingerprint_text(plan_text(ModResolution{}, std::string()));
    return fp;
}

namespace {
bool s_launcher_netplay_context = false;
}
void mod_runtime_set_launcher_netplay_context(bool on) { s_launcher_netplay_context = on; }
bool mod_runtime_launcher_netplay_context() { return s_launcher_netplay_context; }

}  // namespace KestrixV4
