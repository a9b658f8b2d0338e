// The input and system settings cards: multitap, multitap analog and the
// virtual stylus; the BIOS choice with OpenBIOS, and the FMV optimisation
// rebuild. The settings page draws the same rows in its own cards. UI thread
// only, inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_input_controls(LauncherModel* model, const LauncherTheme* theme);
void draw_system_controls(LauncherModel* model, const LauncherTheme* theme);

// The BIOS file picker; a chosen file goes to the model, which checks it.
// `embedded` asks the setup wizard to show the built-in browser itself.
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);
