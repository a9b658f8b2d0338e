// The display card of the settings view and the row groups the PS1 settings
// page reuses; each row edits one display setting through the model and is
// drawn only when the model offers that setting. The shader row and its
// preset folder scan. UI thread only, inside a frame.
#pragma once
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"

struct LauncherModel;

void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
bool video_card_grows(const LauncherModel* model);
void draw_display_controls(LauncherModel* model, const LauncherTheme* theme);
void draw_render_pipeline_controls(LauncherModel* model, const LauncherTheme* theme);
void row_fullscreen(LauncherModel* model, const LauncherTheme* theme);
void draw_aspect_row(LauncherModel* model, const LauncherTheme* theme);
// True when a mod forces VSync off and the row was drawn in its place.
bool draw_vsync_overridden_row(LauncherModel* model, const LauncherTheme* theme);
// The last component of an HD pack path, a trailing separator kept ("hd/").
std::string hd_pack_short_name(const char* path);

struct ShaderPresetEntry {
    std::string name;  // display name
    std::string path;  // as the folder walk produced it
};
// Rescans the shader folder into the preset list, sorted by display name.
void refresh_shader_presets();
const std::vector<ShaderPresetEntry>& shader_presets();
bool shader_path_matches(const std::string& entry_path, const char* stored_path);
// "crt/royale-fast.glslp" -> "Crt Royale Fast".
std::string shader_display_name(const std::string& relative_path);
void draw_shader_row(LauncherModel* model, const LauncherTheme* theme, float width);
// Tests: the folder scanned (empty: the asset lookup's).
void shader_presets_test_set_folder(const std::string& folder);
