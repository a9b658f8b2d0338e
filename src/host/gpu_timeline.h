// The GPU timeline ring that the host front end keeps for diagnostics.
#pragma once
#include <cstdint>

// Kinds: 1 field toggle, 2 GP1 display area, 3 drawing area top-left, 9 fill.
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
