/* Ordering-table hints that compiled game code notes and reads back. Only
 * word-aligned addresses in 0x800F0000..0x800F7FFC are kept; others are
 * ignored. Emulation thread only. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_nd_note_wood_batch_ot(uint32_t address);
/* Also keeps the address under its tag when the tag is "CODE", "GLOW" or
 * "BOX_" read as a little-endian word. */
void psx_nd_note_wood_batch_ot_tagged(uint32_t address, uint32_t tag);
/* The first tagged table in the order CODE, GLOW, BOX_, else the last noted; 0 when none. */
uint32_t psx_nd_wood_batch_ot(void);
void psx_nd_note_sibling_ot_hint(uint32_t address);
uint32_t psx_nd_sibling_ot_hint(void);

#ifdef __cplusplus
}
#endif
