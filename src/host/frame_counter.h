// The host frame counter, incremented once per presented frame.
#pragma once
#include <cstdint>

extern uint64_t s_frame_count;
