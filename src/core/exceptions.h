// Guest exception state, as far as the bus uses it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a guest exception handler runs.
int psx_get_in_exception(void);

#ifdef __cplusplus
}
#endif
