// Launcher screen pieces drawn in a Dear ImGui context without a window or
// renderer: one fixed-size host window per frame, every item's id, label,
// rectangle and state recorded, and mouse clicks fed as input events.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "launcher/ingame_menu/launcher_theme.h"
#include "support/launcher_ui_context.h"

struct ImGuiContext;

namespace kxtest {

struct UiItem {
    unsigned id = 0;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::string label;
    int status = 0, item_flags = 0;
    bool disabled() const;
    float cx() const { return (x0 + x1) * 0.5f; }
    float cy() const { return (y0 + y1) * 0.5f; }
    float w() const { return x1 - x0; }
    float h() const { return y1 - y0; }
};

class HeadlessUi {
public:
    HeadlessUi(float width = 900, float height = 700);
    ~HeadlessUi();
    // One frame: `draw` runs inside a host window of the given inner size
    // (0: the display's).
    void frame(const std::function<void()>& draw, float window_width = 0, float window_height = 0);
    // Presses and releases the left button over the item, over three frames
    // of `draw`; a button reports the press in the third.
    void click(const UiItem& item, const std::function<void()>& draw, float window_width = 0,
               float window_height = 0);
    const std::vector<UiItem>& items() const { return items_; }
    // The last frame's first item whose label starts with `prefix`.
    const UiItem* find(const std::string& prefix) const;
    int count(const std::string& prefix) const;

private:
    LauncherUiContext context_;

public:
    LauncherTheme& theme = context_.theme;

private:
    std::vector<UiItem> items_;
};

}  // namespace kxtest
