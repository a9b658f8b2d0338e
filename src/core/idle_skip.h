// Idle-loop detection, as far as the scheduler uses it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void psx_idle_skip_reset(void);

#ifdef __cplusplus
}
#endif
