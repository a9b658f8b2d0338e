// The dashboard's controller panel and the pieces it shares with the
// controller configuration: the input-source combo items, the pad types a
// player may choose and their two widgets, and the netplay seat guess.
// Sources: 0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse, 4 GunCon. Pad modes:
// 1 analog, 2 digital, 3 neGcon. UI thread only, inside a frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;

struct PadModeOpt {
    int32_t mode;
    const char* label;
};
constexpr int kPadModeOptMax = 9;

// The pad types the model offers; writes at most kPadModeOptMax, returns the count.
int pad_mode_options(const LauncherModel* model, PadModeOpt* out);
// The combo "##padtype".
void pad_mode_combo(LauncherModel* model, int player, bool enabled, bool show_value, float width);
// A row of pad-type buttons.
void pad_mode_selector(LauncherModel* model, const LauncherTheme* theme, int player, float width);

// One gamepad entry of an input-source list.
struct SourcePadEntry {
    char guid[40];
    char label[64];
    char text[96];  // what the entry reads: the label, with "(disconnected)" when not connected
    int32_t instance;
    bool connected, selected, disabled;
};
constexpr int kSourcePadMax = 32;
// The gamepad entries for `player` over the connected pads (profiles other
// than NES); returns the count written to `out` (kSourcePadMax at most).
int source_pad_entries(const LauncherModel* model, int player, const LauncherGamepadReport* pads, int pad_count,
                       SourcePadEntry* out);
// True when another shown player already uses a pointer device.
bool source_pointer_taken(const LauncherModel* model, int player);
// Fills an open combo. Mode 0 an ordinary player, 1 player 1 while mouse
// pairing is offered, 2 the gamepad paired with the mouse.
void draw_source_selectables(LauncherModel* model, int player, int mode);

// The dashboard panel "controller".
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
// The local player's 0-based seat in a netplay hand-off (0 when unknown).
int np_guess_local_seat(const LauncherModel* model);
// The card's heading: "PLAYER n", for player 1 in netplay "PLAYER s / NETPLAY"
// with the guessed seat. Returns `out`.
const char* controller_card_heading(const LauncherModel* model, int player, char* out, size_t size);

// Tests: the screen rectangle of the controller picture last drawn.
void controller_panel_picture_rect(float* x0, float* y0, float* x1, float* y1);
