// The launcher's frame loop: draws the launcher screens in the platform's
// window until the player plays, a build asks for a relaunch or the window
// closes. UI thread only.
#pragma once
#include <functional>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherPlatform;
struct LauncherModel;

// 1 play, 3 relaunch after a build, any other value: the window was closed.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// Tests: a loop that stands for the player; it may edit the model and returns
// the loop's result. An empty function removes it.
using LauncherBackendTestLoop = std::function<int(LauncherModel* model, const LauncherTheme* theme)>;
void launcher_backend_test_set_loop(LauncherBackendTestLoop loop);
// Tests: called in a real window after each frame is drawn and before it is
// presented, with the frame's index from 0.
using LauncherBackendTestFrameHook = std::function<void(LauncherPlatform* platform, int frame)>;
void launcher_backend_test_set_frame_hook(LauncherBackendTestFrameHook hook);
