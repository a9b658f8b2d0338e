// The audio card of the settings view and its audio-buffer slider, which the
// mod option widgets reuse for every 20..180 ms option in steps of 5.
// UI thread only, inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_audio_controls(LauncherModel* model, const LauncherTheme* theme);
// True when the value changed this frame.
bool draw_audio_buffer_slider(const char* id, int* milliseconds);
// The slider position 0..32 of a value, and the caption of a value.
int audio_buffer_position(int milliseconds);
const char* audio_buffer_caption(int milliseconds);
