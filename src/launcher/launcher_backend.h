// The launcher's frame loop: draws the launcher screens in the platform's
// window until the player plays, a build asks for a relaunch or the window
// closes. UI thread only.
#pragma once
#include <cstdint>
#include <functional>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;

extern "C" {
// 1 play, 3 relaunch after a build, 2 closed, 0 the loop ended while a setup
// job still ran. Before 1 or 3 the final PS1 bindings are written.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
const char* launcher_backend_name(void);
}

// PLAY: applies a chosen ROM patch and commits the mod selection. True when
// the game launches or a queued commit will decide.
bool launch_play_now(LauncherModel* model);
// Gives the gamepad keys held right now to an owner that keeps them until
// they are released, so a held button does nothing when gamepad navigation
// switches on.
void launcher_pad_nav_lock_held_keys();

// When the frame loop draws. At most one frame per display refresh; every
// refresh while something moves (`active`, or input within the last second),
// otherwise one frame every half second for what changes behind the screen.
// Times in nanoseconds; a last frame of 0 means none was drawn yet.
struct LauncherFramePacing {
    uint64_t refresh_ns = 16666667;
    uint64_t last_frame_ns = 0;
    uint64_t last_input_ns = 0;
};
constexpr uint64_t kLauncherSettleNs = 1000000000;
constexpr uint64_t kLauncherIdleFrameNs = 500000000;
// Longest wait for input between two looks at the frame's state.
constexpr int kLauncherWakeMs = 16;
bool launcher_frame_due(const LauncherFramePacing& pacing, uint64_t now_ns, bool active);
// How long the loop may wait for input before the next frame falls due
// (1 to kLauncherWakeMs).
int launcher_frame_wait_ms(const LauncherFramePacing& pacing, uint64_t now_ns, bool active);

// The theme of the running launcher; null outside a run.
extern const LauncherTheme* g_th;
// The gamepads polled this frame (at most 8).
const LauncherGamepadReport* launcher_gamepads(int* count);

// Tests: a loop that stands for the player; it may edit the model and returns
// the loop's result. An empty function removes it.
using LauncherBackendTestLoop = std::function<int(LauncherModel* model, const LauncherTheme* theme)>;
void launcher_backend_test_set_loop(LauncherBackendTestLoop loop);
// Tests: called in a real window after each frame is drawn and before it is
// presented, with the frame's index from 0.
using LauncherBackendTestFrameHook = std::function<void(LauncherPlatform* platform, int frame)>;
void launcher_backend_test_set_frame_hook(LauncherBackendTestFrameHook hook);
// Tests: called inside each frame after the screen's widgets are submitted
// and before the frame is rendered (ImGui's context is current).
using LauncherBackendTestUiHook = std::function<void(int frame)>;
void launcher_backend_test_set_ui_hook(LauncherBackendTestUiHook hook);
// Tests: replaces ImGui's clock with a fixed step per frame (0 restores it).
void launcher_backend_test_set_time_step(float seconds);
// Tests: the next scripted run (PSX_LAUNCHER_SCRIPT) reads the file's first
// block again, as a fresh process would.
void launcher_backend_test_restart_script();
