// The launcher's images and fonts: where they are found beside the program,
// which texture slot each image fills, and the font atlas (main font with
// Japanese, symbols and monochrome emoji merged in, colour emoji placed as
// custom glyphs) together with the style built from the theme. UI thread
// only; textures and the atlas live for one launcher run.
#pragma once
#include <functional>
#include <string>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;

struct LauncherTextures {
    LauncherTexture boxart, pad, pad_analog, pad_digital, brand, wordmark;
    LauncherTexture carts[5];  // empty, red, blue, yellow, green
    LauncherTexture tpak_empty;
    LauncherTexture verdict[4];  // ok, warn, bad, none
    LauncherTexture memcard;
};
LauncherTextures& launcher_textures();

// The path to open for a path relative to the program's folder; absolute
// paths (with a leading slash or a drive letter) come back unchanged. Every
// backslash becomes a slash.
std::string asset(const char* path);

// Loads every texture slot and the flag sheet for this run.
void launcher_assets_load(const LauncherModel* model);
void launcher_assets_free();

struct LauncherFontPaths {
    std::string main, japanese, symbols, emoji;
};
LauncherFontPaths launcher_font_paths();

// Rebuilds the atlas for the theme at the display scale; then clears the
// emoji module's rebuild request (font_rebuild_requested).
void launcher_fonts_build(const LauncherTheme* theme, float display_scale, const LauncherFontPaths& paths);
// The whole ImGui style from the theme.
void launcher_style_build(const LauncherTheme* theme);

// Tests: what the last build did.
struct LauncherFontBuildInfo {
    bool main_from_file = false;
    int merged = 0;  // merged font files that opened
    float density = 0;
    int oversample = 0;
    int emoji_placed = 0;
    int emoji_pixel_size = 0;
    size_t emoji_bytes = 0;
};
const LauncherFontBuildInfo& launcher_fonts_last_build();

// Tests: the loader texture slots use (tolerance -1 for a plain load), and
// the folder used in place of the program's; empty functions/strings restore.
using LauncherTextureLoader = std::function<LauncherTexture(const std::string& path, int tolerance)>;
void launcher_assets_test_set_loader(LauncherTextureLoader loader);
void launcher_assets_test_set_base(const std::string& base);
// Tests: forgets that the emoji backend line was printed.
void launcher_assets_test_reset_log();
