// Least present telemetry: no latency ring and no video telemetry record
// the presents yet.
#include "host/present_services.h"

void latency_ring_mark(uint32_t) {}
extern "C" {
void psx_video_telemetry_compose(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_video_telemetry_present(int) {}
}
