// No boot yet: disc and BIOS checks, the machine and the window come later,
// so start-up stops here and says so rather than pretend to run a game.
#include "app/boot.h"

#include <cstdio>

#include "app/startup.h"

int boot_and_run(StartupRun& run) {
    run.join_overlay_worker();
    std::fprintf(stderr,
                 "kestrix: cannot boot a game yet: disc and BIOS checks and the machine start are not "
                 "available in this build\n");
    return 1;
}
