// The launch choices of one run: filled by the command line, completed by the
// configuration and settings steps, read by every later phase. They live
// until main returns, across every return to the lobby.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/netplay_config.h"

struct LaunchRequest {
    std::string bios_path = "bios/SCPH5552.BIN";
    bool bios_given = false;           // the user named a BIOS
    bool bios_selection_seen = false;  // a BIOS was named on the command line
    std::optional<std::string> game_path;  // title configuration
    std::optional<std::string> disc_path;  // the disc choice
    bool disc_named = false;               // the disc choice came from the command line
    std::optional<std::string> memcard_dir;
    std::optional<std::string> data_dir;
    std::vector<std::string> set_list;     // --set SECTION.KEY=VALUE, in order
    int fullscreen = -1;                   // -1 unset, 0 windowed, 1 fullscreen
    int renderer = -1;                     // -1 unset, 0 software, 1 OpenGL, 2 Vulkan
    std::optional<std::string> window_title;
    std::optional<std::string> netplay_query;
    bool launcher_forced = false;
    bool launcher_choice_made = false;     // the run must not show the launcher
    int game_mode = -1;                    // -1 unset, 0 never, 1 always
    int debug_port = -1;
    bool disc_check = false;
    int exit_status = 0;
    PsxNetplayConfig netplay{};
    // A match the launcher negotiated: its end returns to the launcher.
    bool launcher_match = false;
    bool record_session = false;  // record a replay from power-on
    std::string lobby_error;  // why the last match start failed, for the launcher
    bool lobby_screen_suppressed = false;  // one-shot: the next launcher skips its lobby screen
};

// The start-up switches that the command line sets besides the launch
// choices; start-up copies them into the process-wide flags.
struct StartupSwitches {
    bool headless = false;
    bool headless_opengl = false;
    bool hidden_window = false;
    const char* replay_path = nullptr;
    const char* replay_verdict_path = nullptr;
    bool replay_fast = false;
    // An unknown option or renderer, or an option without its value: the
    // run ends with status 2.
    bool usage_error = false;
};
