// Scripted launcher automation: parsing the script, one command per step,
// waits, the synthetic events it pushes, and the end of the run. SDL runs on
// its dummy video driver here; the real-window run is in the platform tests.
#include "launcher/launcher_debug.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/launcher_platform.h"

namespace launcher_debug_test {
namespace {

class Script : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) << SDL_GetError();
        platform.window = SDL_CreateWindow("script", 320, 200, SDL_WINDOW_HIDDEN);
        ASSERT_NE(platform.window, nullptr) << SDL_GetError();
        m = std::make_unique<LauncherModel>();
        std::memset(m.get(), 0, sizeof *m);
        m->profile = &kSystemProfilePsx;
        m->player_count = 2;
        drain();
    }
    void TearDown() override {
        ::unsetenv("LNG_SCRIPT");
        launcher_debug_init();  // inactive again
        if (platform.window) SDL_DestroyWindow(platform.window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
    }
    std::string start(const char* script) {
        ::setenv("LNG_SCRIPT", script, 1);
        testing::internal::CaptureStderr();
        launcher_debug_init();
        return testing::internal::GetCapturedStderr();
    }
    bool step() { return launcher_debug_step(&platform, m.get()); }
    // The events the step pushed, as short texts.
    std::vector<std::string> drain() {
        std::vector<std::string> out;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            char text[96] = {};
            switch (e.type) {
            case SDL_EVENT_KEY_DOWN:
            case SDL_EVENT_KEY_UP:
                std::snprintf(text, sizeof text, "%s %s", SDL_GetKeyName(e.key.key), e.key.down ? "down" : "up");
                break;
            case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
            case SDL_EVENT_GAMEPAD_BUTTON_UP:
                std::snprintf(text, sizeof text, "pad%u button %d %s", unsigned(e.gbutton.which), e.gbutton.button,
                              e.gbutton.down ? "down" : "up");
                break;
            case SDL_EVENT_GAMEPAD_AXIS_MOTION:
                std::snprintf(text, sizeof text, "pad%u axis %d %d", unsigned(e.gaxis.which), e.gaxis.axis,
                              e.gaxis.value);
                break;
            case SDL_EVENT_MOUSE_MOTION:
                std::snprintf(text, sizeof text, "move %.0f,%.0f", e.motion.x, e.motion.y);
                break;
            case SDL_EVENT_MOUSE_BUTTON_DOWN:
            case SDL_EVENT_MOUSE_BUTTON_UP:
                std::snprintf(text, sizeof text, "button%d %s x%d", e.button.button, e.button.down ? "down" : "up",
                              e.button.clicks);
                break;
            case SDL_EVENT_TEXT_INPUT:
                std::snprintf(text, sizeof text, "text %s", e.text.text);
                break;
            default:
                continue;
            }
            out.push_back(text);
        }
        return out;
    }
    using Events = std::vector<std::string>;

    LauncherPlatform platform{};
    std::unique_ptr<LauncherModel> m;
};

TEST_F(Script, KeepsTheFirst64NonEmptyCommands) {
    std::string script = " ;  ;\t;";
    for (int i = 0; i < 70; ++i) script += "  wait:0;";
    const std::string log = start(script.c_str());
    EXPECT_NE(log.find("[dbg] script: 64 commands\n"), std::string::npos) << log;
    EXPECT_NE(log.find("6 commands beyond 64 dropped"), std::string::npos) << log;
    EXPECT_TRUE(launcher_debug_active());
    int steps = 0;
    while (!step() && steps < 100) ++steps;
    EXPECT_EQ(steps, 64);
    EXPECT_EQ(m->exit_request, 2);

    EXPECT_EQ(start(" ; ;"), "");
    EXPECT_FALSE(launcher_debug_active());
    EXPECT_FALSE(step());
    ::unsetenv("LNG_SCRIPT");
    launcher_debug_init();
    EXPECT_FALSE(launcher_debug_active());
}

// Blanks around a command are not part of it; a text: command types its
// text as written.
TEST_F(Script, TrailingBlanksEndACommand) {
    start("key:A \t; view:netplay ;text:a b  ;quit\t");
    std::vector<Events> got;
    testing::internal::CaptureStderr();
    bool ended = false;
    while (!ended && got.size() < 10) {
        ended = step();
        got.push_back(drain());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_EQ(err, "");
    EXPECT_EQ(m->view, 3);
    const std::vector<Events> want = {{"A down"}, {"A up"}, {}, {"text a b  "}, {}};
    EXPECT_EQ(got, want);
}

TEST_F(Script, KeysGoDownAndUpOnConsecutiveSteps) {
    start("key:A;key:B;key:escape");
    std::vector<Events> got;
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(step());
        got.push_back(drain());
    }
    const std::vector<Events> want = {{"A down"}, {"A up"}, {"B down"}, {"B up"}, {"Escape down"}, {"Escape up"}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(step());
}

TEST_F(Script, WaitIdlesThenTheNextCommandRuns) {
    start("wait:3;view:settings;wait:x;view:controller");
    std::vector<int> views;
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(step());
        views.push_back(m->view);
    }
    // A malformed wait reads as 0: the next command follows at once.
    EXPECT_EQ(views, (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_FALSE(step());
    EXPECT_EQ(m->view, 2);
    EXPECT_TRUE(step());
    EXPECT_EQ(m->exit_request, 2);
    // Once the model asks to exit, nothing more runs.
    EXPECT_FALSE(step());
}

std::atomic<bool> g_release{false};
int32_t held_prepare(const char*, char* out, size_t out_size, char*, size_t) {
    while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::snprintf(out, out_size, "/prepared.bin");
    return 1;
}

TEST_F(Script, WaitReadyHoldsWhileAJobRuns) {
    g_release = false;
    m->prepare_disc = held_prepare;
    launcher_model_start_prepare_disc(m.get(), "/disc.cue");
    ASSERT_TRUE(m->job_running);
    start("wait-ready;view:mods");
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(step());
        launcher_model_poll_prepare_disc(m.get());
    }
    EXPECT_EQ(m->view, 0);
    g_release = true;
    for (int i = 0; i < 2000 && m->job_running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        launcher_model_poll_prepare_disc(m.get());
    }
    ASSERT_FALSE(m->job_running);
    EXPECT_FALSE(step());  // wait-ready passes
    EXPECT_FALSE(step());
    EXPECT_EQ(m->view, 4);
}

struct ImportCall {
    std::string package, feature, resource, source;
    int calls = 0;
};
ImportCall g_import;

int32_t fake_feature_get(void*, int32_t index, DidezoLauncherCModFeature* out) {
    if (index != 2) return 0;
    std::snprintf(out->package_id, sizeof out->package_id, "hd-audio");
    std::snprintf(out->id, sizeof out->id, "music");
    return 1;
}

int32_t fake_import(void*, const char* package, const char* feature, const char* resource, const char* source,
                    const char*, DidezoLauncherCModProgress, void*, char*, size_t) {
    g_import = {package, feature, resource, source, g_import.calls + 1};
    return 1;
}

TEST_F(Script, ResourceImportRunsAsAJobOfTheSelectedFeature) {
    DidezoLauncherCModProvider provider{};
    provider.feature_get = fake_feature_get;
    provider.import_resource = fake_import;
    m->mod_provider = &provider;
    std::snprintf(m->image_path, sizeof m->image_path, "/game.cue");
    g_import = {};
    start("resource-import:track01:/music/a.ogg;mod-select:2;resource-import:track01:/music/a.ogg;wait-ready;"
          "view:mods");
    testing::internal::CaptureStderr();
    bool ended = false;
    for (int frame = 0; frame < 5000 && !ended; ++frame) {
        ended = step();
        launcher_model_start_pending_mod_import(m.get());
        launcher_model_poll_prepare_disc(m.get());
        if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_NE(err.find("[dbg] resource-import refused (no such mod feature): track01:/music/a.ogg"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_import.calls, 1);
    EXPECT_EQ(g_import.package, "hd-audio");
    EXPECT_EQ(g_import.feature, "music");
    EXPECT_EQ(g_import.resource, "track01");
    EXPECT_EQ(g_import.source, "/music/a.ogg");
    EXPECT_EQ(m->view, 4);  // after the job ended
    EXPECT_STREQ(m->mod_notice, "Content imported. Changes apply on PLAY.");
}

TEST_F(Script, ModelCommandsAndSyntheticEvents) {
    const std::string log = start(
        "view:netplay;player:12;mod-select:3;padbutton:5;padbutton:40;padaxis:2,-32768;padaxis:6,1;padaxis:1;"
        "click:10,20;text:hello world;caphk:4;bogus;view:nowhere;key:NoSuchKey;size:0x5;click:x;"
        "resource-import:res;quit;view:mods");
    EXPECT_NE(log.find("[dbg] script: 19 commands"), std::string::npos) << log;
    m->netplay_from_launch = true;
    std::vector<Events> got;
    testing::internal::CaptureStderr();
    bool ended = false;
    while (!ended && got.size() < 40) {
        ended = step();
        got.push_back(drain());
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_EQ(m->view, 3);
    EXPECT_FALSE(m->netplay_from_launch);
    EXPECT_EQ(m->capture_player, 7);
    EXPECT_EQ(m->mod_selected, 3);
    EXPECT_TRUE(m->hotkey_capturing);
    EXPECT_EQ(m->hotkey_capture_index, 4);
    EXPECT_EQ(got[3], (Events{"pad42 button 5 down", "pad42 button 5 up"}));
    EXPECT_EQ(got[4], Events{});
    EXPECT_EQ(got[5], Events{"pad42 axis 2 -32768"});
    EXPECT_EQ(got[6], Events{});
    EXPECT_EQ(got[8], (Events{"move 10,20", "button1 down x1", "button1 up x1"}));
    EXPECT_EQ(got[9], Events{"text hello world"});
    for (const char* line : {"[dbg] unknown command: bogus\n", "[dbg] unknown view: nowhere\n",
                             "[dbg] unknown key: NoSuchKey\n", "[dbg] bad size: 0x5\n", "[dbg] bad click: x\n",
                             "[dbg] bad axis: 1\n", "[dbg] resource-import refused (no ':' between resource and path)"})
        EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
    EXPECT_EQ(m->exit_request, 2);
    EXPECT_EQ(got.size(), 18u);  // quit ends the run; the view after it never runs
}

TEST_F(Script, BeforeAModelOnlyModelFreeCommandsRun) {
    start("size:400x300;view:settings;wait:1");
    EXPECT_FALSE(launcher_debug_step_pending(&platform));
    int w = 0, h = 0;
    SDL_GetWindowSize(platform.window, &w, &h);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
    EXPECT_FALSE(launcher_debug_step_pending(&platform));  // the view waits
    EXPECT_FALSE(launcher_debug_step_pending(&platform));
    EXPECT_FALSE(step());
    EXPECT_EQ(m->view, 1);
    EXPECT_FALSE(step());  // wait:1
    EXPECT_FALSE(step());  // idle
    EXPECT_TRUE(step());
}

}  // namespace
}  // namespace launcher_debug_test
