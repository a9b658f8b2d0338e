// The program's entry and composition root. Phase 1 (preparation) runs here;
// the boot (phase 2) and the launcher hand-off (phase 3) follow it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/launch_request.h"
#include "config/runtime_config.h"
#include "config/user_settings.h"
#include "exec/overlay_worker.h"

// What start-up keeps of the title configuration after its record is gone;
// without a game.toml these are the title defaults.
struct TitleStartup {
    bool loaded = false;
    std::string name, id, region, exe_name;
    std::filesystem::path root;
    uint32_t load_address = 0, entry_pc = 0, text_size = 0;
    int32_t players = 1;
    uint32_t disc_crc = 0;
    bool has_disc_crc = false;

    std::vector<std::filesystem::path> discs;   // the title's whole set
    std::vector<std::filesystem::path> roster;  // the discs of this program
    int selected_index = 1;                     // 1-based into `roster`

    std::string window_title = "Brakmor - Vellosic Reach";
    bool window_title_given = false;  // game.toml names one
    std::string language = "en";
    std::vector<std::string> languages;
    std::string p1_device = "keyboard", p2_device = "none";
    int32_t pad_mode[2] = {1, 1};
    int32_t title_pad_mode[2] = {1, 1};
    int32_t deadzone = 3277;
    int32_t buffer_ms = 180;
    int debug_port = 4370;

    std::filesystem::path memcard_dir;  // empty: none named
    std::vector<KestrixV4::RuntimeConfig::WarmCdRoute> warm_cd_routes;
    std::string disc_speed;

    bool fast_boot = false, bios_hle = true, keep_intro = false;
    bool openbios = true;
    bool fast_loading_optout = false;
    bool content_negotiation = false;
    bool local_viewport_split = false;
    int local_viewport_aspect = 0;
    bool local_viewport_projection = false;
    bool offer_vulkan = false;
    bool lock_mode = false, lock_device = false;
    // The title's direct shortcut as a pad-code fallback: 0 none, else
    // 1 rewind, 2 save-state menu, 3 fast forward, with its button.
    int shortcut_action = 0;
    int shortcut_button = 0;

    bool overlay_cache = false;  // [runtime] overlay_cache: start the overlay worker
    uint32_t codegen_hash = 0;
    std::vector<uint32_t> overlay_native_block;
    std::string overlay_backend;
    bool overlay_autocompile = false, overlay_autocompile_tcc = false;
    std::string overlay_autocompile_cmd, overlay_autocompile_cmd_tcc;
    bool overlay_capture_history = false;
    std::string overlay_capture_persist_dir;
};

// What start-up settles from settings.toml and the command line.
struct UserStartup {
    std::filesystem::path memcard_dir;  // empty until settled
    std::filesystem::path card1, card2;
    bool enable1 = true, enable2 = true;
    bool fast_boot = false, bios_hle = true, keep_intro = false;
    int32_t buffer_ms = 180;
    std::string player_name, lobby_url;
    std::string language = "en";
    std::string device[2] = {"keyboard", "none"};
    int32_t pad_mode[2] = {1, 1};
    int32_t deadzone[2] = {3277, 3277};
    int device_index[2] = {-1, -1};  // host device per port from the launcher, -1 any
    bool multitap = true;
};

// Everything the phases share for one process.
struct StartupRun {
    LaunchRequest req;
    TitleStartup title;
    KestrixV4::UserSettings settings;  // this run's settings.toml, once loaded
    UserStartup user;
    const char* argv0 = nullptr;
    int fullscreen = -1;               // effective request after game mode
    OverlayWorkerJob overlay_job;
    std::thread overlay_thread;

    StartupRun() = default;
    StartupRun(const StartupRun&) = delete;
    StartupRun& operator=(const StartupRun&) = delete;
    ~StartupRun() { join_overlay_worker(); }

    // Joins the overlay worker when it runs; safe to call again.
    void join_overlay_worker();
};

// The whole run; returns the process exit status.
int startup_main(int argc, char** argv);

// The switch by base_env_on's rule (base/env_switches.h).
bool startup_env_on(const char* name);

// The launcher decision of the early passes: never when headless; when the
// user forced or declined the launcher, the forced choice unless hidden;
// never for a hidden window; otherwise unless PSX_NO_LAUNCHER is set.
bool launcher_decision_early(bool headless, bool hidden_window, bool forced, bool choice_made, bool no_launcher_env);

// The final decision: forced always shows it; otherwise PSX_NO_LAUNCHER, a
// made choice or the settings' skip_launcher = true skip it.
bool launcher_decision_final(bool forced, bool choice_made, bool no_launcher_env, bool settings_skip);

// The LAN lobby's start-up part: its room file goes in the data folder (the
// program folder without one), so two players on one machine, each with a
// data folder, host two rooms, and a program folder that cannot be written
// can still host; rooms are matched by the title's name.
void startup_set_lan_identity(const char* argv0, const std::string& title_name);

// Refuses a host pause while a netplay session runs.
int host_pause_refuse_netplay();

// 64 lowercase hexadecimal digits that identify this build (the SHA-256 of
// the program file); the same text identifies the build to netplay peers.
const char* startup_build_identity();
