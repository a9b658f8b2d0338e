// The dashboard's game panel (cover and gallery, disc verdict, the image
// pickers, disc set, notes and save row) and the small identity panel beside
// it. Presentation state only; every change goes through the model. UI thread
// only, inside a frame.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_platform.h"

struct LauncherModel;

void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
int avail_identity(const LauncherModel* model);
void draw_verdict_block(LauncherModel* model, const LauncherTheme* theme, float width, bool with_disc_selector,
                        bool reveal_note);
void draw_disc_selector(LauncherModel* model, const LauncherTheme* theme, bool boxed, float width);
void draw_save_row(LauncherModel* model, const LauncherTheme* theme);
void state_mark(bool ok, const LauncherTheme* theme, const float* colour);
void kv_row(const char* label, const char* value, const LauncherTheme* theme, bool with_mark, bool ok,
            const float* colour);
void hero_boxart_centered(const LauncherTexture* texture, float height, float width);
bool corner_button(const char* id, float size, bool enabled, int icon, const LauncherTheme* theme);
int cover_serials(LauncherModel* model, char out[4][16]);
std::string user_file(const LauncherModel* model, const char* name);

// The verdict block's headline (icon 0 ok, 1 warn, 2 bad, 3 none) and its
// checklist rows, as drawn.
struct VerdictHeadline {
    const char* text;
    int icon;
    const float* colour;  // null: the text colour
};
VerdictHeadline verdict_headline(const LauncherModel* model, const LauncherTheme* theme);
struct ChecklistRow {
    const char* label;
    const char* value;
    bool mark, ok;
    const float* colour;  // of a cross; null: warn
};
// Up to five rows; `tracks` holds the track count's text.
int verdict_checklist(const LauncherModel* model, ChecklistRow out[5], char tracks[16]);

// The fixed red of refusals.
extern const float kRefusalRed[4];

// The room left for the cover: the dashboard height less the window's inner
// margins and everything drawn below the cover, at most 368. `status_height`
// and `rom_note_height` are the wrapped heights of those texts with their
// spacing (0 when empty); `builtin_offered` that the built-in browser row
// shows. Below 96 the panel draws no cover.
float game_cover_height(const LauncherModel* model, float dashboard_height, float padding_y, float status_height,
                        float rom_note_height, bool builtin_offered);

// The cover gallery of the current disc serial, rebuilt only when it changes.
struct GameGallery {
    std::string key;
    std::vector<std::string> paths;
    std::vector<LauncherTexture> textures;
    int index = 0;
    bool modal_open = false;
};
const GameGallery& game_gallery();
void game_gallery_refresh(const LauncherModel* model);
// Frees the textures and forgets the serial.
void game_gallery_clear();
// The end of a launcher run: the gallery is cleared and a toast dropped (the
// next run's clock starts again at zero).
void game_panel_run_end();
void game_gallery_step(int delta);
constexpr uint64_t kGalleryPixelBudget = 33554432;

// The toast line above the cover's bottom edge, shown for 8 seconds.
void game_toast(const char* text);
// The toast's text while it shows, else empty.
const char* game_toast_text();

// Tests: the catalogue scan, texture loading and freeing the gallery uses;
// empty functions restore the real ones.
struct GameGalleryIo {
    std::function<std::vector<std::string>(const std::string& root, const std::string& serial)> scan;
    std::function<LauncherTexture(const std::string& path)> load;
    std::function<void(LauncherTexture*)> release;
};
void game_gallery_test_set_io(GameGalleryIo io);
