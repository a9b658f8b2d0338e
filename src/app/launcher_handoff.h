// Phase 3: the in-process launcher window and reading its choices back; the
// same window again when a match returns to the lobby.
#pragma once
#include <cstdint>
#include <string>

#include "config/user_settings.h"

struct StartupRun;
struct TitleStartup;
struct DidezoLauncherCSettings;
struct DidezoLauncherCNetplayLaunch;

enum class LauncherOutcome {
    Boot,         // a launch was chosen: go on with the boot
    Exit,         // the run ends with run.req.exit_status
    Unavailable,  // no launcher could be shown: boot directly
};

LauncherOutcome run_launcher_handoff(StartupRun& run);

// The encodings of the launcher's settings record, both ways.
// Multiples of 320 pixels, at least 1; 4 from 1,280 pixels on.
int launcher_window_scale(int32_t width);
// Stick units (32,767 full) to percent, rounded up, and back.
int launcher_deadzone_percent(int32_t stored);
int32_t launcher_deadzone_stored(int percent);
int launcher_fast_forward_tenths(double speed);
double launcher_fast_forward_speed(int tenths);
// 1 (OpenGL) unless the code is in range (2 only when the title offers
// Vulkan) and, for software, the settings file itself names a renderer.
int launcher_renderer_code(int32_t renderer, bool named_in_file, bool vulkan);
// Swap-interval word to vsync code and back; false for a code outside 1..4.
int launcher_vsync_code(int32_t swap);
bool launcher_vsync_swap(int code, int32_t* swap);
int launcher_aspect_code(int32_t w, int32_t h);
void launcher_aspect_from_code(int code, int32_t* w, int32_t* h);
// A hotkey's pad code (action 1 rewind, 2 save-state menu, 3 fast forward),
// an invalid one replaced by the title's default.
int32_t launcher_hotkey_code(const TitleStartup& title, int action, int32_t code);
// Session slots of a negotiated match: the plan's slot count, else the launch
// record's player count, else the title's netplay player count (each when at
// least 2), raised to hold the local slot; at least 2, at most 3 when the
// host spectates and 2 otherwise.
int launcher_slot_count(int plan_slots, int launch_players, int title_players, int local_slot, bool host_spectates);

// The launcher view of the run: the loaded settings with the run's current
// choices copied in.
KestrixV4::UserSettings launcher_view_from_run(const StartupRun& run);
// Fills the record from the view.
void launcher_settings_fill(const KestrixV4::UserSettings& view, const StartupRun& run, bool renderer_named,
                            DidezoLauncherCSettings* s);
// Copies a negotiated launch into the netplay start parameters and prints
// the match line; without an active launch clears the launcher-match flag.
void launcher_netplay_take(StartupRun& run, const DidezoLauncherCNetplayLaunch& launch);

// What a rematch boots.
struct RematchPlan {
    std::string disc;
    std::string bios;
};
// The launcher again after a match returned to the lobby. Returns -1 with
// the plan filled when the boot loop runs again, else the exit status.
int run_lobby_rematch(StartupRun& run, const std::string& current_disc, RematchPlan* plan);
