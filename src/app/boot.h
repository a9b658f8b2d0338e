// Phase 2: disc and BIOS resolution, machine, window and audio bring-up, the
// guest scheduler and the shutdown.
#pragma once

struct StartupRun;

// Returns the exit status of the run.
int boot_and_run(StartupRun& run);
