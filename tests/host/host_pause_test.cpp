// Pause stack, draw callbacks, input sink, menu provider and the video
// change classifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_pause.h"

namespace {

class HostPauseTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        psx_host_pause_set_refuse_probe(nullptr);
        while (psx_host_pause_depth() > 0) psx_host_pause_pop();
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        psx_host_set_hud_draw_cb(nullptr, nullptr);
        psx_host_set_input_sink(nullptr, nullptr);
        psx_menu_set_provider(nullptr);
    }
};

int refuse_always() { return 1; }

TEST_F(HostPauseTest, StackHoldsEightReasonsAndRefusesTheNinth) {
    static const char* reasons[8] = {"a", "b", "c", "d", "e", "f", "g", "h"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(psx_host_pause_push(reasons[i]), 1);
        EXPECT_STREQ(psx_host_pause_reason(), reasons[i]);
    }
    EXPECT_EQ(psx_host_pause_push("ninth"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 8);
    EXPECT_STREQ(psx_host_pause_reason(), "h");
    for (int i = 7; i >= 0; --i) {
        EXPECT_STREQ(psx_host_pause_reason(), reasons[i]);
        psx_host_pause_pop();
    }
    EXPECT_EQ(psx_host_pause_reason(), nullptr);
    psx_host_pause_pop();  // ignored at depth 0
    EXPECT_EQ(psx_host_pause_depth(), 0);

    EXPECT_EQ(psx_host_pause_push(nullptr), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "host");
    psx_host_pause_pop();

    psx_host_pause_set_refuse_probe(refuse_always);
    EXPECT_EQ(psx_host_pause_push("debug"), 0);
    EXPECT_EQ(psx_host_pause_depth(), 0);
}

struct DrawLog {
    int calls = 0;
    int w = 0, h = 0;
};
void log_draw(int w, int h, void* user) {
    auto* l = static_cast<DrawLog*>(user);
    ++l->calls;
    l->w = w;
    l->h = h;
}
void remove_self_overlay(int, int, void* user) {
    ++static_cast<DrawLog*>(user)->calls;
    psx_host_overlay_set_draw_cb(nullptr, nullptr);  // must return at once
}
void remove_self_hud(int, int, void* user) {
    ++static_cast<DrawLog*>(user)->calls;
    psx_host_set_hud_draw_cb(nullptr, nullptr);
}

TEST_F(HostPauseTest, DrawCallbacksSkipEmptySizesAndMayRemoveThemselves) {
    DrawLog overlay, hud;
    psx_host_overlay_set_draw_cb(log_draw, &overlay);
    psx_host_set_hud_draw_cb(log_draw, &hud);
    EXPECT_EQ(psx_host_overlay_has_draw(), 1);
    psx_host_overlay_draw(0, 480);
    psx_host_hud_draw(640, 0);
    EXPECT_EQ(overlay.calls + hud.calls, 0);
    psx_host_hud_draw(640, 480);
    psx_host_overlay_draw(800, 600);
    EXPECT_EQ(hud.calls, 1);
    EXPECT_EQ(overlay.w, 800);
    EXPECT_EQ(overlay.h, 600);

    DrawLog self;
    psx_host_overlay_set_draw_cb(remove_self_overlay, &self);
    psx_host_overlay_draw(640, 480);
    psx_host_overlay_draw(640, 480);
    EXPECT_EQ(self.calls, 1);
    EXPECT_EQ(psx_host_overlay_has_draw(), 0);

    DrawLog self_hud;
    psx_host_set_hud_draw_cb(remove_self_hud, &self_hud);
    psx_host_hud_draw(640, 480);
    psx_host_hud_draw(640, 480);
    EXPECT_EQ(self_hud.calls, 1);
}

std::atomic<int> g_stress_draws{0};
void stress_draw(int w, int h, void* user) {
    // Reads the user record: a setter that freed or reused it early would
    // show up here (and under ThreadSanitizer or AddressSanitizer).
    auto* v = static_cast<std::atomic<int>*>(user);
    if (w > 0 && h > 0) v->fetch_add(1, std::memory_order_relaxed);
    g_stress_draws.fetch_add(1, std::memory_order_relaxed);
}

TEST_F(HostPauseTest, StressSettingCallbacksWhileFramesAreDrawn) {
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        while (!stop.load()) {
            psx_host_hud_draw(640, 480);
            psx_host_overlay_draw(640, 480);
        }
    });
    std::vector<std::atomic<int>*> users;
    // Keep replacing until the drawer has run many draws against the churn.
    for (int i = 0; i < 2000 || g_stress_draws.load() < 2000; ++i) {
        auto* u = new std::atomic<int>(0);
        psx_host_overlay_set_draw_cb(stress_draw, u);
        psx_host_set_hud_draw_cb(stress_draw, u);
        // Once both setters returned no draw uses the older records.
        if (!users.empty()) {
            delete users.back();
            users.pop_back();
        }
        users.push_back(u);
    }
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    stop = true;
    drawer.join();
    for (auto* u : users) delete u;
    EXPECT_GT(g_stress_draws.load(), 0);
}

int sink_consumes(const SDL_Event*, void* user) { return *static_cast<int*>(user); }

TEST_F(HostPauseTest, InputSinkCaptureAndMenuProvider) {
    alignas(8) unsigned char event[128] = {};
    const auto* ev = reinterpret_cast<const SDL_Event*>(event);
    EXPECT_EQ(psx_host_input_sink_dispatch(ev), 0);
    int answer = 7;
    psx_host_set_input_sink(sink_consumes, &answer);
    EXPECT_EQ(psx_host_input_sink_dispatch(ev), 1);
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    answer = 0;
    EXPECT_EQ(psx_host_input_sink_dispatch(ev), 0);

    psx_host_set_ui_capture(5);
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    psx_host_set_ui_capture(0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);

    static const PsxMenuProviderHeader v2{2, "plugin menu"};
    static const PsxMenuProviderHeader v1{1, "old menu"};
    EXPECT_EQ(psx_menu_set_provider(&v2), 1);
    EXPECT_EQ(psx_menu_set_provider(&v1), 0);
    EXPECT_EQ(psx_menu_provider(), &v2);
    EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
    EXPECT_EQ(psx_menu_provider(), nullptr);
    int ops = 0;
    psx_menu_set_disc_ops(&ops);
    EXPECT_EQ(psx_menu_disc_ops(), &ops);
    psx_menu_set_disc_ops(nullptr);
}

TEST(HostVideoChanges, ClassifierBits) {
    const PsxHostVideoSettings base{0, 0, 1, 0, 2, 0, 0, 1000, 1};
    struct Case {
        const char* name;
        void (*edit)(PsxHostVideoSettings&);
        int live, restart, restart_not_live;
    };
    const Case cases[] = {
        {"same", [](PsxHostVideoSettings&) {}, 0, 0, 0},
        {"window and vsync", [](PsxHostVideoSettings& s) { s.window_mode = 1; s.vsync_mode = 0; }, 1 | 256, 0, 0},
        {"smooth motion", [](PsxHostVideoSettings& s) { s.smooth_motion = 1; }, 64, 0, 0},
        {"resolution", [](PsxHostVideoSettings& s) { s.internal_resolution = 3; }, 128, 0, 2},
        {"supersampling", [](PsxHostVideoSettings& s) { s.supersampling_milli = 1500; }, 128, 0, 2},
        {"backend", [](PsxHostVideoSettings& s) { s.renderer_backend = 2; }, 0, 1, 1},
        {"scale", [](PsxHostVideoSettings& s) { s.internal_scale = 4; }, 0, 2, 2},
        {"render thread", [](PsxHostVideoSettings& s) { s.render_thread = 1; }, 0, 4, 4},
        {"present thread", [](PsxHostVideoSettings& s) { s.present_thread = 1; }, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PsxHostVideoSettings want = base;
        c.edit(want);
        EXPECT_EQ(psx_host_video_live_changes(&base, &want), c.live);
        EXPECT_EQ(psx_host_video_restart_bits(&base, &want), c.restart);
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &want, 1), c.restart);
        EXPECT_EQ(psx_host_video_restart_bits_backend(&base, &want, 0), c.restart_not_live);
    }
    EXPECT_EQ(psx_host_video_live_changes(nullptr, &base), 0);
    EXPECT_EQ(psx_host_video_restart_bits(&base, nullptr), 0);
    EXPECT_EQ(psx_host_video_restart_bits_backend(nullptr, nullptr, 0), 0);
}

}  // namespace
