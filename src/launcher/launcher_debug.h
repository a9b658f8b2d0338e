// Scripted launcher automation for tests and screenshots: LNG_SCRIPT holds
// ';'-separated commands that the frame loop runs one per frame (switching
// views, selecting players, discs and tabs, starting captures, injecting
// gamepad, mouse, key and text events, resizing, screenshots, waits, quit).
// Launcher main thread only.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

// Synthetic gamepad events carry this joystick instance id.
constexpr int kLauncherSynthPadId = 42;

void launcher_debug_init();
bool launcher_debug_active();
// Runs the next command. True when the script has ended (after "quit" or its
// last command); the model's exit_request is then 2.
bool launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// The same before a model exists: only size, click, key, text, wait, shot and
// quit run; other commands wait.
bool launcher_debug_step_pending(LauncherPlatform* platform);

// Reads the current framebuffer and writes it as a PNG (top row first).
bool launcher_capture_png(const char* path, int width, int height);

void synth_pad_button(int button);
void synth_pad_axis(int axis, int value);
void synth_click(LauncherPlatform* platform, float x, float y);
void synth_key(LauncherPlatform* platform, int key);
