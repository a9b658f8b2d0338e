// Least slice deadline of the reference GPU service: no deadline pending.
#include "core/gpu_services.h"

extern "C" uint32_t source_gpu_runtime_cycles_to_slice_deadline(void) { return 0xFFFFFFFFu; }
