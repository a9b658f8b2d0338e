// Host output scope of the mod runtime: while one is open, mod memory writes
// and the mod scale gate refuse to act.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a mod's host output scope is open.
int psx_mod_host_output_scope(void);

#ifdef __cplusplus
}
#endif
