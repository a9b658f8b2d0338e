// The host frame counter, incremented once per presented frame.
#pragma once
#include <cstdint>

extern "C" uint64_t s_frame_count;
