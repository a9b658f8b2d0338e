// The row layout every settings card shares: a label on the left in the
// label colour and one control on the right, sized so its widest choice
// fits. UI thread only, inside a frame.
#pragma once
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

struct SettingsChoice {
    int32_t value;
    const char* label;
};

extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kRunAheadChoices[5];
extern const SettingsChoice kVsyncChoices[4];

// Compact layout: a fixed label column in which long labels wrap. Set by the
// pages that want it for the span they draw, and reset before they return.
extern bool g_psx_compact_settings;
// Set by the settings view while it lays its cards out in two columns.
extern bool g_settings_two_columns;

void row_label_right(const char* label, const LauncherTheme* theme, float control_width);
float settings_fit_w(const char* label, const LauncherTheme* theme, float content_width, bool has_arrow);
int settings_combo_row(const char* label, const LauncherTheme* theme, const char* combo_id,
                       const SettingsChoice* choices, int count, int value);
void settings_measure_label(const char* text, void* widest);

// The cycle-button row: measures every label the cycle reaches on a copy of
// the model, then draws a 30-high button captioned with the current label.
// True when clicked (the cycle has then run). Disabled rows never cycle.
bool settings_cycle_row(const char* label, const LauncherTheme* theme, LauncherModel* model,
                        void (*cycle)(LauncherModel*), const char* (*caption)(const LauncherModel*));
// A checkbox row with a hidden identifier; true when clicked.
bool settings_checkbox_row(const char* label, const LauncherTheme* theme, const char* id, bool on);

// Tests: every row label with its rectangle, where the control starts and
// whether the row is disabled.
struct SettingsRowInfo {
    const char* label;
    float x0, y0, x1, y1;
    float control_x, control_y;
    bool disabled;
};
using SettingsRowProbe = void (*)(const SettingsRowInfo& row);
void settings_set_row_probe(SettingsRowProbe probe);
