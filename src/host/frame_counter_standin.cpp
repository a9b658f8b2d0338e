#include "host/frame_counter.h"

uint64_t s_frame_count = 0;
