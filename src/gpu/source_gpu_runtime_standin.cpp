// Least reference-timed GPU service: never active.
#include "gpu/gpu_services.h"

extern "C" {
int source_gpu_runtime_active(void) { return 0; }
uint32_t source_gpu_runtime_cycles_to_event(void) { return 0xFFFFFFFFu; }
void source_gpu_runtime_advance(void) {}
}
