// Least frame loop: no launcher screens exist in this build. A test may stand
// in for the player; PSX_LAUNCHER_SCRIPT may name a file of "result=N" (what
// the launcher returns: 0 play, 1 closed, 3 relaunch), "bios=PATH" and
// "disc=PATH" lines that a scripted run applies to the model. Without either,
// the window counts as closed.
#include "launcher/launcher_backend.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "launcher/launcher_model.h"

namespace {
LauncherBackendTestLoop s_loop;

const LauncherTheme kThemes[] = {
    {"default", 0x202020u, 0x303030u, 0x4a90d9u, 0xf0f0f0u, 4.0f},
    {"cdi", 0x101820u, 0x203040u, 0x3aa0a0u, 0xf0f0f0u, 4.0f},
    {"gba", 0x1a1530u, 0x2a2550u, 0x7a5ad0u, 0xf0f0f0u, 6.0f},
    {"gbc", 0x152015u, 0x254025u, 0x6ac04au, 0xf0f0f0u, 6.0f},
    {"gb", 0x1a2a1au, 0x2a3a2au, 0x8bac0fu, 0xe0f8d0u, 2.0f},
    {"genesis", 0x101010u, 0x2a2a2au, 0xd03030u, 0xf0f0f0u, 2.0f},
    {"nds", 0x181818u, 0x2c2c2cu, 0xb0b0b0u, 0xf0f0f0u, 6.0f},
    {"n64", 0x101828u, 0x1c2840u, 0x2a8a3au, 0xf0f0f0u, 4.0f},
    {"nes", 0x181818u, 0x303030u, 0xc02020u, 0xf0f0f0u, 0.0f},
    {"ps", 0x0c0c14u, 0x1a1a2au, 0x3050c0u, 0xf0f0f0u, 4.0f},
};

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

const LauncherTheme* launcher_theme_for_platform(const char* id) {
    if (!id) return &kThemes[0];
    if (strcasecmp(id, "cdi") == 0) return &kThemes[1];
    static const char* const kPrefixes[] = {"gba", "gbc", "gb", "ge", "nds", "n64", "nes", "ps"};
    for (size_t i = 0; i < sizeof kPrefixes / sizeof kPrefixes[0]; ++i)
        if (strncasecmp(id, kPrefixes[i], std::strlen(kPrefixes[i])) == 0) return &kThemes[i + 2];
    return &kThemes[0];
}

int launcher_backend_run(LauncherPlatform*, LauncherModel* model, const LauncherTheme* theme) {
    if (s_loop) return s_loop(model, theme);
    return run_script_file(model);
}

void launcher_backend_test_set_loop(LauncherBackendTestLoop loop) { s_loop = std::move(loop); }
