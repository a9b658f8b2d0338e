// The launcher's frame loop in a real window: frame limits, boot marks, PLAY
// with the mod commit, closing during a commit, scaled mouse input and the
// gamepad keys held when pad navigation starts.
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_backend.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launch_commit.h"
#include "support/launcher_screen_harness.h"

void launcher_boot_timing_test_reset();

namespace {

// A provider whose commit waits for the test.
struct SlowProvider {
    std::atomic<bool> release{false};
    std::atomic<int> commits{0};
    std::atomic<bool> reported{false};  // the progress commit's first report is in
    int commit_result = 1;
    static int32_t needs_commit(void*, const char*) { return 0; }
    static uintptr_t token(void*) { return 1; }
    static const char* error(void*) { return ""; }
    static int32_t commit(void* c, const char*) {
        auto* p = static_cast<SlowProvider*>(c);
        ++p->commits;
        while (!p->release.load()) SDL_Delay(1);
        return p->commit_result;
    }
    static int32_t commit_progress(void* c, const char*, DidezoLauncherCModProgress report, void* job) {
        auto* p = static_cast<SlowProvider*>(c);
        ++p->commits;
        int go = 1;
        while (go && !p->release.load()) {
            go = report(job, -1.0f, "Resolving packages");
            p->reported = true;
            SDL_Delay(1);
        }
        return go ? p->commit_result : 0;
    }
    DidezoLauncherCModProvider table(bool progress) {
        DidezoLauncherCModProvider t{};
        t.context = this;
        t.commit = commit;
        t.error = error;
        t.prepare_on_change = 1;
        t.prepare_check = needs_commit;
        t.selection_token = token;
        if (progress) t.commit_with_progress = commit_progress;
        return t;
    }
};

struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        ::setenv(name, value, 1);
    }
    ~EnvVar() {
        if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    std::string name_, old_;
    bool had_ = false;
};

int g_plain_commits = 0;
int32_t count_commit(void*, const char*) { return ++g_plain_commits, 1; }

TEST(LauncherFrameLoop, NameIsDearImGui) { EXPECT_STREQ(launcher_backend_name(), "Dear ImGui"); }

TEST(LauncherFrameLoop, SmokeFramesDrawThatManyFrames) {
    const struct {
        bool game_running;
        int verdict, commits;
    } cases[] = {{false, 2, 0}, {true, 1, 1}};
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h);
        EnvVar smoke("LNG_SMOKE_FRAMES", "3");
        DidezoLauncherCModProvider p{};
        p.commit = count_commit;
        h.model->mod_provider = &p;
        h.model->game_running = c.game_running;
        g_plain_commits = 0;
        int frames = 0;
        EXPECT_EQ(h.run([&](int f) { frames = f + 1; }), c.verdict) << c.game_running;
        EXPECT_EQ(frames, 3);
        EXPECT_EQ(g_plain_commits, c.commits);  // closing over a running game commits first
    }
}

TEST(LauncherFrameLoop, BootMarksInOrder) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    EnvVar timing("PSX_LAUNCHER_BOOT_TIMING", "1");
    EnvVar smoke("LNG_SMOKE_FRAMES", "2");
    launcher_boot_timing_test_reset();
    testing::internal::CaptureStderr();
    h.run(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    launcher_boot_timing_test_reset();
    size_t at = 0;
    for (const char* mark : {"rui:backend_run:begin", "rui:imgui_gl_ready", "rui:textures_loaded", "rui:fonts_built",
                             "rui:first_swap", "rui:action_requested", "rui:input_closed", "rui:backend_closed"}) {
        const size_t found = err.find(std::string(mark) + "\n", at);
        ASSERT_NE(found, std::string::npos) << mark << " after " << at << ":\n" << err;
        at = found;
    }
    // Fonts are built once and the first swap is marked once.
    EXPECT_EQ(err.find("rui:fonts_built", err.find("rui:fonts_built") + 1), std::string::npos);
    EXPECT_EQ(err.find("rui:first_swap", err.find("rui:first_swap") + 1), std::string::npos);
}

TEST(LauncherFrameLoop, PlayCommitsThenCancelReportsInTheModsView) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    SlowProvider slow;
    const DidezoLauncherCModProvider p = slow.table(true);
    h.model->mod_provider = &p;
    h.make_launchable();
    std::vector<int> states;
    float dialog_width = 0;
    int cancel_frame = -1, canceling_frame = -1, end_frame = -1, reported_frame = -1;
    // The worker starts and ends in its own time, which a loaded machine
    // stretches: the run waits for the cancel's outcome up to a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const int verdict = h.run([&](int f) {
        states.push_back(h.model->launch_state);
        if (ImGuiWindow* w = ImGui::FindWindowByName("Preparing game##launch_commit"); w && w->Active)
            dialog_width = w->Size.x;
        if (f == 1) {
            const kxtest::ScreenItem* play = h.find(1, "##play");
            ASSERT_NE(play, nullptr);
            EXPECT_FALSE(play->disabled());
            const float r = h.platform.pixel_ratio;
            h.click(play->cx() * r, play->cy() * r);
        } else if (f == 2) {
            h.release();
        }
        // The worker's first report adds a line to the dialog, which moves
        // Cancel: it is clicked where a frame drawn after that report put it.
        if (reported_frame < 0 && slow.reported) reported_frame = f;
        if (cancel_frame < 0 && reported_frame >= 0 && f > reported_frame && h.find(f, "Cancel")) {
            const kxtest::ScreenItem* cancel = h.find(f, "Cancel");
            const float r = h.platform.pixel_ratio;
            h.click(cancel->cx() * r, cancel->cy() * r);
            cancel_frame = f;
        } else if (cancel_frame >= 0 && f == cancel_frame + 1) {
            h.release();
        }
        if (canceling_frame < 0 && cancel_frame >= 0 && !h.find(f, "Cancel") && f > cancel_frame) canceling_frame = f;
        if (std::strcmp(h.model->mod_notice, "Preparation canceled.") == 0 && end_frame < 0) {
            end_frame = f;
            h.quit();
        }
        if (std::chrono::steady_clock::now() > deadline) h.quit();
    });
    EXPECT_EQ(verdict, 2);
    ASSERT_GE(states.size(), 6u);
    // Released over PLAY on frame 3: requested, one frame showing the press,
    // then due (the commit starts).
    EXPECT_EQ(states[2], 0);
    EXPECT_EQ(states[3], 1);
    EXPECT_EQ(states[4], 2);
    EXPECT_EQ(states[5], 3);
    EXPECT_EQ(dialog_width, 420.0f);
    EXPECT_GE(cancel_frame, 0);
    EXPECT_GT(end_frame, cancel_frame);
    EXPECT_EQ(slow.commits.load(), 1);
    EXPECT_STREQ(h.model->mod_notice, "Preparation canceled.");
    EXPECT_EQ(h.model->view, 4);
    EXPECT_EQ(h.model->launch_state, 0);
}

TEST(LauncherFrameLoop, ClosingDuringAQueuedCommitNeverPlays) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    SlowProvider slow;  // a plain commit: closing waits for it
    const DidezoLauncherCModProvider p = slow.table(false);
    h.model->mod_provider = &p;
    h.make_launchable();
    int quit_frame = -1, frames = 0;
    const int verdict = h.run([&](int f) {
        frames = f + 1;
        if (f == 1) {
            const kxtest::ScreenItem* play = h.find(1, "##play");
            ASSERT_NE(play, nullptr);
            const float r = h.platform.pixel_ratio;
            h.click(play->cx() * r, play->cy() * r);
        } else if (f == 2) {
            h.release();
        }
        if (quit_frame < 0 && slow.commits.load() == 1) {
            h.quit();
            quit_frame = f;
        } else if (quit_frame >= 0 && f == quit_frame + 3) {
            EXPECT_EQ(h.find(f, "Cancel"), nullptr);  // a plain commit cannot be cancelled
            slow.release = true;
        }
        if (f > 300) slow.release = true;
    });
    EXPECT_EQ(verdict, 2);  // the commit succeeded, yet the window was closed
    EXPECT_GT(frames, quit_frame + 3);
    EXPECT_EQ(h.model->exit_request, 2);
}

TEST(LauncherFrameLoop, PixelRatioScalesMouseEvents) {
    EnvVar scale("LNG_FORCE_SCALE", "1");
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 640, 400);
    ::setenv("LNG_FORCE_SCALE", "2", 1);  // the harness cleared it for its own window
    launcher_platform_close(&h.platform);
    ASSERT_TRUE(launcher_platform_open(&h.platform, "Scaled", 640, 400));
    ASSERT_EQ(h.platform.pixel_ratio, 2.0f);
    ImVec2 clicked(-1, -1);
    h.run([&](int f) {
        if (f == 1) h.click(200, 100);
        if (f == 2) {
            clicked = ImGui::GetIO().MouseClickedPos[0];
            h.release();
            h.quit();
        }
    });
    EXPECT_EQ(clicked.x, 100.0f);
    EXPECT_EQ(clicked.y, 50.0f);
}

TEST(LauncherPadNavigation, HeldButtonWaitsForItsRelease) {
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(100, 100);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    unsigned char* pixels = nullptr;
    int w = 0, hgt = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &hgt);
    const ImGuiKey k = ImGuiKey_GamepadFaceDown;
    const auto frame = [] {
        ImGui::NewFrame();
        ImGui::EndFrame();
    };
    io.AddKeyEvent(k, true);
    frame();
    launcher_pad_nav_lock_held_keys();
    frame();
    EXPECT_TRUE(ImGui::IsKeyDown(k, ImHashStr("##launcher-pad-held-at-nav-start")));
    EXPECT_FALSE(ImGui::IsKeyDown(k));  // nobody else sees it while held
    io.AddKeyEvent(k, false);
    frame();
    io.AddKeyEvent(k, true);
    frame();
    EXPECT_TRUE(ImGui::IsKeyDown(k));  // a new press is seen
    // A key that was up when navigation started is not locked.
    const ImGuiKey other = ImGuiKey_GamepadFaceRight;
    launcher_pad_nav_lock_held_keys();
    frame();
    io.AddKeyEvent(other, true);
    frame();
    EXPECT_TRUE(ImGui::IsKeyDown(other));
    ImGui::DestroyContext(ctx);
}

}  // namespace

namespace {

TEST(LauncherFrameLoop, MainWindowPicture) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 480, 320);
    h.model->title = "Golden Game";
    std::string result;
    h.run([&](int f) {
        if (f != 2) return;
        const testing::AssertionResult r = h.matches_golden("main_window");
        result = r ? "" : r.message();
        h.quit();
    });
    EXPECT_EQ(result, "");
}

}  // namespace

namespace {

TEST(LauncherFrameLoop, VirtualPadJoinsTheTableAndArmsPadNavigation) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    const SDL_JoystickID pad = h.attach_pad();
    if (!pad) GTEST_SKIP() << "no virtual joystick: " << SDL_GetError();
    std::vector<bool> nav;
    int seen = 0;
    h.run([&](int f) {
        int count = 0;
        launcher_gamepads(&count);
        seen = std::max(seen, count);
        nav.push_back((ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableGamepad) != 0);
        if (f == 2) h.pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
        if (f == 4) h.pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
        if (f == 6) h.quit();
    });
    EXPECT_EQ(seen, 1);
    ASSERT_GE(nav.size(), 6u);
    EXPECT_FALSE(nav[2]);  // off until a pad button is pressed
    EXPECT_TRUE(nav[5]);
}

}  // namespace

namespace {

TEST(LauncherFrameLoop, SmokeLimitDuringACommitClosesWhenItEnds) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    EnvVar smoke("LNG_SMOKE_FRAMES", "8");
    SlowProvider slow;
    const DidezoLauncherCModProvider p = slow.table(false);
    h.model->mod_provider = &p;
    h.make_launchable();
    int frames = 0, closing_from = -1;
    const int verdict = h.run([&](int f) {
        frames = f + 1;
        if (f == 1) {
            const kxtest::ScreenItem* play = h.find(1, "##play");
            ASSERT_NE(play, nullptr);
            const float r = h.platform.pixel_ratio;
            h.click(play->cx() * r, play->cy() * r);
        } else if (f == 2) {
            h.release();
        }
        LaunchCommitState* st = launch_commit_state();
        ASSERT_NE(st, nullptr);
        if (closing_from < 0 && st->close_after) closing_from = f;
        if (closing_from >= 0 && f == closing_from + 2) slow.release = true;
        if (f > 300) slow.release = true;
    });
    EXPECT_EQ(verdict, 2);
    EXPECT_EQ(closing_from, 8);  // the limit reached during the commit
    EXPECT_GT(frames, 10);
    EXPECT_EQ(launch_commit_state(), nullptr);
}

}  // namespace

namespace {

int g_prepare_result = 1;
int g_prepares = 0;
int32_t prepare_fixed(void*, const char*) { return ++g_prepares, g_prepare_result; }
uintptr_t token_fixed(void*) { return 5; }
const char* error_fixed(void*) { return "package missing"; }

TEST(LauncherFrameLoop, IdlePreparationReportsInTheModStatus) {
    const struct {
        int prepare_result;
        bool image_selected;
        int view;
        const char* status;
        int prepares;
        int view_after;
    } cases[] = {
        {1, true, 0, "", 1, 0},                  // prepared: the old status goes
        {7, true, 0, "package missing", 1, 4},   // failed: Mods view
        {1, false, 0, "old note", 0, 0},         // no checked image: nothing
        {1, true, 3, "old note", 0, 3},          // a netplay view: nothing
    };
    for (const auto& c : cases) {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h);
        EnvVar smoke("LNG_SMOKE_FRAMES", "4");
        DidezoLauncherCModProvider p{};
        p.commit = count_commit;
        p.error = error_fixed;
        p.prepare_on_change = 1;
        p.prepare_check = prepare_fixed;
        p.selection_token = token_fixed;
        h.model->mod_provider = &p;
        h.model->image_selected = c.image_selected;
        std::strcpy(h.model->image_path, "/games/demo.cue");
        std::strcpy(h.model->mod_notice, "old note");
        h.model->view = c.view;
        g_prepare_result = c.prepare_result;
        g_prepares = 0;
        h.run(nullptr);
        EXPECT_STREQ(h.model->mod_notice, c.status) << c.prepare_result;
        EXPECT_EQ(g_prepares, c.prepares) << c.prepare_result;  // once per path and token
        EXPECT_EQ(h.model->view, c.view_after) << c.prepare_result;
    }
}

}  // namespace

namespace {

TEST(LauncherFrameLoop, SetupJobKeepsTheLoopAndShowsOnlyTheWizard) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h);
    EnvVar smoke("LNG_SMOKE_FRAMES", "3");
    h.model->job_running = true;  // a stand-in job: the test ends it
    int frames = 0;
    bool play_during_job = false;
    const int verdict = h.run([&](int f) {
        frames = f + 1;
        if (h.model->job_running && h.find(f, "##play")) play_during_job = true;
        if (f == 6) h.model->job_running = false;
    });
    EXPECT_EQ(verdict, 2);  // the smoke limit asked to close; it waited for the job
    EXPECT_EQ(frames, 7);
    EXPECT_FALSE(play_during_job);
}

}  // namespace

// At idle the loop draws one frame every half second and waits for input at
// most 16 ms at a time; while something moves, one frame per refresh and
// never more, whatever the input rate.
TEST(LauncherFramePacing, FramesAndWaits) {
    constexpr uint64_t ms = 1000000;
    const uint64_t t = 10000 * ms;  // the loop's clock reads well past its start
    const struct {
        const char* name;
        uint64_t since_frame, since_input;
        bool active, due;
        int wait;
    } cases[] = {
        {"idle, just drawn", 1 * ms, 5000 * ms, false, false, 16},
        {"idle, a refresh later", 17 * ms, 5000 * ms, false, false, 16},
        {"idle, almost half a second", 495 * ms, 5000 * ms, false, false, 5},
        {"idle, half a second", 500 * ms, 5000 * ms, false, true, 0},
        {"input, within the refresh", 5 * ms, 1 * ms, false, false, 12},
        {"input, a refresh later", 17 * ms, 1 * ms, false, true, 0},
        {"settling a second after input", 20 * ms, 999 * ms, false, true, 0},
        {"settled", 20 * ms, 1001 * ms, false, false, 16},
        {"active, within the refresh", 10 * ms, 5000 * ms, true, false, 7},
        {"active, a refresh later", 17 * ms, 5000 * ms, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherFramePacing p;
        const uint64_t now = t + c.since_frame;
        p.last_frame_ns = t;
        p.last_input_ns = now - c.since_input;
        EXPECT_EQ(launcher_frame_due(p, now, c.active), c.due);
        EXPECT_EQ(launcher_frame_wait_ms(p, now, c.active), c.wait);
    }
    LauncherFramePacing first;
    EXPECT_TRUE(launcher_frame_due(first, t, false)) << "the first frame is drawn at once";
    EXPECT_EQ(launcher_frame_wait_ms(first, t, false), 0);
}
