// Host output scope of the mod runtime: while one is open, mod memory writes
// and the mod scale gate refuse to act, and plugin reads of guest memory have
// no side effects.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a mod's host output scope is open.
int psx_mod_host_output_scope(void);
// The guest byte at the address, as a plugin reads it.
uint8_t psx_mod_read_byte(uint32_t address);

#ifdef __cplusplus
}
#endif
