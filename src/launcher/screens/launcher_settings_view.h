// Bodies of the main window: the settings view (the PS1 tabs, or the other
// profiles' two-column arrangement of settings panels), the Assist Tools
// view with its speed and shortcut bindings, and the credits. UI thread only.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;
struct LauncherGamepadReport;

void draw_settings_view(LauncherModel* model, const LauncherTheme* theme);
void draw_assist_view(LauncherModel* model, const LauncherTheme* theme);
void draw_credits_view(LauncherModel* model, const LauncherTheme* theme);

// Whether the shortcut table has its Controller column over these pads.
bool assist_controller_column(const LauncherModel* model, const LauncherGamepadReport* pads, int pad_count);
// One row of a shortcut table (Action, Keyboard and, when shown,
// Controller), with the texts a running capture shows in its buttons.
void assist_shortcut_row(LauncherModel* model, int index, bool pad_column, float button_width, const char* key_wait,
                         const char* pad_wait);
// The notes under a shortcut table: the Select rule, or why the controller
// column is hidden.
void assist_shortcut_notes(LauncherModel* model, const LauncherTheme* theme, bool pad_column);
// The two-column test of the other profiles' settings layout.
bool settings_two_columns(float available_width, float space_m);
