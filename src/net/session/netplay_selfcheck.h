// The determinism self-check's internals that tests reach: its record of a
// frame, the comparison of two records, the mashing generator and a view of
// its state. Only src/net and its tests include this. Emulation thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "net/net_pad.h"

// One frame of a window: the pad rows of ports 0..7, then the digests.
struct ScRecord {
    PsxNetPad pads[8];
    uint32_t core[7];  // cpu, clock, timer, RAM, dirty map, mod, core
    uint32_t av, aux, cd, spad, dma;
    uint32_t sio[5];
};

// The number of differing compared parts; their names joined by "," into
// `names` (at most 127 characters; may be null).
int sc_diff_parts(const ScRecord& a, const ScRecord& b, char* names, size_t cap);
// One step of the mashing generator.
uint32_t sc_mash_next(uint32_t x);

struct ScView {
    int state;
    uint32_t frame, next_window, deadline, window, window_start;
    uint32_t interval, span, prime;
    int fault, mash;
    uint32_t mash_rate, mash_seed, mash_edges;
    int load_requested;
    uint32_t passes, fails;
};
ScView np_selfcheck_view();
// Tests: the state as a fresh process has it, and a state set directly.
void np_selfcheck_test_reset();
void np_selfcheck_test_set_state(int state);
// Tests: the frame at which the next window may start.
void np_selfcheck_test_set_next_window(uint32_t frame);
