// File-level defaults of the start-up module, set before main runs.
#include "app/startup_state.h"

#include "host/input_config.h"

int g_argc = 0;
char** g_argv = nullptr;
bool g_headless = false;
bool g_headless_opengl = false;
bool g_hidden_window = false;
bool g_use_launcher = false;
const char* g_replay_path = nullptr;
const char* g_replay_verdict_path = nullptr;
bool g_replay_fast = false;
std::optional<std::filesystem::path> g_active_config_path;
std::string g_display_title = "Kestrix";
std::filesystem::path g_settings_path;
std::filesystem::path g_settings_path_page;
std::string g_default_bios_path = "bios/openbios.bin";
StartNotice g_start_notice;

