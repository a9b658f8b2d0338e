// Least frame loop: no launcher screens exist in this build. A test may stand
// in for the player; PSX_LAUNCHER_SCRIPT may name a file of "result=N" (what
// the launcher returns: 0 play, 1 closed, 3 relaunch), "bios=PATH" and
// "disc=PATH" lines that a scripted run applies to the model. Without either,
// the window counts as closed.
#include "launcher/launcher_backend.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "launcher/launcher_model.h"

namespace {
LauncherBackendTestLoop s_loop;

int run_script_file(LauncherModel* model) {
    const char* file = std::getenv("PSX_LAUNCHER_SCRIPT");
    if (!file || !*file) return 0;
    std::ifstream in(file);
    int result = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "result") {
            const int launcher_result = std::atoi(value.c_str());
            result = launcher_result == 0 ? 1 : launcher_result == 3 ? 3 : 0;
        }
        else if (key == "bios")
            copy_str(model->settings.bios_path, sizeof model->settings.bios_path, value.c_str());
        else if (key == "disc")
            launcher_model_set_rom(model, value.c_str());
    }
    return result;
}
}  // namespace

int launcher_backend_run(LauncherPlatform*, LauncherModel* model, const LauncherTheme* theme) {
    if (s_loop) return s_loop(model, theme);
    return run_script_file(model);
}

void launcher_backend_test_set_loop(LauncherBackendTestLoop loop) { s_loop = std::move(loop); }
