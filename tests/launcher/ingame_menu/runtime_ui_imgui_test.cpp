// The in-game menu's ImGui window, laid out in a bare ImGui context (no
// OpenGL): window and pane sizes, clicks on rows and buttons, the toast and
// the status countdown.
#include "launcher/ingame_menu/runtime_ui_imgui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>

#include "launcher/ingame_menu/menu_host_fixture.h"

namespace {

// A fresh ImGui context with the menu's default font, destroyed afterwards.
struct Context {
    ImGuiContext* ctx;
    Context(float w, float h) {
        ctx = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = 1.0f / 60.0f;
        ImFontConfig cfg;
        cfg.SizePixels = 18.0f;
        io.Fonts->AddFontDefault(&cfg);
    }
    ~Context() { ImGui::DestroyContext(ctx); }
    void frame(DidezoRuntimeUi* ui) {
        ImGui::NewFrame();
        didezo_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    // The window drawn last frame whose name is or ends in name.
    static ImGuiWindow* window(const char* name) {
        for (ImGuiWindow* w : GImGui->Windows) {
            if (!w->Active) continue;
            const std::string n = w->Name;
            if (n == name) return w;
            const size_t at = n.find(std::string("/") + name);
            if (at != std::string::npos) return w;
        }
        return nullptr;
    }
};

const char* const kChoices[] = {"Low", "High"};
const DidezoRuntimeUiItem kItems[] = {
    {"video.level", "Video", "Level", "", DIDEZO_RUNTIME_UI_RANGE, 0, 10, 1, nullptr, 0, nullptr},
    {"video.mode", "Video", "Mode", "", DIDEZO_RUNTIME_UI_CHOICE, 0, 1, 1, kChoices, 2, nullptr},
    {"audio.mute", "Audio", "Mute", "", DIDEZO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

struct Menu {
    MenuHost host;
    DidezoRuntimeUi* ui;
    explicit Menu(uint32_t flags = 0) {
        DidezoRuntimeUiSpec s = host.spec(kItems, 3);
        s.theme_name = "psx";
        s.flags = flags;
        ui = didezo_runtime_ui_create(&s);
        host.values["video.level"] = 5;
        host.values["video.mode"] = 0;
        host.values["audio.mute"] = 0;
        didezo_runtime_ui_open(ui);
    }
    ~Menu() { didezo_runtime_ui_destroy(ui); }
};

TEST(RuntimeUiImgui, WindowAndPaneSizes) {
    struct Case {
        float w, h;
        uint32_t flags;
        float win_w, win_h;
        bool wide;
        float sections_w;
    } cases[] = {
        {1280, 720, 0, 780, 672, true, 190},
        {2560, 1440, 0, 1560, 1344, true, 380},
        {1920, 1080, DIDEZO_RUNTIME_UI_FLAG_TOUCH, 1866, 1026, true, 373},
        {687, 720, 0, 639, 672, false, 0},  // just below 640: one column
        {688, 720, 0, 640, 672, true, 190},
    };
    for (const Case& c : cases) {
        Context cx(c.w, c.h);
        Menu m(c.flags);
        cx.frame(m.ui);
        cx.frame(m.ui);
        ImGuiWindow* w = Context::window("##didezo-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Size.x, c.win_w) << c.w;
        EXPECT_FLOAT_EQ(w->Size.y, c.win_h) << c.w;
        EXPECT_FLOAT_EQ(w->Pos.x, (c.w - c.win_w) / 2) << c.w;
        EXPECT_FLOAT_EQ(w->Pos.y, (c.h - c.win_h) / 2) << c.w;
        ImGuiWindow* sections = Context::window("##sections");
        EXPECT_EQ(sections != nullptr, c.wide) << c.w;
        EXPECT_EQ(Context::window("##items") != nullptr, c.wide) << c.w;
        EXPECT_EQ(Context::window("##content") != nullptr, !c.wide) << c.w;
        if (sections) EXPECT_NEAR(sections->Size.x, c.sections_w, 0.01) << c.w;
        EXPECT_NE(Context::window("##footer"), nullptr);
    }
}

// A point inside a window's content, y from its top.
ImVec2 at(ImGuiWindow* w, float x, float y) { return ImVec2(w->Pos.x + x, w->Pos.y + y); }

void click(Context& cx, DidezoRuntimeUi* ui, ImVec2 p) {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(p.x, p.y);
    cx.frame(ui);
    io.AddMouseButtonEvent(0, true);
    cx.frame(ui);
    io.AddMouseButtonEvent(0, false);
    cx.frame(ui);
}

TEST(RuntimeUiImgui, ClicksAndHover) {
    Context cx(1280, 720);
    Menu m;
    cx.frame(m.ui);
    // Hovering the second section makes it current without entering it.
    ImGuiWindow* sections = Context::window("##sections");
    ASSERT_NE(sections, nullptr);
    ImGui::GetIO().AddMousePosEvent(sections->Pos.x + 40, sections->Pos.y + 24 + 44 + 8 + 22);
    cx.frame(m.ui);
    cx.frame(m.ui);
    EXPECT_EQ(m.ui->section, 1u);
    EXPECT_EQ(m.ui->in_section, 0);
    click(cx, m.ui, ImVec2(sections->Pos.x + 40, sections->Pos.y + 24 + 22));
    EXPECT_EQ(m.ui->section, 0u);

    // Find the range row by hovering down the items pane.
    ImGuiWindow* items = Context::window("##items");
    ASSERT_NE(items, nullptr);
    float y = 0;
    for (y = 30; y < 200; y += 4) {
        ImGui::GetIO().AddMousePosEvent(items->Pos.x + 60, items->Pos.y + y);
        cx.frame(m.ui);
        cx.frame(m.ui);
        if (m.ui->in_section) break;
    }
    ASSERT_EQ(m.ui->in_section, 1);
    ASSERT_EQ(m.ui->selected, 0u);
    y += 20;  // the row's middle
    m.host.log.clear();
    click(cx, m.ui, at(items, 60, y));
    EXPECT_EQ(m.host.values["video.level"], 5) << "a click on a range row only selects it";
    EXPECT_TRUE(m.host.log.empty()) << m.host.log[0];
    // From the right edge the first button met is "+", then "-".
    int plus_x = -1;
    for (float x = items->Size.x - 4; x > items->Size.x - 140 && plus_x < 0; x -= 4) {
        click(cx, m.ui, at(items, x, y));
        if (m.host.values["video.level"] != 5) plus_x = int(x);
    }
    ASSERT_GE(plus_x, 0);
    EXPECT_EQ(m.host.values["video.level"], 6);
    click(cx, m.ui, at(items, float(plus_x - 38 - 6), y));
    EXPECT_EQ(m.host.values["video.level"], 5);

    // A click on a choice row advances it.
    for (float yy = y + 20; yy < y + 120; yy += 4) {
        ImGui::GetIO().AddMousePosEvent(items->Pos.x + 60, items->Pos.y + yy);
        cx.frame(m.ui);
        if (m.ui->selected == 1u) {
            click(cx, m.ui, at(items, 60, yy + 6));
            break;
        }
    }
    EXPECT_EQ(m.host.values["video.mode"], 1);

    // Resume closes.
    ImGuiWindow* footer = Context::window("##footer");
    ASSERT_NE(footer, nullptr);
    click(cx, m.ui, ImVec2(footer->Pos.x + footer->Size.x + 8 + 20, footer->Pos.y + 10));
    EXPECT_EQ(m.ui->open, 0);
}

TEST(RuntimeUiImgui, ClosedMenuDrawsOnlyTheToast) {
    Context cx(1280, 720);
    Menu m;
    didezo_runtime_ui_close(m.ui);
    didezo_runtime_ui_set_toast(m.ui, "Saved", "Slot 1");
    cx.frame(m.ui);
    EXPECT_EQ(Context::window("##didezo-runtime-ui"), nullptr);
    ImGuiWindow* toast = Context::window("##didezo-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    cx.frame(m.ui);
    EXPECT_NEAR(toast->Pos.x + toast->Size.x / 2, 640, 1.0);
    EXPECT_FLOAT_EQ(toast->Pos.y, 24);
    didezo_runtime_ui_set_toast(m.ui, "", "");
    cx.frame(m.ui);
    EXPECT_EQ(Context::window("##didezo-runtime-ui-toast"), nullptr);
}

TEST(RuntimeUiImgui, StatusCountsDownByElapsedTime) {
    Context cx(1280, 720);
    Menu m;
    m.ui->status_ticks = 10;
    std::strcpy(m.ui->status_text, "Hello");
    struct Step {
        float dt;
        uint32_t ticks;
        float frac;
    } steps[] = {{0.1f, 4, 0.0f}, {0.025f, 3, 0.5f}, {0.05f, 0, 0.0f}};
    for (const Step& s : steps) {
        ImGui::GetIO().DeltaTime = s.dt;
        cx.frame(m.ui);
        EXPECT_EQ(m.ui->status_ticks, s.ticks) << s.dt;
        EXPECT_NEAR(m.ui->status_frac, s.frac, 1e-4) << s.dt;
    }
}

TEST(RuntimeUiImgui, NothingWithoutModelContextOrDisplay) {
    Menu m;
    didezo_runtime_ui_render_imgui(m.ui);  // no context
    Context cx(0, 720);
    cx.frame(m.ui);
    EXPECT_EQ(Context::window("##didezo-runtime-ui"), nullptr);
    cx.frame(nullptr);
}

}  // namespace
