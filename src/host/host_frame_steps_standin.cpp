// Least load acceleration until it exists: nothing accelerates loads.
#include "host/host_frame_steps.h"

void host_load_acceleration_step(HostLoadStep* out) {
    if (out) *out = HostLoadStep{0, 0, 1.0};
}
