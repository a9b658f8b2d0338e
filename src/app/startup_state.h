// Process-wide start-up state: written by start-up, read by the host front
// end, the launcher glue and the debug server.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "host/startup_services.h"  // g_data_dir

extern int g_argc;
extern char** g_argv;
extern bool g_headless;         // no window, audio or controllers
extern bool g_headless_opengl;  // headless with a hidden OpenGL context
extern bool g_hidden_window;    // full presenter in a window never shown
extern bool g_use_launcher;     // interactive, launcher available
extern const char* g_replay_path;          // may be null
extern const char* g_replay_verdict_path;  // may be null
extern bool g_replay_fast;
extern std::optional<std::filesystem::path> g_active_config_path;
extern std::string g_display_title;
// The settings.toml of this run: one copy for saving, one for the
// runtime-settings page.
extern std::filesystem::path g_settings_path;
extern std::filesystem::path g_settings_path_page;
// The BIOS image used when nothing else names one.
extern std::string g_default_bios_path;

struct StartNotice {
    uint32_t serial = 0;  // grows by one with every notice
    std::string title;
    std::string message;
};
extern StartNotice g_start_notice;
