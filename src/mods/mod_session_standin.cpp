// Least mod session: plugins are never armed, so there is no plugin or mod
// request; the save-state scope is the unmodded one.
#include "mods/mod_session.h"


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

int psx_mod_netplay_aspect() { return -1; }
