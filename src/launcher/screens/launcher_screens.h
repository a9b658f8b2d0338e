// The screens the frame loop draws: the main window, the first-run setup
// wizard, the CRT background behind dialogs, the box-art cover, and the
// tooltip helper that test probes see. UI thread only, inside a frame.
#pragma once

#include "launcher/ingame_menu/launcher_theme.h"

struct ImVec2;
struct LauncherModel;

void draw_ui(LauncherModel* model, const LauncherTheme* theme, int logical_width);
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
// The wizard is up and hosts the BIOS dialogs it raises as its own children.
bool setup_wizard_showing(const LauncherModel* model);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme* theme);
// The text link to the disc-dumping tool's project page.
void setup_url_link();
// Paints the area behind every window in the running theme `g_th`.
void draw_crt_background(const ImVec2& pos, const ImVec2& size);
// Swaps the box art for the downloaded cover when one is stored.
void cover_show(LauncherModel* model);
// A tooltip for the last item, shown while it is hovered.
void rui_item_tooltip(const char* text);

// Tests: receives each tooltip with the id of the item it belongs to.
using RuiTooltipProbe = void (*)(unsigned id, const char* text);
void rui_set_tooltip_probe(RuiTooltipProbe probe);
