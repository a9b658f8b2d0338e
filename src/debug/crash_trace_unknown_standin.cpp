// Least unknown-dispatch ring reader: the ring keeps nothing yet.
#include "debug/crash_trace_unknown.h"

uint64_t crash_trace_unknown_seq_get(void) { return 0; }
CrashTraceUnknownEntry crash_trace_unknown_get(uint64_t) { return {}; }
