// Least replay frame: no replay step runs yet, so the sticks are centred.
#include "host/replay_frame.h"

void replay_frame_analog(uint8_t out[4]) {
    if (out) out[0] = out[1] = out[2] = out[3] = 128;
}
