// The 8x8 message font that on-screen panels draw text with. Read-only data.
#pragma once
#include <stdint.h>

// Code points 32..126, 8 bytes each, top row first, bit 0 leftmost; then
// three 16-byte fill patterns (box background, volume frame, menu
// background).
extern const uint8_t FONT8X8[95 * 8 + 3 * 16];
