// Accessory paks and the solar sensor of other console profiles: the pak
// kind picker, the Transfer Pak card with its cartridge and battery save, the
// dashboard panel of enabled paks and the solar-sensor panel. The PS1
// profile offers no pak ports and no sensor, so none of it draws there. UI
// thread only, inside a frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

// What the game's cartridge-inspection callback writes into a port's 152
// bytes of cartridge information.
struct LauncherTpakInfo {
    char title[64];
    char save_description[64];
    char cart_id[16];
    int32_t colour;  // 1..4 picks a cartridge picture
    int32_t reserved;
};
static_assert(sizeof(LauncherTpakInfo) == 152, "the cartridge information is 152 bytes");

// The combo "##pakkind": "None" or "Transfer Pak".
void pak_kind_picker(LauncherModel* model, int port, float width);
// "PLAYER n - TRANSFER PAK" or "PLAYER n - NONE"; returns `out`.
const char* pak_card_heading(const LauncherModel* model, int port, char* out, size_t size);
void draw_pak_card(LauncherModel* model, const LauncherTheme* theme, int port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme* theme, int port);

int avail_tpak(const LauncherModel* model);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
int avail_solar(const LauncherModel* model);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);

// Cards per row of the pak panel: how many 300-wide cards (plus the gap)
// fit, at least 1, at most `cards`.
int tpak_columns(float available_width, float gap, int cards);
// Tests: forgets the solar panel's edits.
void solar_panel_test_reset();
