// Least mod session services of save states and netplay: the save-state
// scope is the unmodded one, and no netplay profile fixes a view or aspect.
#include "mods/mod_session.h"

namespace KestrixV4 {
bool mod_runtime_savestate_scope(std::string* scope, std::string*) {
    if (scope) *scope = "";
    return true;
}
int mod_runtime_netplay_view_active() { return 0; }
}  // namespace KestrixV4

int psx_mod_netplay_aspect() { return -1; }
