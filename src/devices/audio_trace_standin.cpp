// Until the audio trace exists, nothing is recorded.
#include "devices/audio_trace.h"

void audio_trace_pcm(uint32_t, const int16_t*, int) {}

void audio_trace_event(uint32_t, uint32_t, uint32_t) {}
