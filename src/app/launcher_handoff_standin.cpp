// No launcher window yet: the run boots directly, as it does when the
// launcher cannot start.
#include "app/launcher_handoff.h"

#include <cstdio>

#include "app/startup.h"

LauncherOutcome run_launcher_handoff(StartupRun& run) {
    std::fprintf(stderr, "kestrix: the launcher is not available in this build; booting directly\n");
    run.req.launcher_forced = false;
    run.req.launcher_choice_made = false;
    return LauncherOutcome::Unavailable;
}
