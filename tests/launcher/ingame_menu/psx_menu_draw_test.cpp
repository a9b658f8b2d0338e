// The PS1 menu drawn for real: an X window under Xvfb, OpenGL on Mesa
// llvmpipe, the provider's own ImGui context over a game picture, read back
// and compared with small goldens. Also the renderer start that fails once.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/png_write.h"
#include "launcher/ingame_menu/psx_menu_provider.h"
#include "launcher/launcher_c_api.h"
#include "support/png_read.h"
#include "support/xvfb_display.h"

namespace {

const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

PsxHostVideoSettings g_video{};

PsxMenuHost draw_host() {
    PsxMenuHost h{};
    h.abi = 2;
    h.video_get = [](PsxHostVideoSettings* out) { *out = g_video; };
    h.video_apply = [](const PsxHostVideoSettings*) { return 0; };
    h.disc_count = [] { return 2; };
    h.disc_mounted = [] { return 1; };
    h.launcher_game_info = [](DidezoLauncherCGameInfo* info) {
        info->renderer_labels = kRenderers;
        info->renderer_count = 3;
        info->vrr_offered = 1;
    };
    return h;
}

class PsxMenuDrawTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string display = kxtest::xvfb_display();
        if (display.empty()) GTEST_SKIP() << "Xvfb did not start";
        saved_driver_ = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        ::setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        // Right after the previous test's SDL_Quit the X server now and then
        // refuses the next connection for a moment ("x11 not available").
        bool up = SDL_Init(SDL_INIT_VIDEO);
        for (int i = 0; i < 20 && !up; ++i) {
            SDL_Delay(50);
            up = SDL_Init(SDL_INIT_VIDEO);
        }
        ASSERT_TRUE(up) << SDL_GetError();
        // The game's own context: OpenGL 3.3 core.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("menu", 1280, 720, SDL_WINDOW_OPENGL);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        gl_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(gl_, nullptr) << SDL_GetError();
        SDL_GL_MakeCurrent(window_, gl_);
        g_video = PsxHostVideoSettings{};
        g_video.renderer_backend = 1;
        g_video.vsync_mode = 1;
        host_ = draw_host();
        ASSERT_EQ(didezo_ui_psx_menu_provider()->attach(nullptr, nullptr, gl_, &host_), 1);
    }
    void TearDown() override {
        didezo_ui_psx_menu_provider()->detach(nullptr);
        rui_psx::test_set_renderer_init(nullptr);
        if (gl_) SDL_GL_DestroyContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
        ::setenv("SDL_VIDEODRIVER", saved_driver_.c_str(), 1);
    }
    // A game picture: colour bars over a grey field.
    static void game_picture() {
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, 1280, 720);
        glClearColor(0.35f, 0.35f, 0.35f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        const float bars[7][3] = {{.9f, .9f, .9f}, {.9f, .9f, 0}, {0, .9f, .9f}, {0, .9f, 0},
                                  {.9f, 0, .9f}, {.9f, 0, 0},   {0, 0, .9f}};
        glEnable(GL_SCISSOR_TEST);
        for (int i = 0; i < 7; ++i) {
            glScissor(i * 1280 / 7, 480, 1280 / 7 + 1, 240);
            glClearColor(bars[i][0], bars[i][1], bars[i][2], 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
    }
    std::vector<uint8_t> frame() {
        game_picture();
        didezo_ui_psx_menu_provider()->draw(nullptr, 1280, 720);
        glFinish();
        std::vector<uint8_t> rgba(1280 * 720 * 4), rgb(1280 * 720 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, 1280, 720, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        for (int y = 0; y < 720; ++y)
            for (int x = 0; x < 1280; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * 1280 + x) * 3 + c] = rgba[(size_t(719 - y) * 1280 + x) * 4 + c];
        return rgb;
    }
    // Goldens are the frame at half size, so they stay small.
    static std::vector<uint8_t> half(const std::vector<uint8_t>& rgb) {
        std::vector<uint8_t> out(640 * 360 * 3);
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x)
                for (int c = 0; c < 3; ++c) {
                    int s = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) s += rgb[(size_t(2 * y + dy) * 1280 + 2 * x + dx) * 3 + c];
                    out[(size_t(y) * 640 + x) * 3 + c] = uint8_t((s + 2) / 4);
                }
        return out;
    }
    // Compares with the golden; KX_UPDATE_GOLDENS=1 writes it instead.
    static void expect_golden(const std::string& name, const std::vector<uint8_t>& rgb) {
        const std::vector<uint8_t> got = half(rgb);
        const std::string path = std::string(KX_FIXTURE_DIR) + "/launcher/" + name + ".png";
        if (const char* up = std::getenv("KX_UPDATE_GOLDENS"); up && *up == '1') {
            png_write_file(path.c_str(), got.data(), 640, 360);
            return;
        }
        int w = 0, h = 0;
        std::vector<uint8_t> want;
        ASSERT_TRUE(test_read_png_rgb(path, w, h, want)) << path;
        ASSERT_EQ(w, 640);
        ASSERT_EQ(h, 360);
        // llvmpipe may round a few edge pixels differently between versions.
        size_t off = 0;
        for (size_t i = 0; i < got.size(); ++i)
            if (std::abs(int(got[i]) - int(want[i])) > 24) ++off;
        EXPECT_LT(off, got.size() / 500) << name << ": " << off << " channel values differ";
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    PsxMenuHost host_{};
    std::string saved_driver_;
};

TEST_F(PsxMenuDrawTest, SectionListAndGraphicsPage) {
    // The caller's own context stays current around the menu's frame.
    ImGuiContext* caller = ImGui::CreateContext();
    ImGui::SetCurrentContext(caller);
    didezo_ui_psx_menu_provider()->set_open(nullptr, 1, 0, 0);
    frame();
    expect_golden("psx_menu_sections", frame());
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);

    DidezoRuntimeUi* ui = rui_psx::model();
    ASSERT_EQ(didezo_runtime_ui_open_section(ui, "Graphics"), 1);
    frame();
    expect_golden("psx_menu_graphics", frame());
    EXPECT_EQ(ImGui::GetCurrentContext(), caller);
    rui_psx::release_gl();
    ImGui::DestroyContext(caller);
}

// The mouse works the menu beside the keys: hovering picks a section, a key
// then moves on from there even while the pointer rests, and a click on
// "Resume" closes the menu.
TEST_F(PsxMenuDrawTest, PointerWorksTheMenuBesideTheKeys) {
    didezo_ui_psx_menu_provider()->set_open(nullptr, 1, 0, 0);
    frame();
    auto mouse = [](SDL_EventType type, float x, float y) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_EVENT_MOUSE_MOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.button = SDL_BUTTON_LEFT;
            e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
            e.button.x = x;
            e.button.y = y;
        }
        return rui_psx::sdl_event(&e);
    };
    DidezoRuntimeUi* ui = rui_psx::model();
    // Places from psx_menu_sections.png: "System" is the second section,
    // "Resume" sits at the right end of the footer.
    EXPECT_EQ(mouse(SDL_EVENT_MOUSE_MOTION, 326, 168), 0) << "motion passes on";
    frame();
    EXPECT_EQ(didezo_runtime_ui_view_selected_row(ui), 1u);
    SDL_Event down{};
    down.type = SDL_EVENT_KEY_DOWN;
    down.key.key = SDLK_DOWN;
    down.key.down = true;
    EXPECT_EQ(rui_psx::sdl_event(&down), 1);
    frame();
    frame();
    EXPECT_EQ(didezo_runtime_ui_view_selected_row(ui), 2u) << "the resting pointer took the selection back";
    mouse(SDL_EVENT_MOUSE_MOTION, 950, 638);
    frame();
    EXPECT_EQ(mouse(SDL_EVENT_MOUSE_BUTTON_DOWN, 950, 638), 1);
    frame();
    EXPECT_EQ(mouse(SDL_EVENT_MOUSE_BUTTON_UP, 950, 638), 1);
    frame();
    EXPECT_EQ(didezo_runtime_ui_is_open(ui), 0);
    rui_psx::release_gl();
}

TEST_F(PsxMenuDrawTest, FailedRendererStartSkipsTheFrameAndRetries) {
    static int starts = 0;
    starts = 0;
    rui_psx::test_set_renderer_init([] {
        ++starts;
        if (starts == 1) return false;
        ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        return true;
    });
    didezo_ui_psx_menu_provider()->set_open(nullptr, 1, 0, 0);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    didezo_ui_psx_menu_provider()->draw(nullptr, 1280, 720);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    didezo_ui_psx_menu_provider()->draw(nullptr, 1280, 720);
    didezo_ui_psx_menu_provider()->draw(nullptr, 1280, 720);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    rui_psx::release_gl();
}

}  // namespace
