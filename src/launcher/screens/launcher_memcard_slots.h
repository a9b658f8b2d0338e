// The dashboard's save panel: the memory-card slots (picture, switch, file
// name, used blocks, Browse and New), the battery-save row of other consoles
// and the Quick Mods column; and the writer of new, formatted card images.
// UI thread only, inside a frame (the writer anywhere).
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

int avail_save(const LauncherModel* model);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_memcard_slot(LauncherModel* model, const LauncherTheme* theme, int slot);
void memcard_block_strip(const LauncherTheme* theme, uint16_t used_mask);
void memcard_browse_new(LauncherModel* model, const LauncherTheme* theme, int slot, float width, float height);

// "Card N · U/15" for a card tab, and the slot's card title: the file name,
// or "Memory Card N" when the path has none.
void memcard_tab_label(LauncherModel* model, int slot, char* out, size_t size);
void memcard_title(const LauncherModel* model, int slot, char* out, size_t size);
