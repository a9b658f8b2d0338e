// The host frame counter s_frame_count (declared with the exported state in
// exec/abi/psx_abi.h, where compiled code reads it under that name). Core
// owns it: the host frame advances it once per presented frame through the
// debug hooks' record_frame, a boot starts it at 0 and the netplay
// self-check puts back the count its snapshot held. Emulation thread.
#pragma once
#include "exec/abi/psx_abi.h"

inline void psx_frame_count_advance() { s_frame_count += 1; }
inline void psx_frame_count_set(uint64_t frames) { s_frame_count = frames; }
