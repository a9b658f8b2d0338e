// Least exact-triangle path of the reference service: the service is never
// active yet, so no triangle is drawn and no cycles are reported.
#include "gpu/source_gpu.h"

uint32_t gpu_source_draw_triangle(const uint32_t*, int) { return 0; }
