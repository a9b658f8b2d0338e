// The main window's confirmations that are not about netplay: switching to a
// retail BIOS the build lacks, the BIOS prompt raised by PLAY, the two FMV
// rebuilds, skipping the launcher on boot and restoring defaults. Each opens
// while its model flag is set. UI thread only, inside the main window.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

// "Switch BIOS?", "BIOS not ready to Play", "Optimize FMV Playback?" and
// "Apply FMV Timing Opt?", in that order.
void draw_bios_and_fmv_confirmations(LauncherModel* model, const LauncherTheme* theme);
void draw_skip_launcher_confirm(LauncherModel* model);
void draw_restore_defaults_confirm(LauncherModel* model);

// Why "Generate & rebuild…" is disabled in the BIOS dialogs; null when enabled.
const char* bios_generate_blocker(const LauncherModel* model);
