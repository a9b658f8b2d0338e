// Load acceleration and movie skipping (the host frame's step is
// host_load_acceleration_step in host/host_frame_steps.h).
#pragma once
#include <cstdint>

// The three load flags of the last frame.
struct LoadFlagTracker {
    uint8_t data_read = 0, loading = 0, turbo = 0;
};
// Appends one load-transition record when any flag differs from the last
// frame's; true when it did.
bool load_transition_note(LoadFlagTracker* t, uint32_t frame, uint32_t ticks, int reads, int data_read, int loading,
                          int turbo);

struct MovieSkipState {
    uint32_t last_count = 0;
    int32_t countdown = 0;
};
// One frame's decision from the MDEC decode count and XA streaming: with XA
// a change keeps skipping for four frames, without it (when allowed) for the
// configured hold.
bool movie_skip_decide(MovieSkipState* s, uint32_t count, int xa, int no_xa, int no_xa_hold);
// Ends the skipped movie: its length in the title's table, else Start on
// port 1 for this frame.
void movie_skip_apply();

void load_acceleration_reset_for_test();
