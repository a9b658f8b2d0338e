// The keyboard-profile row under the PS1 keyboard table: the profile list,
// Load, Save as..., Rename and Delete with their dialogs, and which profile
// the player's keys match. The list is cached and re-read after every
// operation and whenever the player's keys change. UI thread only.
#pragma once
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

// The row and its dialogs; player is 0-based.
void draw_psx_kb_profile_row(LauncherModel* model, const LauncherTheme* theme, int player);
// Re-reads the profile list and the in-use name for the player.
void kb_profile_read(LauncherModel* model, int player);
// The name field of the save and rename dialogs; out_name (33 bytes) gets the
// trimmed name. True when the name may be used.
bool kb_profile_name_box(const LauncherTheme* theme, const char* id, char* out_name, const char* exists_message,
                         bool allow_existing);
// FNV-1a over the player's 24 primary and alternate key texts.
uint32_t kb_profile_key_hash(const LauncherModel* model, int player);
// The message of the last operation while it shows (3 s); false when none.
bool kb_profile_status(const char** text, bool* error);
// The message of a profile operation's result code.
const char* kb_profile_code_message(int code);

// Tests: the cache as the row sees it, and a fresh start.
struct KbProfileView {
    int player;
    int count;
    const char* selected;
    const char* in_use;
};
KbProfileView kb_profile_view();
void kb_profile_test_reset();
// Tests: types into the name field of the open dialog.
void kb_profile_test_set_name(const char* name);
