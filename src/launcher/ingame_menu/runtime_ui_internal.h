// What the in-game menu's model and its software renderer share: the page
// walk over the items and the value text of an item row.
#pragma once
#include <stddef.h>

#include "launcher/ingame_menu/runtime_ui.h"

// Walks the current page: returns the row count when row is (size_t)-1;
// otherwise the item of that row (null for a folder row or past the end),
// with the folder's name copied into name (cut to cap - 1) when name is
// given and *is_folder set when the row is a folder row.
size_t runtime_ui_page_walk(const DidezoRuntimeUi* ui, size_t row, const DidezoRuntimeUiItem** item, char* name,
                            size_t cap, int* is_folder);

// The value text of an item row (96 bytes).
void runtime_ui_item_value(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, char out[96]);

// Bytes below 0x80: what the 5x7 font advances over.
int runtime_ui_text_chars(const char* text);

// The text shown right of the title: the breadcrumb inside a folder, else
// the subtitle (empty when there is none).
const char* runtime_ui_header_text(const DidezoRuntimeUi* ui, char buf[256]);
