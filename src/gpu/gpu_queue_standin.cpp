// Least GPU command queue: neither the FIFO nor the draw-time model is on.
#include "gpu/gpu_services.h"

extern "C" {
uint32_t gpu_queue_cycles_to_event(void) { return 0xFFFFFFFFu; }
void gpu_queue_service(void) {}
}
