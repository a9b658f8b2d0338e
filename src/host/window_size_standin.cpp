// Least window resize: the render thread's context lock that a resize must
// hold is not built, so no resize is done and the request is refused.
#include "debug/host_debug_services.h"

extern "C" int psx_debug_window_size(int, int) { return 0; }
