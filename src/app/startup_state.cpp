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
std::filesystem::path g_data_dir;
std::optional<std::filesystem::path> g_active_config_path;
std::string g_display_title = "Kestrix";
std::filesystem::path g_settings_path;
std::filesystem::path g_settings_path_page;
std::string g_default_bios_path = "bios/openbios.bin";
StartNotice g_start_notice;

// Pad bits of the console's digital pad report; the stick rows move the left
// stick instead.
PsxButtonMapTable g_psx_button_map = {{
    {0x0010, "up", {}, 0},      {0x0040, "down", {}, 0},     {0x0080, "left", {}, 0},
    {0x0020, "right", {}, 0},   {0x4000, "cross", {}, 0},    {0x2000, "circle", {}, 0},
    {0x8000, "square", {}, 0},  {0x1000, "triangle", {}, 0}, {0x0400, "l1", {}, 0},
    {0x0800, "r1", {}, 0},      {0x0100, "l2", {}, 0},       {0x0200, "r2", {}, 0},
    {0x0002, "l3", {}, 0},      {0x0004, "r3", {}, 0},       {0x0008, "start", {}, 0},
    {0x0001, "select", {}, 0},  {0, "ls_up", {}, 0x0010},    {0, "ls_down", {}, 0x0040},
    {0, "ls_left", {}, 0x0080}, {0, "ls_right", {}, 0x0020}, {0, "rs_up", {}, 0},
    {0, "rs_down", {}, 0},      {0, "rs_left", {}, 0},       {0, "rs_right", {}, 0},
}};
std::map<std::string, PsxButtonMapTable> g_psx_button_map_profiles;
