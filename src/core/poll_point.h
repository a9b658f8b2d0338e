// The poll point of the interrupt check: services of higher levels (save
// and load requests, rewind, netplay snapshots, the self-check, the debug
// server) register here and run at the check's periodic polls, in the order
// they were registered. Nothing registered: the polls do nothing. Emulation
// thread; register before the machine runs.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

// A poll: the CPU and the resume pc the check would return to.
using PsxPollFn = void (*)(CPUState* cpu, uint32_t resume_hint);

enum : unsigned {
    // Also polled at the periodic check while a guest handler runs.
    PSX_POLL_IN_HANDLER = 1u,
    // Run at the start of every check outside a handler while a state
    // request waits (g_psx_savestate_pending), before anything else.
    PSX_POLL_ON_PENDING = 2u,
};

constexpr int kPsxPollMax = 8;

// Adds fn at the end (a second registration of fn only replaces its flags);
// 0 when kPsxPollMax polls are registered or fn is null, else 1.
int psx_poll_register(PsxPollFn fn, unsigned flags);
// Removes fn (nothing when it is not registered).
void psx_poll_unregister(PsxPollFn fn);
