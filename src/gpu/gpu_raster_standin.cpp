// Stand-in for the GPU state's interlace query: without a display there is
// no interlaced field, so no row is skipped unless a test asks for it.
#include "gpu/gpu.h"

namespace {
int s_skipped_row = -1;
}

int gpu_raster_skipped_row() { return s_skipped_row; }

void gpu_raster_standin_set_skipped_row(int parity) { s_skipped_row = parity < 0 ? -1 : (parity & 1); }
