// Least launcher platform: no launcher window exists in this build, so none
// opens and the launcher reports that it was not shown. A test may install a
// fake window; PSX_LAUNCHER_SCRIPT (a scripted run, see the frame loop) opens
// one too.
#include "launcher/launcher_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

struct LauncherPlatform {
    int width, height;
};

namespace {
LauncherPlatformTestWindow s_test_window;
LauncherPlatformOpenRequest s_last_open;
LauncherPlatform s_window;
bool s_window_open = false;
int32_t s_quit_sdl = 1;

bool script_named() {
    const char* v = std::getenv("PSX_LAUNCHER_SCRIPT");
    return v && *v;
}

void copy_cut(char* dst, size_t size, const char* src) {
    std::strncpy(dst, src ? src : "", size - 1);
    dst[size - 1] = '\0';
}
}  // namespace

LauncherPlatform* launcher_platform_open(const char* title, int width, int height) {
    if (s_window_open) return nullptr;
    if (!s_test_window.open && !script_named()) {
        std::fprintf(stderr, "kestrix: the launcher is not available in this build; booting directly\n");
        return nullptr;
    }
    ++s_last_open.count;
    copy_cut(s_last_open.title, sizeof s_last_open.title, title);
    s_last_open.width = width;
    s_last_open.height = height;
    s_last_open.icon[0] = '\0';
    s_window.width = s_test_window.final_width ? s_test_window.final_width : width;
    s_window.height = s_test_window.final_height ? s_test_window.final_height : height;
    s_window_open = true;
    return &s_window;
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
    if (p) copy_cut(s_last_open.icon, sizeof s_last_open.icon, path);
}

void launcher_platform_logical_size(const LauncherPlatform* p, int* width, int* height) {
    if (width) *width = p ? p->width : 0;
    if (height) *height = p ? p->height : 0;
}

void launcher_platform_close(LauncherPlatform* p) {
    if (p == &s_window) s_window_open = false;
}

void launcher_platform_set_quit_sdl(int32_t quit) { s_quit_sdl = quit ? 1 : 0; }
int32_t launcher_platform_quit_sdl() { return s_quit_sdl; }

int32_t launcher_platform_picker_selftest_requested() { return 0; }
void launcher_platform_picker_selftest_run() {}

void launcher_platform_test_set_window(const LauncherPlatformTestWindow& window) {
    s_test_window = window;
    s_last_open = LauncherPlatformOpenRequest{};
}
const LauncherPlatformOpenRequest& launcher_platform_test_last_open() { return s_last_open; }
