// The host's events as the netplay admission wait drains them through the
// port app fills: a gamepad that comes or goes refreshes the players'
// devices, window close and Escape name the match's end, and a headless run
// reads nothing. Virtual SDL pads under the dummy video driver.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/host_frame.h"
#include "host/player_input.h"
#include "host/host_input_fixtures.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"

namespace netplay_wait_events_test {

class NetplayWaitEvents : public kxtest::SdlGamepadTest {
protected:
    void SetUp() override {
        kxtest::SdlGamepadTest::SetUp();
        if (IsSkipped()) return;
        saved_modes_ = g_host_modes;
        g_host_modes.headless = false;
        g_players[0] = PlayerInput{};
        g_players[1] = PlayerInput{};
        set_player_device(&g_players[0], "auto", kPadModelAnalog);
        netplay_test_set_active(1);
        SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    }
    void TearDown() override {
        if (!IsSkipped()) {
            netplay_test_set_active(0);
            close_player(&g_players[0]);
            close_player(&g_players[1]);
            g_players[0] = PlayerInput{};
            g_players[1] = PlayerInput{};
            pad_.reset();
            SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
            g_host_modes = saved_modes_;
        }
        kxtest::SdlGamepadTest::TearDown();
    }
    // One drain of the wait; the lines opening a pad prints are dropped.
    static const char* poll() {
        testing::internal::CaptureStdout();
        const char* why = netplay_host_port()->poll_events();
        testing::internal::GetCapturedStdout();
        return why;
    }
    static void push(SDL_EventType type, SDL_Keycode key = 0) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_EVENT_KEY_DOWN) {
            e.key.key = key;
            e.key.down = true;
        }
        ASSERT_TRUE(SDL_PushEvent(&e)) << SDL_GetError();
    }
    std::unique_ptr<kxtest::VirtualPad> pad_;
    HostFrameModes saved_modes_;
};

TEST_F(NetplayWaitEvents, AGamepadThatComesOrGoesRefreshesThePlayers) {
    pad_ = std::make_unique<kxtest::VirtualPad>("Pad A");
    ASSERT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(poll(), nullptr);
    ASSERT_NE(g_players[0].gamepad, nullptr) << "the pad's arrival opens it for player 1";
    EXPECT_EQ(g_players[0].instance, int(pad_->id()));

    // Without a device event the wait leaves the players alone.
    close_player(&g_players[0]);
    EXPECT_EQ(poll(), nullptr);
    EXPECT_EQ(g_players[0].gamepad, nullptr);

    // A pad that goes closes player 1's; the one that comes next is opened.
    testing::internal::CaptureStdout();
    refresh_player_devices();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    pad_->detach();
    EXPECT_EQ(poll(), nullptr);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, -1);
    pad_ = std::make_unique<kxtest::VirtualPad>("Pad B");
    EXPECT_EQ(poll(), nullptr);
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance, int(pad_->id()));
}

TEST_F(NetplayWaitEvents, WindowCloseAndEscapeEndTheMatchOtherKeysDoNot) {
    const struct {
        SDL_EventType type;
        SDL_Keycode key;
        const char* why;
    } cases[] = {
        {SDL_EVENT_QUIT, 0, "sdl_window_close"},
        {SDL_EVENT_KEY_DOWN, SDLK_ESCAPE, "netplay_barrier_escape"},
        {SDL_EVENT_KEY_DOWN, SDLK_SPACE, nullptr},
        {SDL_EVENT_KEY_UP, SDLK_ESCAPE, nullptr},
    };
    for (const auto& c : cases) {
        push(c.type, c.key);
        const char* why = poll();
        EXPECT_STREQ(why ? why : "", c.why ? c.why : "") << c.type << " " << c.key;
        EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_FIRST, SDL_EVENT_LAST), 0) << "drained";
    }
    // Both in one drain: the first one names the end.
    push(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE);
    push(SDL_EVENT_QUIT);
    EXPECT_STREQ(poll(), "netplay_barrier_escape");
}

TEST_F(NetplayWaitEvents, AHeadlessRunReadsNoEvents) {
    g_host_modes.headless = true;
    push(SDL_EVENT_QUIT);
    pad_ = std::make_unique<kxtest::VirtualPad>("Pad A");
    EXPECT_EQ(poll(), nullptr);
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_GT(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_EVENT_QUIT, SDL_EVENT_QUIT), 0) << "left queued";
}

}  // namespace netplay_wait_events_test
