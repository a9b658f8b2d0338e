// Small drawing pieces the launcher screens share: tab rows, segmented and
// centred buttons, status dots, card headings, left-shortened paths and
// pictures fitted into boxes. Stateless; UI thread only, inside a frame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_platform.h"

struct ImVec2;
struct ImVec4;

// What the screens' files share: the translated text, "has text" and the
// theme's muted text colour (ImGui's disabled colour without a theme).
namespace rui {
inline const char* tr(const char* s) { return launcher_i18n_text(s); }
inline bool nonempty(const char* s) { return s && *s; }
ImVec4 muted(const LauncherTheme* theme);
}  // namespace rui

struct RuiPlayerTabsLook {
    uint32_t idle_fill, hover_fill, selected_fill, outline, label, selected_label, accent_bar, dot_connected,
        dot_empty;
    float row_height = 34;
    float gap = 4;
    float rounding = 0;
};

RuiPlayerTabsLook dash_tabs_look(const LauncherTheme* theme);
int rui_tab_rows(const char* id, int count, int selected, const char* const* labels, const uint8_t* flags,
                 float width, const RuiPlayerTabsLook& look, int max_per_row, int step);
int rui_player_tabs(int count, int selected, const uint8_t* connected_flags, float width,
                    const RuiPlayerTabsLook& look, const char* label);
// Columns of a tab row: min(count, max_per_row), falling back to 2 and then 1
// when the widest tab does not fit.
int rui_tab_columns(int count, int max_per_row, float tab_width, float width, float gap);
// The shoulder step of the player tabs: 0 while typing, while an item is
// active, while a popup is open or while the left face button is held.
int rui_tab_step(bool text_input, bool item_active, bool popup_open, bool face_left_held, bool right_pressed,
                 bool left_pressed);

bool segment_button(const char* id, const char* label, bool selected, bool enabled, const LauncherTheme* theme,
                    float width, float height);
bool centered_button(const char* id, const char* label, const ImVec2& size);
void draw_dot(bool on, uint32_t on_colour, uint32_t off_colour);
void eyebrow_tracked(const char* text);
// Shortens from the left with a leading "…", dropping whole UTF-8 characters
// so the rest never starts inside one. `measure` gives a text's width.
const char* elide_left_measured(const char* text, float width, char* out, size_t out_size,
                                float (*measure)(const char* text));
const char* elide_left(const char* text, float width, char* out, size_t out_size);
void image_fit_centered(const LauncherTexture* texture, float box_width, float box_height, float area_width);

uint32_t rui_colour(const float* c, float alpha_scale = 1.0f);
