// Render clock, CD audio ring and PCM overlay: what the renderer needs of them.
#pragma once

#include <cstdint>

// Restarts the render clock at the current cycle and empties the output ring.
void spu_clock_reset();
// Takes the oldest CD frame; false when the ring is empty.
bool spu_cd_ring_pop(int16_t* left, int16_t* right);
// Frames pushed since the last reset.
uint64_t spu_cd_ring_pushed();
uint32_t spu_cd_ring_count();
void spu_cd_ring_note_underflow();
uint64_t spu_cd_ring_underflows();
// Lets an installed PCM overlay change a rendered block in place.
void spu_pcm_overlay_apply(int16_t* block, int count);
