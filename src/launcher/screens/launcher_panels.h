// The named panels the console profiles list for their pages, in one static
// table that code outside the screens can enumerate.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

struct LauncherPanel {
    const char* id;
    int page;          // 0 dashboard, 1 settings, 2 controller view
    int layout_class;  // 0..2, read by the settings page of profiles other than PS1
    int (*available)(const LauncherModel* model);
    void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

extern "C" {
const LauncherPanel* launcher_panels_all(void);
const LauncherPanel* launcher_panel_find(const char* id);
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);
}

// Set while the game panel fills a full-height left column, and while the
// save panel sits under a controller area; read by those panels.
extern bool g_game_panel_fills_column;
extern bool g_save_panel_below_controller;
extern float g_main_window_height;
