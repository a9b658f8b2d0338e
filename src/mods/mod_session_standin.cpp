// Least mod session: plugins are never armed, so there is no plugin or mod
// request; the save-state scope is the unmodded one.
#include "mods/mod_session.h"

#include "exec/abi/psx_code_sites.h"
#include "gpu/mod_gpu_hooks.h"

ModSessionRequests& mod_session_requests() {
    static ModSessionRequests requests;
    return requests;
}

namespace KestrixV4 {
bool mod_runtime_savestate_scope(std::string* scope, std::string*) {
    if (scope) *scope = "";
    return true;
}
int mod_runtime_netplay_view_active() { return 0; }
}  // namespace KestrixV4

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
int psx_mod_netplay_aspect() { return -1; }
void mod_runtime_note_vsync_forced_off() {}
