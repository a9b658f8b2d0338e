// The PS1 settings page: the runtime's settings-file options and the
// built-in enhancement packages, read and written through the mod provider
// and arranged in cards around the launcher's own display rows, with two
// picture presets that set fifteen options at once. UI thread only.
#pragma once
#include <cstddef>
#include <functional>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"

struct LauncherModel;

// Page 0 General, 1 Display, 2 Hotkeys.
void draw_psx_settings_page(LauncherModel* model, const LauncherTheme* theme, int page);

// The card a runtime-settings option belongs to ("Audio", "System" ...), and
// whether it waits inside its card's "Advanced" section.
const char* psx_option_group(const char* option_id);
bool psx_option_advanced(const char* option_id);

// The options of the runtime feature `feature` that `keep` accepts, under
// the package's and the feature's ids, disabled while mods cannot change.
void psx_runtime_option_rows(LauncherModel* model, const char* feature,
                             const std::function<bool(const DidezoLauncherCModOption&)>& keep);

bool psx_preset_available(const LauncherModel* model);
// "Faithful", "Best" or "Custom".
const char* psx_current_preset(const LauncherModel* model);
void psx_apply_preset(LauncherModel* model, bool best);
// General page table columns for an available width.
int psx_general_columns(float available_width, bool input_offered);
// An internal-resolution choice with the screen height it reaches in
// brackets ("9x (4K)"); `out` holds 160 bytes.
void psx_ir_choice_text(const DidezoLauncherCModChoice& choice, char* out, size_t size);
