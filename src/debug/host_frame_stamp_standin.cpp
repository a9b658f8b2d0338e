// Least phase sampler: host frame stamps are not kept yet.
#include "cdrom/host_span.h"

void host_frame_stamp(uint64_t, uint64_t, uint64_t) {}
