// Phase 3: the in-process launcher window and reading its choices back.
#pragma once

struct StartupRun;

enum class LauncherOutcome {
    Boot,         // a launch was chosen: go on with the boot
    Exit,         // the run ends with run.req.exit_status
    Unavailable,  // no launcher could be shown: boot directly
};

LauncherOutcome run_launcher_handoff(StartupRun& run);
