// Render clock, CD audio ring and PCM overlay: what the SPU's own files need
// of them.
#pragma once

#include <cstdint>

// Restarts the render clock at the current cycle, empties the output ring and
// clears the snapshot's sample-clock fields.
void spu_clock_reset();
// Restarts the render clock so that `unrendered` cycles (below 768) are
// already owed, as a restored snapshot asks; empties the output ring.
void spu_clock_restore(uint32_t unrendered);
// As spu_clock_restore, with every owed cycle kept: the frames in them are
// rendered at the next catch-up.
void spu_clock_restore_owed(uint32_t owed);
// Whether a rendered block reaches anything besides the output ring and the
// statistics: an installed PCM overlay.
bool spu_pcm_overlay_installed();
// Cycles elapsed since the last rendered frame boundary.
uint64_t spu_clock_unrendered();
// Takes the oldest CD frame; false when the ring is empty.
bool spu_cd_ring_pop(int16_t* left, int16_t* right);
// Frames pushed since the last reset.
uint64_t spu_cd_ring_pushed();
uint32_t spu_cd_ring_count();
uint64_t spu_cd_ring_overflows();
void spu_cd_ring_note_underflow();
uint64_t spu_cd_ring_underflows();
// Lets an installed PCM overlay change a rendered block in place.
void spu_pcm_overlay_apply(int16_t* block, int count);
