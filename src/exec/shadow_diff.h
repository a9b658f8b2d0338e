// Shadow diff verification of compiled code against the interpreter.
#pragma once

// 1 while the verifier runs guest code in its shadow.
int psx_overlay_shadow_diff_active();
