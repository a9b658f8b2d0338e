// Audio trace: per-tap PCM statistics and a ring of audio events.
// Taps: 0 SPU output, 1 CD audio input, 2 device output, 3 SPU voice sum.
#pragma once

#include <cstdint>

void audio_trace_pcm(uint32_t tap, const int16_t* frames, int count);
void audio_trace_event(uint32_t kind, uint32_t value, uint32_t level);
