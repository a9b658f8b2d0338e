// Least GPU timeline: nothing is recorded until the ring exists.
#include "host/gpu_timeline.h"

void gpu_timeline_note(int, uint32_t, uint32_t) {}
