// Least crash trace: no run report is written yet.
#include "core/core_services.h"

void psx_crash_trace_dump(const char*) {}
