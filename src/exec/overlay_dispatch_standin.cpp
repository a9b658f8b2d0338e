// Least overlay fingerprint log: fingerprinting is off, so nothing is
// snapshotted or logged.
#include "exec/overlay_dispatch.h"

extern "C" {
int overlay_fingerprint_enabled(void) { return 0; }
void overlay_fingerprint_snapshot(CPUState*, uint32_t) {}
void overlay_fingerprint_log(uint32_t, int) {}
}
