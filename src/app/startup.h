// The program's entry and composition root. Phase 1 (preparation) runs here;
// the boot (phase 2) and the launcher hand-off (phase 3) follow it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "app/launch_request.h"
#include "config/user_settings.h"
#include "exec/overlay_worker.h"

// What start-up keeps of the title configuration after its record is gone.
struct TitleStartup {
    bool loaded = false;
    std::string name, id, exe_name;
    std::filesystem::path root;
    uint32_t entry_pc = 0;
    uint32_t disc_crc = 0;
    bool has_disc_crc = false;
    bool overlay_cache = false;  // [runtime] overlay_cache: start the overlay worker
    uint32_t codegen_hash = 0;
};

// Everything the phases share for one process.
struct StartupRun {
    LaunchRequest req;
    TitleStartup title;
    KestrixV4::UserSettings settings;  // this run's settings.toml, once loaded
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

// True when the variable is set to a non-empty value whose first character
// is not "0".
bool startup_env_on(const char* name);

// The launcher decision of the early passes: never when headless; when the
// user forced or declined the launcher, the forced choice unless hidden;
// never for a hidden window; otherwise unless PSX_NO_LAUNCHER is set.
bool launcher_decision_early(bool headless, bool hidden_window, bool forced, bool choice_made, bool no_launcher_env);

// The final decision: forced always shows it; otherwise PSX_NO_LAUNCHER, a
// made choice or the settings' skip_launcher = true skip it.
bool launcher_decision_final(bool forced, bool choice_made, bool no_launcher_env, bool settings_skip);

// Refuses a host pause while a netplay session runs.
int host_pause_refuse_netplay();

// 64 lowercase hexadecimal digits that identify this build (the SHA-256 of
// the program file); the same text identifies the build to netplay peers.
const char* startup_build_identity();
