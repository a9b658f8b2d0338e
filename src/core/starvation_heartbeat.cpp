// The starvation watchdog takes heartbeats but keeps nothing in this build.
#include "core/diag.h"

extern "C" void starvation_watchdog_heartbeat(int) {}
