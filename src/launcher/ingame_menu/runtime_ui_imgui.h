// The in-game menu drawn with Dear ImGui: one window inside a frame the
// caller has begun, in the current ImGui context. Mouse clicks and hovering
// change the model; keyboard and pad navigation stay with the model.
#pragma once

#include "launcher/ingame_menu/launcher_theme.h"
#include "launcher/ingame_menu/runtime_ui.h"

#ifdef __cplusplus
extern "C" {
#endif

// The open menu and then the toast; while closed, only the toast.
void didezo_runtime_ui_render_imgui(DidezoRuntimeUi* ui);

#ifdef __cplusplus
}

// The pieces of the window, for the window itself and for tests.
void draw_sections(DidezoRuntimeUi* ui, const LauncherTheme& theme, int compact);
void draw_items(DidezoRuntimeUi* ui, const LauncherTheme& theme, int touch, float scale);
void draw_toast(DidezoRuntimeUi* ui, const LauncherTheme& theme);
// The value column of an item row: "OPEN" for actions, "(not set)" for an
// empty text, "Unavailable" when the value cannot be read or has no label.
void imgui_value_text(const DidezoRuntimeUi* ui, const DidezoRuntimeUiItem* item, char* out, size_t cap);
#endif
