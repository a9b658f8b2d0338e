// Least shadow diff: the verifier never runs.
#include "exec/shadow_diff.h"

int psx_overlay_shadow_diff_active() { return 0; }
