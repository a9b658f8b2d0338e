// The launcher's window platform: opens and closes the launcher window and
// reports its logical size. UI thread only.
#pragma once
#include <cstdint>

struct LauncherPlatform;

// Null when the window cannot open.
LauncherPlatform* launcher_platform_open(const char* title, int logical_width, int logical_height);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
// The window's logical size now (0 by 0 for a null platform).
void launcher_platform_logical_size(const LauncherPlatform* platform, int* width, int* height);
void launcher_platform_close(LauncherPlatform* platform);
// Nonzero: closing the window also shuts SDL down.
void launcher_platform_set_quit_sdl(int32_t quit);
int32_t launcher_platform_quit_sdl();
// The file-picker self-test: 1 when requested; running it shows the pickers.
int32_t launcher_platform_picker_selftest_requested();
void launcher_platform_picker_selftest_run();

// Tests: a fake window that opens at once, whose logical size becomes
// `final_width` by `final_height` (0 keeps the size it was opened with).
// `open` false removes it. The last open request is kept for inspection.
struct LauncherPlatformTestWindow {
    bool open = false;
    int final_width = 0, final_height = 0;
};
void launcher_platform_test_set_window(const LauncherPlatformTestWindow& window);
struct LauncherPlatformOpenRequest {
    int count = 0;  // windows opened since the last reset
    char title[128] = {};
    int width = 0, height = 0;
    char icon[512] = {};
};
const LauncherPlatformOpenRequest& launcher_platform_test_last_open();
