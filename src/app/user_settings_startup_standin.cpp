// Least user-settings steps: settings.toml is not read yet, so the run keeps
// the defaults (no overrides, no skip-launcher choice) and has no memory-card
// folder or game mode of its own.
#include "app/user_settings_startup.h"

#include <cstdio>

#include "app/startup.h"

void register_run_overrides(StartupRun& run) {
    for (const auto& entry : run.req.set_list)
        std::fprintf(stderr, "kestrix: warning: --set %s ignored: %s\n", entry.c_str(),
                     "settings overrides are not supported by this build");
}
void load_startup_user_settings(StartupRun&) {}
int settle_memcard_dir(StartupRun&) { return -1; }
void apply_game_mode(StartupRun&) {}
void configure_runtime_settings_page(StartupRun&) {}
