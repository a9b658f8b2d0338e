// The analog bytes of the replay's pad for this frame, kept by the host
// frame's replay step for the pad sampling.
#pragma once
#include <cstdint>

void replay_frame_analog(uint8_t out[4]);
