// Least mod session: packages cannot be read yet, so there is never a plan,
// a plugin or a mod request. Committing for a disc commits nothing and
// succeeds unless a test makes it fail; the save-state scope is the unmodded one.
#include "mods/mod_session.h"

#include "exec/abi/psx_code_sites.h"

ModSessionRequests& mod_session_requests() {
    static ModSessionRequests requests;
    return requests;
}

namespace {
std::string s_commit_error;
}

namespace KestrixV4 {
bool mod_runtime_commit(const std::string&, std::string* error, bool) {
    if (s_commit_error.empty()) return true;
    if (error) *error = s_commit_error;
    return false;
}
void mod_runtime_set_commit_error_for_tests(const std::string& error) { s_commit_error = error; }
bool mod_runtime_savestate_scope(std::string* scope, std::string*) {
    if (scope) *scope = "";
    return true;
}
int mod_runtime_netplay_view_active() { return 0; }
}  // namespace KestrixV4

void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn, ModMountedDiscIndexFn) {}
void mod_runtime_enable_disc_patches() {}
void mod_runtime_set_progress_hook(void (*)()) {}
namespace {
void (*s_activation_probe)() = nullptr;
}

// No plugin exists; the bracket is what a plugin's activation runs inside.
void mod_runtime_activate_plugins() {
    psx_mod_immediate_begin_activation();
    if (s_activation_probe) s_activation_probe();
    psx_mod_immediate_end_activation();
}
void mod_runtime_set_activation_probe_for_tests(void (*probe)()) { s_activation_probe = probe; }
const char* mod_runtime_activation_error() { return nullptr; }
void psx_mod_set_texture_bank_resolver(void*) {}
void psx_mod_set_texture_bank_batching(int) {}
int mod_texture_banks_begin_session(int) { return 1; }
int psx_mod_netplay_aspect() { return -1; }
void mod_runtime_note_vsync_forced_off() {}
// No plugin keeps state across a save-state load.
void mod_runtime_on_savestate_loaded() {}
