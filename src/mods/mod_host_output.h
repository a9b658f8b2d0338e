/* Host output scopes of the mod runtime. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero while a mod's host output scope is open. */
int psx_mod_host_output_scope(void);

#ifdef __cplusplus
}
#endif
