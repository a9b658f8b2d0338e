// The screens the frame loop draws: the main window, the first-run setup
// wizard, the CRT background behind dialogs, the box-art cover, and the
// tooltip helper that test probes see. UI thread only, inside a frame.
#pragma once

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

void draw_ui(LauncherModel* model, const LauncherTheme* theme, int logical_width);
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_crt_background(const LauncherTheme* theme);
// Swaps the box art for the downloaded cover when one is stored.
void cover_show(LauncherModel* model);
// A tooltip for the last item, shown while it is hovered.
void rui_item_tooltip(const char* text);
// The same without the hover delay, wrapped at `wrap` when it is above 0;
// call only while the item is hovered.
void rui_item_tooltip_now(const char* text, float wrap = 0);

// Tests: receives each tooltip with the id of the item it belongs to.
using RuiTooltipProbe = void (*)(unsigned id, const char* text);
void rui_set_tooltip_probe(RuiTooltipProbe probe);
