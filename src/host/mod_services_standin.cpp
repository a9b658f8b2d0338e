// Least mod controller selections: no override, no policy, no direct shortcut.
#include "host/mod_services.h"

int mod_controller_mode_override(int) { return -1; }
bool mod_controller_policy(int, int*, int*) { return false; }
uint32_t mod_direct_shortcut_mask() { return 0; }
