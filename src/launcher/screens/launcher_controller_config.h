// The controller configuration view: player tabs over the shown player's
// cards (input source, controller pak, mouse, motion, 3D camera, bindings,
// Zapper and shortcuts) in one column, or in two when the game runs
// fullscreen and the view is wide. UI thread only, inside a frame.
#pragma once
#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;
struct LauncherGamepadReport;

// The panel "controller_config".
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);

// The cards, each for a 0-based player; each draws nothing when it does not apply.
void cfg_card_source(LauncherModel* model, const LauncherTheme* theme, int player);
// Returns the pak port count.
int cfg_card_pak(LauncherModel* model, const LauncherTheme* theme, int player);
void cfg_card_mouse(LauncherModel* model, const LauncherTheme* theme, int player);
void cfg_card_motion(LauncherModel* model, const LauncherTheme* theme, int player);
void cfg_card_camera(LauncherModel* model, const LauncherTheme* theme, int player);
void cfg_card_zapper(LauncherModel* model, const LauncherTheme* theme);
// True when the card exists.
bool cfg_card_assist(LauncherModel* model, const LauncherTheme* theme, int player);
// The shortcut section of the shortcut card.
void draw_controller_assist_shortcuts(LauncherModel* model, const LauncherTheme* theme);

// Two columns only for a fullscreen game (`fullscreen` not 0) in a view at
// least 760 wide.
bool cfg_two_columns(int fullscreen, float available_width);
// The deadzone slider's upper end: 50, or 100 while the stored value is above 50.
int cfg_deadzone_max(int stored);
// Whether a runtime "controller." option is listed for a player with this
// source and stored gamepad name.
bool cfg_controller_option_listed(const char* key, int source, const char* pad_name);
// The gyro meter's output for a rate in rad/s: -rate x 128 x sensitivity, within +-1536.
float cfg_gyro_output(float rate, float sensitivity);
// Player 1's gamepad among `pads` (null when none): only for a gamepad
// source, matched by instance id or, with a stored GUID, by GUID.
const LauncherGamepadReport* cfg_player1_pad(const LauncherModel* model, const LauncherGamepadReport* pads,
                                             int count);
// What a typed fast-forward speed stores: clamped to 1.0..5.0 and scaled; -1
// for a value that is not finite.
int cfg_fast_forward_entry(float value, int scale);
