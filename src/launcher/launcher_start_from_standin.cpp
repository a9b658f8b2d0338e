// Least Start-from list: no save states or replays are listed in this build,
// so there is nothing to hand to the runtime.
#include "launcher/launcher_model.h"
#include "launcher/launcher_start_from.h"

void launcher_start_from_scan(LauncherModel* model, const char*) {
    launcher_model_set_start_entries(model, nullptr, 0, nullptr);
}

void launcher_start_from_apply(LauncherModel*, int32_t) {}
