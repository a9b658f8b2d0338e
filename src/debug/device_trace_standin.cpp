// Least device trace: the ring is never enabled, so nothing is recorded.
#include "debug/debug_services.h"

extern "C" void device_trace_note(uint32_t, uint32_t) {}
