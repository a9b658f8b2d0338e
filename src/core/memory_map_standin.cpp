// Least memory-map bounds of the game text: the defaults until start-up sets
// them from the executable.
#include "core/memory.h"

extern "C" {
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;
}
