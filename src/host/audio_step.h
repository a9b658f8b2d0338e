// The host frame's audio step: normal, muted (movie skip) or sunk audio for
// this frame, the fades between them, then the pump. Emulation thread only.
#pragma once
#include <cstdint>

#include "exec/abi/psx_audio_sync.h"

// skip: the host skips a movie; turbo: load acceleration or the boot turbo;
// fast_forward: fast-forward is engaged this frame.
void host_audio_step(bool skip, bool turbo, bool fast_forward);
// The audio-buffer diagnostic line, at most once per second.
void host_audio_buffer_report();

// Test seam: clears the step's and audio sync's state.
void host_audio_step_reset_for_test();
