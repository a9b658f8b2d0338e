// The end of a run: the exit trace, the closing lines, and the one ordered
// shutdown that every way of ending the process after host bring-up goes
// through. Main thread only, after the guest scheduler returned (or from the
// exit handler of a process that ends inside the guest).
#pragma once
#include <cstdint>
#include <cstdio>

#include "exec/abi/cpu_state.h"

// Writes the exit trace: the final pc, ra and sp, the newest function-trace
// entries (at most 128, oldest first) and 40 stack words from (sp & ~3) - 64
// read through the CPU's word-read callback. Nothing is written to a stream
// that is null.
void write_exit_trace(FILE* out, CPUState* cpu);
// The same into "psx_cps_exit_trace.json" in the reports folder; skipped
// silently when the file cannot be created.
void write_exit_trace_file(CPUState* cpu);

// The normal end after psx_scheduler_run returned: exit trace, optional halt
// (PSX_EXIT_HALT), the closing lines and the ordered shutdown. Returns the
// exit status (0).
int run_normal_end(CPUState* cpu);

// End of the program's runtime: replays, netplay, rewind, memory cards,
// overlay capture, audio, host devices, debug server.
void shutdown_runtime();
// End of one match session that keeps the lobby and the launcher's state.
void teardown_game_session_keep_lobby();

// The ordered shutdown: the runtime, then the renderer (render and present
// threads stop before anything is destroyed), then the window and SDL. Runs
// once; later calls do nothing.
void run_ordered_shutdown();
// Makes every later process exit (the exit timer, a finished input route, a
// route identity mismatch) go through the ordered shutdown first.
void run_end_install_exit_shutdown();
