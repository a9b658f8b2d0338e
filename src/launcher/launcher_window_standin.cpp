// No launcher window in this build: the run boots directly, as it does when
// the window cannot open. A test may script what the user would choose.
#include "launcher/launcher_window.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {
LauncherTestScript g_script;
int g_preserve_sdl = 0;

void copy_text(char* dst, size_t size, const std::string& text) {
    if (size == 0) return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

// PSX_LAUNCHER_SCRIPT: "result=N", "bios=PATH", "disc=PATH" lines; -1 when
// no file is named or it cannot be read.
int run_script_file(DidezoLauncherCSettings* settings, char* out_path, size_t out_size) {
    const char* file = std::getenv("PSX_LAUNCHER_SCRIPT");
    if (!file || !*file) return -1;
    std::ifstream in(file);
    if (!in) return -1;
    int result = -1;
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "result")
            result = std::atoi(value.c_str());
        else if (key == "bios")
            copy_text(settings->bios_path, sizeof settings->bios_path, value);
        else if (key == "disc")
            copy_text(out_path, out_size, value);
    }
    return result;
}
}  // namespace

void ae_fill_psx_launcher_game_info(DidezoLauncherCGameInfo* info, const LauncherTitleInfo& t) {
    info->title = t.title;
    info->region = t.region;
    info->players = t.players;
    info->flags = t.flags;
    info->default_controller_type = t.default_controller_type;
    info->languages = t.languages;
    info->language_count = t.language_count;
}

void didezo_launcher_set_preserve_sdl(int preserve) { g_preserve_sdl = preserve; }

int didezo_launcher_run_window(const char* window_title, DidezoLauncherCSettings* settings,
                               DidezoLauncherCGameInfo* info, const char*, const char*, char* out_path,
                               size_t out_size) {
    if (out_size > 0) out_path[0] = '\0';
    if (g_script) return g_script(window_title, settings, info, out_path, out_size);
    if (const int r = run_script_file(settings, out_path, out_size); r >= 0) return r;
    std::fprintf(stderr, "kestrix: the launcher is not available in this build; booting directly\n");
    return 2;
}

int launcher_source_from_device(const std::string& d, int allow_mouse, int allow_gun) {
    if (d.empty() || d == "none") return 0;
    if (d == "keyboard") return 1;
    if (d == "mouse") return allow_mouse ? 3 : 0;
    if (d == "guncon") return allow_gun ? 4 : 0;
    return 2;  // "auto", "gamepad", "controller" or a named pad
}

int ae_bios_verify(const char* path) {
    struct stat st{};
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? 1 : 0;
}

int ae_prepare_disc(const char*) { return 0; }
int ae_bios_prepare(const char*) { return 0; }

void launcher_test_set_script(LauncherTestScript script) { g_script = std::move(script); }
int launcher_test_preserve_sdl() { return g_preserve_sdl; }
