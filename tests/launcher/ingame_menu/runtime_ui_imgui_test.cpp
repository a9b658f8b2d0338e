// The in-game menu's ImGui window, laid out in a bare ImGui context (no
// OpenGL): window and pane sizes, clicks on rows and buttons, the toast and
// the status countdown.
#include "launcher/ingame_menu/runtime_ui_imgui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <string>
#include <vector>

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
        if (sections) {
            EXPECT_NEAR(sections->Size.x, c.sections_w, 0.01) << c.w;
        }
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

TEST(RuntimeUiImgui, ValueTexts) {
    const char* const labels[] = {"Off", "Low", "High"};
    const int32_t values[] = {0, 5, 9};
    const DidezoRuntimeUiItem items[] = {
        {"a.text", "A", "Name", "", DIDEZO_RUNTIME_UI_TEXT, 0, 0, 1, nullptr, 0, nullptr},
        {"a.action", "A", "Go", "", DIDEZO_RUNTIME_UI_ACTION, 0, 0, 1, nullptr, 0, nullptr},
        {"a.toggle", "A", "Flag", "", DIDEZO_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"a.choice", "A", "Level", "", DIDEZO_RUNTIME_UI_CHOICE, 0, 9, 1, labels, 3, values},
        {"a.plain", "A", "Count", "", DIDEZO_RUNTIME_UI_CHOICE, 0, 9, 1, nullptr, 0, nullptr},
        {"a.range", "A", "Size", "", DIDEZO_RUNTIME_UI_RANGE, 0, 9, 1, nullptr, 0, nullptr},
        {"input.gyro_sensitivity", "A", "Gyro", "", DIDEZO_RUNTIME_UI_RANGE, 0, 400, 5, nullptr, 0, nullptr},
    };
    MenuHost host;
    DidezoRuntimeUiSpec spec = host.spec(items, 7);
    DidezoRuntimeUi* ui = didezo_runtime_ui_create(&spec);
    struct Case {
        int item;
        bool has;
        int32_t value;
        const char* text;
        const char* want;
    } cases[] = {
        {0, false, 0, nullptr, "(not set)"}, {0, false, 0, "Ann", "Ann"},     {1, false, 0, nullptr, "OPEN"},
        {2, true, 1, nullptr, "On"},         {2, true, 0, nullptr, "Off"},    {2, false, 0, nullptr, "Unavailable"},
        {3, true, 5, nullptr, "Low"},        {3, true, 4, nullptr, "Unavailable"}, {4, true, 7, nullptr, "7"},
        {5, true, -3, nullptr, "-3"},        {6, true, 125, nullptr, "1.25x"}, {6, false, 0, nullptr, "Unavailable"},
    };
    for (const Case& c : cases) {
        host.values.clear();
        host.texts.clear();
        if (c.has) host.values[items[c.item].key] = c.value;
        if (c.text) host.texts[items[c.item].key] = c.text;
        char out[96];
        imgui_value_text(ui, &items[c.item], out, sizeof out);
        EXPECT_STREQ(out, c.want) << items[c.item].key;
    }
    didezo_runtime_ui_destroy(ui);
}

TEST(RuntimeUiImgui, EditingATextItem) {
    const DidezoRuntimeUiItem items[] = {
        {"p.name", "Player", "Name", "", DIDEZO_RUNTIME_UI_TEXT, 0, 0, 1, nullptr, 0, nullptr},
    };
    MenuHost host;
    host.texts["p.name"] = "Old";
    DidezoRuntimeUiSpec spec = host.spec(items, 1);
    DidezoRuntimeUi* ui = didezo_runtime_ui_create(&spec);
    didezo_runtime_ui_open(ui);
    didezo_runtime_ui_enter_section(ui, 0);
    didezo_runtime_ui_adjust_current(ui, 1, 1, 0);  // starts editing
    ASSERT_EQ(ui->text_editing, 1);
    Context cx(1280, 720);
    cx.frame(ui);
    cx.frame(ui);
    ImGuiIO& io = ImGui::GetIO();
    for (const char* p = "New"; *p; ++p) io.AddInputCharacter(*p);  // replaces the selected text
    cx.frame(ui);
    io.AddKeyEvent(ImGuiKey_Enter, true);
    cx.frame(ui);
    io.AddKeyEvent(ImGuiKey_Enter, false);
    cx.frame(ui);
    EXPECT_EQ(host.texts["p.name"], "New");
    EXPECT_EQ(ui->text_editing, 0);

    // Escape ends editing without a commit.
    didezo_runtime_ui_adjust_current(ui, 1, 1, 0);
    ASSERT_EQ(ui->text_editing, 1);
    cx.frame(ui);
    cx.frame(ui);
    io.AddInputCharacter('X');
    cx.frame(ui);
    io.AddKeyEvent(ImGuiKey_Escape, true);
    cx.frame(ui);
    io.AddKeyEvent(ImGuiKey_Escape, false);
    cx.frame(ui);
    EXPECT_EQ(ui->text_editing, 0);
    EXPECT_EQ(host.texts["p.name"], "New");
    didezo_runtime_ui_destroy(ui);
}

TEST(RuntimeUiImgui, FontScale) {
    struct Case {
        float w, h;
        uint32_t flags;
        float scale;
    } cases[] = {
        {1280, 720, 0, 1.0f},
        {2560, 1440, 0, 2.0f},
        {1920, 1080, DIDEZO_RUNTIME_UI_FLAG_TOUCH, 1080 * 0.036f / 18.0f},
        {1280, 720, DIDEZO_RUNTIME_UI_FLAG_TOUCH, 34.0f / 18.0f},
    };
    for (const Case& c : cases) {
        Context cx(c.w, c.h);
        Menu m(c.flags);
        for (int i = 0; i < 3; ++i) cx.frame(m.ui);  // steady from frame to frame
        ImGuiWindow* w = Context::window("##didezo-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_NEAR(w->FontWindowScale, c.scale, 1e-4) << c.w << " touch " << c.flags;
    }
}

// The selection is scrolled into view once per change, so a scroll made
// since stays.
TEST(RuntimeUiImgui, SelectionScrolledIntoViewOnce) {
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i) keys.push_back("list.k" + std::to_string(i));
    std::vector<DidezoRuntimeUiItem> items;
    for (const std::string& k : keys)
        items.push_back({k.c_str(), "List", k.c_str(), "", DIDEZO_RUNTIME_UI_ACTION, 0, 0, 1, nullptr, 0, nullptr});
    MenuHost host;
    DidezoRuntimeUiSpec spec = host.spec(items.data(), items.size());
    DidezoRuntimeUi* ui = didezo_runtime_ui_create(&spec);
    didezo_runtime_ui_open(ui);
    didezo_runtime_ui_enter_section(ui, 0);
    Context cx(1280, 720);
    cx.frame(ui);
    ImGuiWindow* list = Context::window("##items");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Scroll.y, 0.0f);
    ui->selected = 25;
    cx.frame(ui);
    cx.frame(ui);
    const float down = list->Scroll.y;
    EXPECT_GT(down, 0.0f);
    ImGui::SetScrollY(list, 0.0f);
    cx.frame(ui);
    cx.frame(ui);
    EXPECT_EQ(list->Scroll.y, 0.0f);
    ui->selected = 2;
    cx.frame(ui);
    ui->selected = 25;
    cx.frame(ui);
    cx.frame(ui);
    EXPECT_FLOAT_EQ(list->Scroll.y, down);
    didezo_runtime_ui_destroy(ui);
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
