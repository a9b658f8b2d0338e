// The launcher's window platform: its SDL window with an OpenGL 3.3 core
// context, sizes and UI scale, textures, gamepads for navigation and the
// native file pickers. UI thread only (it owns the GL context).
#pragma once
#include <SDL3/SDL.h>

#include <cstdint>
#include <functional>
#include <string>

struct LauncherPlatform {
    SDL_Window* window;
    SDL_GLContext gl_context;
    int logical_width, logical_height;  // logical units, after the scale correction
    int pixel_width, pixel_height;
    float display_scale;
    float pixel_ratio;  // pixels per logical unit
    bool quit_requested;      // the launcher is asked to close
};

struct LauncherTexture {
    uint32_t name;  // GL texture name, 0 when none
    int width, height;
};

// One connected gamepad as launcher_input_poll reports it (116 bytes).
struct LauncherGamepadReport {
    int32_t id;
    char name[64];
    char guid[40];
    int32_t gyro_valid;
    float gyro;  // third gyroscope component
};
static_assert(sizeof(LauncherGamepadReport) == 116, "the report is 116 bytes");

// Nonzero: closing the window (or failing to open it) also shuts SDL down.
void launcher_platform_set_quit_sdl(int32_t quit);
int32_t launcher_platform_quit_sdl();
// 1 with the record filled; 0 with null window and context.
int launcher_platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_present(LauncherPlatform* platform);
void launcher_platform_close(LauncherPlatform* platform);

uint8_t* launcher_image_load_rgba(const char* path, int* out_width, int* out_height);
void launcher_image_free(uint8_t* pixels);
LauncherTexture launcher_texture_load(const char* path);
// A negative tolerance loads without a colour key.
LauncherTexture launcher_texture_load_colorkey(const char* path, int tolerance);
LauncherTexture launcher_texture_from_rgba(const uint8_t* pixels, int width, int height);
void launcher_texture_free(LauncherTexture* texture);

int launcher_input_poll(LauncherGamepadReport* records, int capacity, int with_gyro);
uint32_t launcher_input_gamepad_button_mask(int32_t id);
bool launcher_input_gamepad_at_rest(int32_t id);
void launcher_input_shutdown();
// Tests: the number of gamepads held open.
int launcher_input_open_count();

// Pickers. The pick forms: 1 when a non-empty path was chosen, else 0. The
// try forms: 1 chosen, 0 cancelled, -1 for a null buffer or size 0 or when no
// desktop dialog could be shown. Every form empties the buffer first.
int launcher_native_file_picker_available();
int launcher_pick_rom(char* buf, size_t size);
int launcher_pick_folder(const char* title, char* buf, size_t size);
int launcher_try_pick_folder(const char* title, char* buf, size_t size);
int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* buf, size_t size);
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                       char* buf, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count,
                           const char* description, char* buf, size_t size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* description, char* buf, size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* description, char* buf, size_t size);
// True when the file name matches one of the picker patterns ("*", "*.*" or
// "*.ext", extension compared without case).
bool launcher_picker_pattern_match(const char* path, const char* const* patterns, int pattern_count);
// 1 when DIDEZO_UI_PICKER_SELFTEST asked for the self-test and it ran.
int launcher_file_picker_selftest();

// Tests: message boxes go to the hook instead of the screen (an empty
// function restores them).
using LauncherMessageBoxHook = std::function<void(const std::string& title, const std::string& text)>;
void launcher_platform_test_set_message_box(LauncherMessageBoxHook hook);

// Tests: a stand-in window that opens without SDL, whose logical size
// becomes `final_width` by `final_height` (0 keeps the requested size).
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
    int created_width = 0, created_height = 0;  // the size the window was created at
    int placed_width = 0, placed_height = 0;    // the size placement gave it
    int maximised = 0;
};
const LauncherPlatformOpenRequest& launcher_platform_test_last_open();
