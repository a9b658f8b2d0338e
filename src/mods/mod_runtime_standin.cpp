// Least mod runtime: netplay matches keep the two ports.
#include "mods/mod_runtime.h"

namespace KestrixV4 {

int mod_runtime_netplay_player_limit(int) { return 2; }

}  // namespace KestrixV4
