// Globals that compiled code writes and the run report reads.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RECENT_FN_RING 64
extern uint32_t g_psx_recent_fn[PSX_RECENT_FN_RING];
extern uint32_t g_psx_recent_fn_i;
extern uint32_t g_psx_recursion_func;

#ifdef __cplusplus
}
#endif
