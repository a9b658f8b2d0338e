// The host frame counter s_frame_count (declared with the exported state in
// exec/abi/psx_abi.h), incremented once per presented frame by the host frame.
#pragma once
#include "exec/abi/psx_abi.h"
