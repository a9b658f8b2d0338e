// Pieces of the launcher's main window that other screens use.
#pragma once
#include <cstddef>

#include "launcher/ingame_menu/launcher_theme.h"

struct ImVec2;
struct LauncherModel;

// The glowing call-to-action button; true only when pressed while enabled.
bool neon_cta(const char* id, const char* label, const ImVec2& size, bool enabled, bool primary,
              const LauncherTheme* theme);

// The lobby room's header line: the enabled, listed mod features ("Mods:
// NAME", "Mods: NAME +N more", "Mods: vanilla match"), or "LOBBY" without a
// mod provider.
void lobby_mods_line(const LauncherModel* model, char* out, size_t size);

// Set by the disc verdict block with the screen rows to bring into view.
extern bool g_reveal_request;
extern float g_reveal_top, g_reveal_bottom;
// The lobby room's settings dialog has read the room's settings.
extern bool g_room_settings_read;
// The lobby room's "Game ROM needed" was put off until the room is left.
extern bool g_game_copy_prompt_dismissed;
