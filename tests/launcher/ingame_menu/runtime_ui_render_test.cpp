#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "launcher/ingame_menu/menu_host_fixture.h"
#include "launcher/ingame_menu/runtime_ui.h"
#include "support/png_read.h"

namespace runtime_ui_render_test {
namespace {

// The host's background under its menu image.
constexpr uint32_t kHostBackground = 0xFF10151Cu;
constexpr uint32_t kPsHeading = 0xFF2D7CFFu;

struct Canvas {
    int w, h;
    std::vector<uint32_t> px;
    Canvas(int width, int height, uint32_t fill = kHostBackground)
        : w(width), h(height), px(size_t(width) * height, fill) {}
    uint32_t at(int x, int y) const { return px[size_t(y) * w + x]; }
    void render(DidezoRuntimeUi* ui) { didezo_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); }
};

// A game picture with colour bars, so that dimming shows in the goldens.
Canvas game_picture(int w, int h) {
    Canvas c(w, h);
    const uint32_t bars[] = {0xFFE0E0E0, 0xFFE0E000, 0xFF00E0E0, 0xFF00E000, 0xFFE000E0, 0xFFE00000, 0xFF0000E0};
    for (int y = 0; y < h / 3; ++y)
        for (int x = 0; x < w; ++x) c.px[size_t(y) * w + x] = bars[x * 7 / w];
    return c;
}

void expect_golden(const std::string& name, const Canvas& c) {
    const std::string base = std::string(KX_FIXTURE_DIR) + "/launcher/" + name;
    std::vector<uint8_t> got(size_t(c.w) * c.h * 3);
    for (size_t i = 0; i < c.px.size(); ++i) {
        got[i * 3] = uint8_t(c.px[i] >> 16);
        got[i * 3 + 1] = uint8_t(c.px[i] >> 8);
        got[i * 3 + 2] = uint8_t(c.px[i]);
    }
    int gw = 0, gh = 0;
    std::vector<uint8_t> want;
    const bool ok = test_read_png_rgb(base + ".png", gw, gh, want) && gw == c.w && gh == c.h && want == got;
    if (!ok) png_write_file((base + ".got.png").c_str(), got.data(), c.w, c.h);
    EXPECT_TRUE(ok) << "golden " << base << ".png differs; see " << name << ".got.png";
}

struct Ui {
    DidezoRuntimeUi* ui;
    explicit Ui(DidezoRuntimeUi* u) : ui(u) {}
    ~Ui() { didezo_runtime_ui_destroy(ui); }
    operator DidezoRuntimeUi*() const { return ui; }
    DidezoRuntimeUi* operator->() const { return ui; }
};

// The host's built-in Game menu as the host front end builds it.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kScales[] = {"1x", "2x", "3x", "4x"};
struct GameMenu {
    MenuHost host;
    char subtitle[64] = "Mounted: Disc 1";
    DidezoRuntimeUiItem items[6] = {
        {"display.fullscreen", "Display", "Fullscreen", nullptr, DIDEZO_RUNTIME_UI_CHOICE, 0, 2, 1, kFullscreen, 3,
         nullptr},
        {"display.window_scale", "Display", "Window size", nullptr, DIDEZO_RUNTIME_UI_CHOICE, 1, 4, 1, kScales, 4,
         nullptr},
        {"audio.volume", "Audio", "Volume", nullptr, DIDEZO_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
        {"media.disc", "Disc", "Disc", nullptr, DIDEZO_RUNTIME_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
        {"media.insert", "Disc", "Insert disc", nullptr, DIDEZO_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
        {"system.resume", "Game", "Resume", nullptr, DIDEZO_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    };
    DidezoRuntimeUi* build() {
        host.values = {{"display.fullscreen", 0}, {"display.window_scale", 2}, {"audio.volume", 85}, {"media.disc", 1}};
        DidezoRuntimeUiSpec s{};
        s.title = "Game menu";
        s.subtitle = subtitle;
        s.items = items;
        s.item_count = 6;
        s.user_data = &host;
        s.get_value = MenuHost::get_value;
        s.set_value = MenuHost::set_value;
        s.action = MenuHost::action;
        s.is_enabled = MenuHost::is_enabled;
        s.theme_name = "psx";
        s.select_label = "Enter / Cross";
        s.back_label = "Esc / Circle";
        return didezo_runtime_ui_create(&s);
    }
};

// A settings menu with folders, a disabled row and a quit action.
DidezoRuntimeUi* settings_menu(MenuHost& host, uint32_t flags) {
    static const DidezoRuntimeUiItem extra[] = {
        {"video.crt", "Display/Advanced", "CRT filter", "Curved glass and phosphor mask.", DIDEZO_RUNTIME_UI_TOGGLE, 0,
         1, 1, nullptr, 0, nullptr},
        {"video.fps", "Display", "Show frame rate", nullptr, DIDEZO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"debug.trace", "System/Developer", "Frame trace", "Write a frame trace to the log.",
         DIDEZO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    };
    DidezoRuntimeUiStandardSpec s{};
    s.base = host.spec(nullptr, 0, "Settings");
    s.base.subtitle = "Ridge Demo";
    s.base.flags = flags;
    s.item_mask = 1ull << 0 | 1ull << 2 | 1ull << 11 | 1ull << 19 | 1ull << 12 | 1ull << 18;
    s.view_mode_options = 6;
    s.extra_items = extra;
    s.extra_count = 3;
    host.values = {{"display.fullscreen", 1}, {"display.view_mode", 2}, {"display.menu_dim", 60},
                   {"display.menu_opacity", 100}, {"audio.volume", 70}, {"video.crt", 1}, {"video.fps", 0},
                   {"debug.trace", 1}};
    host.disabled = {"display.menu_opacity"};
    return didezo_runtime_ui_create_standard(&s);
}

}  // namespace

TEST(RuntimeUiRender, LayoutGeometry) {
    MenuHost host;
    Ui ui(settings_menu(host, 0));
    struct Case {
        int w, h, touch, scale, panel_x, panel_w, row_h;
    };
    const Case cases[] = {{640, 480, 0, 2, 76, 488, 30},  {640, 480, 1, 2, 76, 488, 52}, {320, 200, 0, 1, 38, 244, 15},
                          {320, 224, 0, 1, 38, 244, 15},  {100, 224, 0, 1, 6, 88, 15},   {4, 100, 0, 1, 1, 1, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.touch ? " touch" : ""));
        ui->flags = c.touch ? DIDEZO_RUNTIME_UI_FLAG_TOUCH : 0;
        const DidezoRuntimeUiLayout l = runtime_layout(ui, c.w, c.h);
        EXPECT_EQ(l.scale, c.scale);
        EXPECT_EQ(l.panel_x, c.panel_x);
        EXPECT_EQ(l.panel_w, c.panel_w);
        EXPECT_EQ(l.row_h, c.row_h);
    }
}

TEST(RuntimeUiRender, PixelsItWrites) {
    MenuHost host;
    Ui ui(settings_menu(host, 0));

    // A stride below 4 x width draws nothing.
    Canvas narrow(64, 64, 0x00123456);
    didezo_runtime_ui_open(ui);
    didezo_runtime_ui_render_argb8888(ui, narrow.px.data(), 64, 64, 64 * 4 - 1);
    for (uint32_t p : narrow.px) ASSERT_EQ(p, 0x00123456u);

    // Open at 640 x 480 over a transparent picture: every pixel is written
    // opaque, the default backdrop dims by 130, the outline is PS heading.
    Canvas c(640, 480);
    c.render(ui);
    EXPECT_EQ(c.at(0, 0), 0xFF070A0Du);
    EXPECT_EQ(c.at(75, 200), 0xFF070A0Du);
    EXPECT_EQ(c.at(76, 12), kPsHeading);
    EXPECT_EQ(c.at(76 + 487, 200), kPsHeading);
    Canvas clear(320, 224, 0x00FFFFFF);
    clear.render(ui);
    for (uint32_t p : clear.px) ASSERT_EQ(p >> 24, 0xFFu);

    struct DimCase {
        float backdrop;
        uint32_t white_becomes;
    };
    const DimCase dims[] = {{0.0f, 0xFFFFFFFF}, {1.0f, 0xFF232323}, {150.0f / 255.0f, 0xFF7D7D7D}};
    for (const DimCase& d : dims) {
        SCOPED_TRACE(d.backdrop);
        didezo_runtime_ui_set_backdrop(ui, d.backdrop, 1.0f);
        Canvas white(320, 224, 0xFFFFFFFF);
        white.render(ui);
        EXPECT_EQ(white.at(2, 100), d.white_becomes);  // 220 at 1.0, by the formula
    }

    // Closed with a toast: only the toast box is drawn, nothing is dimmed.
    didezo_runtime_ui_close(ui);
    didezo_runtime_ui_set_toast(ui, "Saved", "Slot 3");
    Canvas t(320, 224, 0x00405060);
    t.render(ui);
    const int box_w = 6 * 6 + 8, box_x = (320 - box_w) / 2;  // "Slot 3" is the widest line
    for (int y = 0; y < 224; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool in_box = x >= box_x && x < box_x + box_w && y >= 4 && y < 4 + 6 + 9 * 2;
            if (in_box) {
                ASSERT_EQ(t.at(x, y) >> 24, 0xFFu) << x << "," << y;
            } else {
                ASSERT_EQ(t.at(x, y), 0x00405060u) << x << "," << y;
            }
        }
    EXPECT_EQ(t.at(box_x, 4), kPsHeading);
}

// The 5x7 font: lower case as capitals, bytes of 0x80 and above skipped
// without a gap, one fallback glyph for what has none, and no glyph cut at
// the clip.
TEST(RuntimeUiRender, FontRules) {
    MenuHost host;
    const DidezoRuntimeUiItem item{"k", "S", "x", nullptr, DIDEZO_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
    auto draw_title = [&](const char* title) {
        auto spec = host.spec(&item, 1, title);
        Ui ui(didezo_runtime_ui_create(&spec));
        didezo_runtime_ui_open(ui);
        Canvas c(320, 224);
        c.render(ui);
        return c.px;
    };
    EXPECT_EQ(draw_title("menu"), draw_title("MENU"));
    EXPECT_EQ(draw_title("M\xC3\xA9nu"), draw_title("MNU"));
    EXPECT_EQ(draw_title("`{~\x01"), draw_title("\"$&*"));
    EXPECT_NE(draw_title("`"), draw_title("?"));

    // 60 W's from x = 46: the 38th ends at x = 272, the right edge is 274.
    const std::vector<uint32_t> px = draw_title(std::string(60, 'W').c_str());
    auto at = [&](int x, int y) { return px[size_t(y) * 320 + x]; };
    EXPECT_EQ(at(272, 14), kPsHeading);
    for (int y = 14; y < 21; ++y)
        for (int x = 273; x < 280; ++x) EXPECT_NE(at(x, y), kPsHeading) << x << "," << y;
}

TEST(RuntimeUiRender, Goldens) {
    {
        GameMenu game;
        Ui ui(game.build());
        didezo_runtime_ui_open(ui);
        didezo_runtime_ui_set_status(ui, nullptr);
        Canvas list = game_picture(320, 224);
        list.render(ui);
        expect_golden("ingame_menu_game_sections", list);
        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);
        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_DOWN, 1, 0);
        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_RIGHT, 1, 0);
        Canvas page = game_picture(320, 224);
        page.render(ui);
        expect_golden("ingame_menu_game_display", page);
    }
    {
        MenuHost host;
        Ui ui(settings_menu(host, 0));
        didezo_runtime_ui_open_section(ui, "System");
        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_DOWN, 1, 0);
        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);  // quit: the prompt
        Canvas confirm = game_picture(320, 224);
        confirm.render(ui);
        expect_golden("ingame_menu_folder_confirm", confirm);

        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_DOWN, 1, 0);
        didezo_runtime_ui_handle_input(ui, DIDEZO_RUNTIME_UI_NAV_ACCEPT, 1, 0);  // into the folder
        ASSERT_STREQ(ui->folder_path, "Developer");
        didezo_runtime_ui_set_toast(ui, "Disc 2 inserted", "Swap complete.\nThe game resumes.");
        Canvas big = game_picture(640, 480);
        big.render(ui);
        expect_golden("ingame_menu_toast_640", big);
    }
    {
        MenuHost host;
        Ui ui(settings_menu(host, DIDEZO_RUNTIME_UI_FLAG_TOUCH));
        didezo_runtime_ui_open_section(ui, "Display");
        Canvas touch = game_picture(320, 224);
        touch.render(ui);
        expect_golden("ingame_menu_touch", touch);
    }
}

}  // namespace runtime_ui_render_test
