// The PS1 menu provider against a recording host table: attach, the item
// set, the callbacks, opening and closing, events and the one lock.
#include "launcher/ingame_menu/psx_menu_provider.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "launcher/launcher_c_api.h"

namespace psx_menu_provider_test {
namespace {

// Everything the fake host answers, and every call it receives.
struct Fake {
    std::vector<std::string> log;
    std::map<int, int> session;
    std::map<int, int> session_set_result;  // default 1
    std::map<int, int> session_enabled;     // default 1
    int netplay = 0;
    int set_paused_result = 1;
    int video_apply_result = 0;
    PsxHostVideoSettings video{};
    int discs = 2;
    int mounted = 1;
    int insert_result = 0;
    int renderer_count = 2;
    int vrr = 0;
    DidezoLauncherCModProvider* mods = nullptr;
};
Fake* g_fake = nullptr;

void note(const std::string& s) { g_fake->log.push_back(s); }

const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

PsxMenuHost make_host(bool session) {
    PsxMenuHost h{};
    h.abi = 2;
    h.set_paused = [](int p) {
        note("set_paused " + std::to_string(p));
        return p ? g_fake->set_paused_result : 1;
    };
    h.netplay_active = [] { return g_fake->netplay; };
    h.video_get = [](PsxHostVideoSettings* out) { *out = g_fake->video; };
    h.video_apply = [](const PsxHostVideoSettings* v) {
        g_fake->video = *v;
        note("video_apply r" + std::to_string(v->renderer_backend) + " t" + std::to_string(v->render_thread) + " v" +
             std::to_string(v->vsync_mode));
        return g_fake->video_apply_result;
    };
    h.request_exit = [](int how) { note("exit " + std::to_string(how)); };
    h.disc_count = [] { return g_fake->discs; };
    h.disc_mounted = [] { return g_fake->mounted; };
    h.disc_path = [](int d) -> const char* { return d >= 1 && d <= g_fake->discs ? "/discs/game.cue" : nullptr; };
    h.disc_insert = [](int d) {
        note("insert " + std::to_string(d));
        return g_fake->insert_result;
    };
    h.launcher_game_info = [](DidezoLauncherCGameInfo* info) {
        info->renderer_labels = kRenderers;
        info->renderer_count = g_fake->renderer_count;
        info->vrr_offered = g_fake->vrr;
        info->mods = g_fake->mods;
    };
    if (session) {
        h.session_get = [](int id, int* out) {
            auto it = g_fake->session.find(id);
            if (it == g_fake->session.end()) return 0;
            *out = it->second;
            return 1;
        };
        h.session_set = [](int id, int v) {
            note("session_set " + std::to_string(id) + "=" + std::to_string(v));
            auto it = g_fake->session_set_result.find(id);
            const int r = it == g_fake->session_set_result.end() ? 1 : it->second;
            if (r) g_fake->session[id] = v;
            return r;
        };
        h.session_enabled = [](int id) {
            auto it = g_fake->session_enabled.find(id);
            return it == g_fake->session_enabled.end() ? 1 : it->second;
        };
    }
    return h;
}

class PsxMenuProviderTest : public testing::Test {
protected:
    void SetUp() override { g_fake = &fake; }
    void TearDown() override {
        provider()->detach(nullptr);
        g_fake = nullptr;
    }
    static const rui_psx::PsxMenuProvider* provider() { return didezo_ui_psx_menu_provider(); }
    bool attach(bool session = true) {
        host = make_host(session);
        return provider()->attach(nullptr, nullptr, nullptr, &host) == 1;
    }
    DidezoRuntimeUi* ui() { return rui_psx::model(); }
    const DidezoRuntimeUiItem* item(const char* key) {
        for (size_t i = 0; i < ui()->item_count; ++i)
            if (std::strcmp(ui()->items[i].key, key) == 0) return &ui()->items[i];
        return nullptr;
    }
    int set(const char* key, int v) { return ui()->set_value(ui()->user_data, item(key), v); }
    int get(const char* key, int* v) { return ui()->get_value(ui()->user_data, item(key), v); }
    void act(const char* key) { ui()->action(ui()->user_data, item(key)); }
    bool enabled(const char* key) { return didezo_runtime_ui_item_enabled(ui(), item(key)) != 0; }
    void open() { provider()->set_open(nullptr, 1, 0, 0); }
    bool is_open() { return provider()->is_open(nullptr) != 0; }
    // The model keeps the first 47 bytes of a status text.
    static std::string shown(const char* text) { return std::string(text).substr(0, 47); }
    std::string status() { return ui()->status_text; }
    std::vector<std::string> sections() {
        std::vector<std::string> v;
        for (size_t s = 0; s < ui()->section_count; ++s) v.push_back(ui()->sections[s]);
        return v;
    }
    std::vector<std::string> labels(const DidezoRuntimeUiItem* it) {
        std::vector<std::string> v;
        for (size_t i = 0; i < it->choice_count; ++i) v.push_back(it->choice_labels[i]);
        return v;
    }

    Fake fake;
    PsxMenuHost host{};
};

TEST_F(PsxMenuProviderTest, RecordAndAttachRefusals) {
    const auto* p = provider();
    EXPECT_EQ(p->abi, 2);
    EXPECT_STREQ(p->name, "didezo-ui");
    EXPECT_EQ(p->user_data, nullptr);
    EXPECT_EQ(p->attach(nullptr, nullptr, nullptr, nullptr), 0);
    PsxMenuHost old = make_host(true);
    old.abi = 1;
    EXPECT_EQ(p->attach(nullptr, nullptr, nullptr, &old), 0);
    EXPECT_EQ(ui(), nullptr);
    // Refused while attached leaves the earlier model alone.
    ASSERT_TRUE(attach());
    EXPECT_EQ(p->attach(nullptr, nullptr, nullptr, &old), 0);
    EXPECT_NE(ui(), nullptr);
    p->detach(nullptr);
    EXPECT_EQ(ui(), nullptr);
    EXPECT_EQ(p->is_open(nullptr), 0);
}

TEST_F(PsxMenuProviderTest, ItemsWithAndWithoutSessionSettings) {
    ASSERT_TRUE(attach(false));
    EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "System", "Graphics", "Disc"}));
    std::vector<std::string> rows;
    for (size_t s = 0; s < ui()->section_count; ++s)
        for (size_t n = 0; n < didezo_runtime_ui_section_item_count(ui(), s); ++n)
            rows.push_back(didezo_runtime_ui_section_item(ui(), s, n)->label);
    EXPECT_EQ(rows, (std::vector<std::string>{"Fullscreen", "Resume game", "Pause in menu", "Return to launcher",
                                              "Quit game", "Renderer", "Render thread", "Present thread", "VSync",
                                              "Selected disc", "Insert disc and resume"}));
    EXPECT_EQ(item("display.window_scale"), nullptr);
    int v = 0;
    EXPECT_EQ(get("graphics.renderer", &v), 1);

    ASSERT_TRUE(attach(true));
    EXPECT_EQ(sections(), (std::vector<std::string>{"Display", "Audio", "System", "Graphics", "Disc", "Input"}));
    ASSERT_NE(item("display.window_scale"), nullptr);
    EXPECT_EQ(item("display.window_scale")->max, 4);
    EXPECT_NE(item("audio.volume"), nullptr);
    EXPECT_NE(item("media.reinsert"), nullptr);
    EXPECT_EQ(labels(item("display.dithering")),
              (std::vector<std::string>{"Off (true colour)", "Console", "Fine"}));
    fake.session[6] = 3;
    EXPECT_EQ(get("graphics.internal_resolution", &v), 1);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(get("graphics.pgxp", &v), 0);  // the host has no value for it
}

TEST_F(PsxMenuProviderTest, RendererAndVsyncChoicesFromTheGameInfo) {
    ASSERT_TRUE(attach());
    EXPECT_EQ(labels(item("graphics.renderer")), (std::vector<std::string>{"Software", "OpenGL (Recommended)"}));
    EXPECT_EQ(labels(item("graphics.vsync")), (std::vector<std::string>{"Off", "On", "Adaptive"}));
    EXPECT_EQ(item("graphics.vsync")->choice_values[2], -1);
    EXPECT_TRUE(enabled("graphics.vsync"));

    fake.renderer_count = 3;
    fake.vrr = 1;
    struct Mods {
        static int32_t count(void*) { return 2; }
        static int32_t get(void*, int32_t i, DidezoLauncherCModFeature* f) {
            f->enabled = 1;
            f->vsync_off = i == 1;
            return 1;
        }
    };
    DidezoLauncherCModProvider mods{};
    mods.feature_count = Mods::count;
    mods.feature_get = Mods::get;
    fake.mods = &mods;
    ASSERT_TRUE(attach());
    EXPECT_EQ(labels(item("graphics.renderer")),
              (std::vector<std::string>{"Software", "OpenGL (Recommended)", "Vulkan"}));
    EXPECT_EQ(item("graphics.renderer")->max, 2);
    EXPECT_EQ(labels(item("graphics.vsync")), (std::vector<std::string>{"Off", "On", "Adaptive", "VRR"}));
    EXPECT_EQ(item("graphics.vsync")->choice_values[3], 2);
    EXPECT_FALSE(enabled("graphics.vsync"));
}

TEST_F(PsxMenuProviderTest, SessionWrites) {
    struct Case {
        int result, netplay;
        int accepted;
        const char* status;
        bool restarts_on_close;
    } cases[] = {
        {1, 0, 1, "", false},
        {2, 0, 1, "Applies with a quick restart when you close the menu", true},
        {0, 1, 0, "Unavailable online", false},
        {0, 0, 0, "", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(attach());
        open();
        fake.log.clear();
        fake.session_set_result[7] = c.result;
        fake.netplay = c.netplay;
        rui_psx::status("");
        EXPECT_EQ(set("graphics.pgxp", 1), c.accepted) << c.result;
        EXPECT_EQ(fake.log, (std::vector<std::string>{"session_set 7=1"}));
        EXPECT_EQ(status(), shown(c.status)) << c.result;
        provider()->set_open(nullptr, 0, 0, 0);
        EXPECT_EQ(!fake.log.empty() && fake.log.back() == "exit 2", c.restarts_on_close) << c.result;
    }
}

TEST_F(PsxMenuProviderTest, VideoWritesAndEnabledRows) {
    ASSERT_TRUE(attach());
    fake.video.renderer_backend = 0;
    open();
    EXPECT_FALSE(enabled("graphics.render_thread"));
    EXPECT_FALSE(enabled("graphics.present_thread"));
    EXPECT_EQ(set("graphics.renderer", 2), 0);  // two renderers only
    EXPECT_TRUE(fake.log.empty() || fake.log.back().rfind("video_apply", 0) != 0);
    EXPECT_EQ(set("graphics.renderer", 1), 1);
    EXPECT_EQ(fake.log.back(), "video_apply r1 t0 v0");
    EXPECT_TRUE(enabled("graphics.render_thread"));
    EXPECT_FALSE(enabled("graphics.present_thread"));
    fake.video_apply_result = 3;
    EXPECT_EQ(set("graphics.render_thread", 5), 1);
    EXPECT_EQ(fake.log.back(), "video_apply r1 t1 v0");
    EXPECT_TRUE(enabled("graphics.present_thread"));
    EXPECT_EQ(status(), shown("Applies with a quick restart when you close the menu"));
    fake.video_apply_result = -1;
    EXPECT_EQ(set("graphics.vsync", -1), 1);
    EXPECT_EQ(status(), shown("Applies after the match"));
    // The restart bits of the earlier apply survive a deferred one.
    fake.log.clear();
    provider()->set_open(nullptr, 0, 0, 0);
    EXPECT_EQ(fake.log, (std::vector<std::string>{"exit 2"}));
}

TEST_F(PsxMenuProviderTest, RestartGameNeedsTwoPresses) {
    ASSERT_TRUE(attach());
    open();
    fake.log.clear();
    act("system.restart_game");
    EXPECT_EQ(status(), shown("Press again to restart the game. Unsaved progress is lost."));
    EXPECT_TRUE(fake.log.empty());
    act("system.resume");  // another action disarms, and closes
    open();
    act("system.restart_game");
    EXPECT_TRUE(fake.log.empty());
    act("system.restart_game");
    EXPECT_FALSE(is_open());
    EXPECT_EQ(fake.log, (std::vector<std::string>{"session_set 5=1", "exit 2"}));

    fake.session_enabled[5] = 0;
    open();
    EXPECT_FALSE(enabled("system.restart_game"));
    act("system.restart_game");
    EXPECT_EQ(status(), shown("Restart is unavailable online."));
}

TEST_F(PsxMenuProviderTest, DiscRowsAndTexts) {
    fake.discs = 0;
    fake.mounted = 0;
    ASSERT_TRUE(attach());
    EXPECT_EQ(item("media.disc")->min, 1);
    EXPECT_EQ(item("media.disc")->max, 1);
    EXPECT_EQ(item("media.reinsert"), nullptr);
    open();
    EXPECT_STREQ(ui()->subtitle, "No disc roster configured");
    EXPECT_FALSE(enabled("media.disc"));
    EXPECT_FALSE(enabled("media.insert"));
    act("media.insert");
    EXPECT_EQ(status(), shown("No disc roster is configured for this game."));

    struct Case {
        int netplay, select, insert_result;
        const char* status;
        bool closes;
    } cases[] = {
        {0, 2, 0, "", true},
        {0, 2, 3, "Disc changes are unavailable in this game mode.", false},
        {0, 2, 4, "That disc could not be inserted.", false},
        {1, 2, 0, "No valid disc is selected, or disc changes are unavailable.", false},
    };
    for (const Case& c : cases) {
        fake.discs = 3;
        fake.mounted = 2;
        fake.netplay = 0;
        ASSERT_TRUE(attach());
        EXPECT_EQ(item("media.disc")->max, 3);
        open();
        EXPECT_STREQ(ui()->subtitle, "Mounted: Disc 2");
        int v = 0;
        ASSERT_EQ(get("media.disc", &v), 1);
        EXPECT_EQ(v, 2);
        EXPECT_EQ(set("media.disc", 4), 0);
        EXPECT_EQ(set("media.disc", 0), 0);
        EXPECT_EQ(set("media.disc", c.select), 1);
        fake.netplay = c.netplay;
        fake.insert_result = c.insert_result;
        rui_psx::status("");
        act("media.insert");
        EXPECT_EQ(status(), shown(c.status)) << c.status;
        EXPECT_EQ(!is_open(), c.closes) << c.status;
    }
    // Reinsert: session 4 refused, then accepted.
    fake.netplay = 0;
    fake.session_set_result[4] = 0;
    act("media.reinsert");
    EXPECT_EQ(status(), shown("Disc changes are unavailable in this game mode."));
    fake.session_set_result[4] = 1;
    open();
    act("media.reinsert");
    EXPECT_FALSE(is_open());
}

TEST_F(PsxMenuProviderTest, PauseInMenu) {
    ASSERT_TRUE(attach());
    ASSERT_EQ(set("system.pause_in_menu", 1), 1);
    EXPECT_TRUE(fake.log.empty());  // closed: nothing to pause
    open();
    EXPECT_EQ(fake.log, (std::vector<std::string>{"set_paused 1"}));
    provider()->set_open(nullptr, 0, 0, 0);
    EXPECT_EQ(fake.log.back(), "set_paused 0");

    fake.log.clear();
    fake.set_paused_result = 0;
    open();
    EXPECT_EQ(status(), shown("Online: the game keeps running"));
    provider()->set_open(nullptr, 0, 0, 0);
    EXPECT_EQ(fake.log, (std::vector<std::string>{"set_paused 1"}));  // never paused, nothing to resume

    // Switched on while open pauses at once, off resumes.
    fake.set_paused_result = 1;
    ASSERT_EQ(set("system.pause_in_menu", 0), 1);
    open();
    fake.log.clear();
    ASSERT_EQ(set("system.pause_in_menu", 1), 1);
    ASSERT_EQ(set("system.pause_in_menu", 0), 1);
    EXPECT_EQ(fake.log, (std::vector<std::string>{"set_paused 1", "set_paused 0"}));
}

TEST_F(PsxMenuProviderTest, LeavingTheGame) {
    ASSERT_TRUE(attach());
    struct Case {
        const char* key;
        const char* exit;
    } cases[] = {{"system.return_to_launcher", "exit 1"}, {"system.quit", "exit 0"}};
    for (const Case& c : cases) {
        open();
        fake.log.clear();
        act(c.key);
        EXPECT_FALSE(is_open());
        EXPECT_EQ(fake.log, (std::vector<std::string>{c.exit}));
    }
}

SDL_Event key(SDL_Keycode k, SDL_Keymod mod = SDL_KMOD_NONE, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = k;
    e.key.mod = mod;
    e.key.repeat = repeat;
    return e;
}
SDL_Event button(SDL_GamepadButton b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_EVENT_GAMEPAD_BUTTON_DOWN : SDL_EVENT_GAMEPAD_BUTTON_UP;
    e.gbutton.button = static_cast<Uint8>(b);
    return e;
}
SDL_Event plain(SDL_EventType t) {
    SDL_Event e{};
    e.type = t;
    return e;
}

TEST_F(PsxMenuProviderTest, EventsToggleNavigateAndConsume) {
    auto send = [&](SDL_Event e) { return provider()->event(nullptr, &e); };
    EXPECT_EQ(send(key(SDLK_F10)), 0);  // no model yet
    ASSERT_TRUE(attach());

    // Closed: only the toggles are taken.
    EXPECT_EQ(send(key(SDLK_RETURN)), 0);
    EXPECT_EQ(send(plain(SDL_EVENT_MOUSE_BUTTON_DOWN)), 0);
    EXPECT_EQ(send(key(SDLK_F10, SDL_KMOD_NONE, true)), 0);
    EXPECT_FALSE(is_open());
    EXPECT_EQ(send(key(SDLK_L)), 0);
    EXPECT_EQ(send(key(SDLK_L, SDL_KMOD_LCTRL)), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(key(SDLK_F10)), 1);
    EXPECT_FALSE(is_open());

    // The pad chord toggles on the press that completes it, once.
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_BACK, true)), 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK, true)), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_SOUTH, true)), 1);  // enters Display
    EXPECT_EQ(ui()->in_section, 1);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_LEFT_STICK, false)), 1);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_BACK, false)), 1);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_EAST, true)), 1);  // back to the sections
    EXPECT_EQ(ui()->in_section, 0);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_DPAD_DOWN, true)), 1);
    EXPECT_EQ(ui()->section, 1u);
    EXPECT_EQ(send(button(SDL_GAMEPAD_BUTTON_DPAD_UP, true)), 1);
    EXPECT_EQ(ui()->section, 0u);

    // Keys while open.
    struct KeyCase {
        SDL_Keycode k;
        size_t section;
        int in_section;
    } keys[] = {{SDLK_DOWN, 1, 0}, {SDLK_SPACE, 1, 1}, {SDLK_BACKSPACE, 1, 0}, {SDLK_UP, 0, 0},
                {SDLK_KP_ENTER, 0, 1}, {SDLK_ESCAPE, 0, 0}, {SDLK_RETURN, 0, 1}, {SDLK_ESCAPE, 0, 0}};
    for (const KeyCase& c : keys) {
        EXPECT_EQ(send(key(c.k)), 1);
        EXPECT_EQ(ui()->section, c.section) << c.k;
        EXPECT_EQ(ui()->in_section, c.in_section) << c.k;
    }
    EXPECT_EQ(send(key(SDLK_A)), 1);
    for (SDL_EventType t : {SDL_EVENT_KEY_UP, SDL_EVENT_TEXT_INPUT, SDL_EVENT_MOUSE_BUTTON_DOWN,
                            SDL_EVENT_MOUSE_BUTTON_UP, SDL_EVENT_MOUSE_WHEEL, SDL_EVENT_GAMEPAD_AXIS_MOTION})
        EXPECT_EQ(send(plain(t)), 1) << t;
    EXPECT_EQ(send(plain(SDL_EVENT_MOUSE_MOTION)), 0);
    EXPECT_TRUE(is_open());
    EXPECT_EQ(send(key(SDLK_ESCAPE)), 1);  // on the section list: closes
    EXPECT_FALSE(is_open());

    didezo_ui_psx_menu_input(0);
    EXPECT_TRUE(is_open());
    didezo_ui_psx_menu_input(DIDEZO_RUNTIME_UI_NAV_DOWN);
    EXPECT_EQ(ui()->section, 1u);
    didezo_ui_psx_menu_input(0);
    EXPECT_FALSE(is_open());
}

// The menu's own context: display size and font density follow the frame
// size, and the caller's context is current again afterwards.
TEST_F(PsxMenuProviderTest, DrawScale) {
    static ImGuiContext* own;
    own = nullptr;
    rui_psx::test_set_renderer_init([] {
        own = ImGui::GetCurrentContext();
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        return true;
    });
    ASSERT_TRUE(attach());
    provider()->draw(nullptr, 1280, 720);  // closed: nothing
    EXPECT_EQ(own, nullptr);
    open();
    struct Case {
        int w, h;
        float scale;
    } cases[] = {{1280, 720, 1.0f}, {2560, 1440, 2.0f}, {640, 480, 1.0f}, {320, 240, 0.5f}, {3840, 720, 1.0f},
                 {4, 3, 0.1f}};
    for (const Case& c : cases) {
        provider()->draw(nullptr, c.w, c.h);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
        ImGui::SetCurrentContext(own);
        const ImGuiIO& io = ImGui::GetIO();
        EXPECT_FLOAT_EQ(io.DisplaySize.x, c.w / c.scale) << c.w;
        EXPECT_FLOAT_EQ(io.DisplaySize.y, c.h / c.scale) << c.w;
        EXPECT_FLOAT_EQ(io.DisplayFramebufferScale.x, c.scale) << c.w;
        ASSERT_EQ(io.Fonts->Sources.Size, 1);
        EXPECT_FLOAT_EQ(io.Fonts->Sources[0].RasterizerDensity, c.scale) << c.w;
        EXPECT_FLOAT_EQ(io.Fonts->Sources[0].SizePixels, 18.0f);
        EXPECT_EQ(io.IniFilename, nullptr);
        ImGui::SetCurrentContext(nullptr);
    }
    rui_psx::release_gl();
    rui_psx::test_set_renderer_init(nullptr);
}

// The display scale is read at attach and again only when the window's pixel
// size or display scale changes; the next frame draws with it.
TEST_F(PsxMenuProviderTest, DisplayScaleIsReadAgainOnWindowScaleEvents) {
    static float reported;
    static ImGuiContext* own;
    own = nullptr;
    reported = 1.25f;
    rui_psx::test_set_display_scale_reader([](SDL_Window*) { return reported; });
    rui_psx::test_set_renderer_init([] {
        own = ImGui::GetCurrentContext();
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        return true;
    });
    // Only the scale reader sees the window.
    alignas(16) static unsigned char window_stand_in[64];
    host = make_host(true);
    ASSERT_EQ(provider()->attach(nullptr, reinterpret_cast<SDL_Window*>(window_stand_in), nullptr, &host), 1);
    open();
    auto drawn_scale = [] {
        provider()->draw(nullptr, 1280, 720);  // at most 1.5 at this size
        ImGui::SetCurrentContext(own);
        const float s = ImGui::GetIO().DisplayFramebufferScale.x;
        ImGui::SetCurrentContext(nullptr);
        return s;
    };
    EXPECT_FLOAT_EQ(drawn_scale(), 1.25f);
    struct Case {
        SDL_EventType event;
        float reported;
        float drawn;
    } cases[] = {
        {SDL_EVENT_KEY_UP, 1.0f, 1.25f},
        {SDL_EVENT_WINDOW_RESIZED, 1.0f, 1.25f},
        {SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, 1.0f, 1.0f},
        {SDL_EVENT_MOUSE_MOTION, 1.4f, 1.0f},
        {SDL_EVENT_WINDOW_DISPLAY_SCALE_CHANGED, 1.4f, 1.4f},
        {SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED, 0.0f, 1.0f},  // no scale known
    };
    for (const Case& c : cases) {
        reported = c.reported;
        SDL_Event e = plain(c.event);
        provider()->event(nullptr, &e);
        EXPECT_FLOAT_EQ(drawn_scale(), c.drawn) << c.event;
    }
    EXPECT_TRUE(is_open());
    rui_psx::release_gl();
    rui_psx::test_set_renderer_init(nullptr);
    rui_psx::set_window(nullptr);  // the stand-in must never reach SDL
    rui_psx::test_set_display_scale_reader(nullptr);
}

// Events and drawing from two threads: every model call happens under the
// one lock, so a callback never sees another caller inside the model.
TEST_F(PsxMenuProviderTest, OneCallerAtATime) {
    static std::atomic<int> inside{0};
    static std::atomic<int> overlaps{0};
    ASSERT_TRUE(attach());
    host.video_get = [](PsxHostVideoSettings* out) {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::yield();
        *out = g_fake->video;
        inside.fetch_sub(1);
    };
    rui_psx::test_set_renderer_init([] {
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        return true;
    });
    std::thread events([&] {
        for (int i = 0; i < 300; ++i) {
            SDL_Event e = key(SDLK_F10);
            provider()->event(nullptr, &e);
            didezo_ui_psx_menu_input(DIDEZO_RUNTIME_UI_NAV_DOWN);
        }
    });
    for (int i = 0; i < 300; ++i) {
        provider()->draw(nullptr, 640, 480);
        if (provider()->is_open(nullptr) == 0) provider()->set_open(nullptr, 1, 0, 0);
    }
    events.join();
    rui_psx::release_gl();
    rui_psx::test_set_renderer_init(nullptr);
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace psx_menu_provider_test
