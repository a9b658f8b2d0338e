// The input-route observer's side of verification runs: the endpoint it
// declares when its completion is deferred to a CPU boundary, and its
// checkpoint, which this build does not keep. Emulation thread only.
#include "core/state_services.h"
#include "state/session_services.h"

namespace {
uint32_t s_terminal_frame = 0;
}

extern "C" {
void input_route_observer_defer_completion(uint32_t frame_return) { s_terminal_frame = frame_return; }
uint32_t input_route_observer_terminal_frame(void) { return s_terminal_frame; }
int input_route_observer_checkpoint_active(void) { return 0; }
int input_route_observer_checkpoint_save(const char*, uint32_t, uint32_t, char digest_out[65]) {
    if (digest_out) digest_out[0] = 0;
    return 0;
}
}
