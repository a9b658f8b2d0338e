// The hotkeys panel: the game window's keyboard hotkeys with their key
// combinations, up to four per hotkey on the PS1 profile and one elsewhere.
// Keys are captured by the frame loop once a chip starts the capture.
// UI thread only, inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);

// The hotkeys the panel shows, one bit per hotkey number.
unsigned hotkeys_shown_mask(const LauncherModel* model);
// Columns of the PS1 table for an available width: 300 each, 1 to 3.
int hotkeys_psx_columns(float available_width);

// One hotkey's row of chips in the PS1 layout.
struct HotkeyChip {
    char caption[64];
    bool capturing;
    int conflict;  // the other shown hotkey holding the same keys, or -1
};
struct HotkeyChipRow {
    HotkeyChip chips[4];
    int chip_count;  // max(keys, 1)
    int key_count;
    float chip_width;
    bool add_enabled, remove_enabled;
};
HotkeyChipRow hotkey_chip_row(const LauncherModel* model, unsigned mask, int hotkey);
