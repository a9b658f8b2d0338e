// The local mouse policy driven with a fake clock and recording host
// callbacks: when the mouse is captured, what the mod hears, and when the
// capture ends or is only suspended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/local_mouse.h"

namespace {

constexpr uint64_t kMs = 1000000ull;

std::vector<uint32_t> g_kinds;
std::vector<int> g_captures;
std::vector<int> g_suppressed;
std::vector<std::string> g_notices;
ModMouseSample g_reply{16, 1, 200, 60};
int g_want = 1;

int predicate(uint32_t) { return g_want; }
void on_event(const ModMouseEvent* e) { g_kinds.push_back(e->kind); }
void on_sample(uint64_t, ModMouseSample* s) { *s = g_reply; }
int capture(void*, int on) {
    g_captures.push_back(on);
    return 1;
}
void suppress(void*, int control) { g_suppressed.push_back(control); }
void notice(void*, const char* text) { g_notices.push_back(text); }

class LocalMouseTest : public ::testing::Test {
protected:
    void SetUp() override {
        p.set_host(nullptr, capture, suppress, notice);
        g_kinds.clear();
        g_captures.clear();
        g_suppressed.clear();
        g_notices.clear();
        g_reply = ModMouseSample{16, 1, 200, 60};
        g_want = 1;
        const PSXModMousePolicy policy{32, 1, predicate, on_event, on_sample};
        ASSERT_EQ(p.install(&policy), 1);
        facts.live = facts.focused = facts.present = facts.analog = 1;
        now = 1000 * kMs;
        p.update(now, facts);
        g_kinds.clear();
    }
    // A left click 20 ms after the last update, seen `age` later.
    bool click(uint64_t age) {
        now += 20 * kMs;
        return p.control(now - age, now, psx::kMouseLeft, true, false);
    }
    void capture_now() {
        ASSERT_TRUE(click(5 * kMs));
        ASSERT_TRUE(p.captured());
        g_kinds.clear();
    }

    psx::LocalMousePolicy p;
    psx::LocalMouseHost facts;
    uint64_t now = 0;
};

TEST_F(LocalMouseTest, InstallChecksTheRecord) {
    psx::LocalMousePolicy other;
    const PSXModMousePolicy bad_size{28, 0, predicate, on_event, on_sample};
    const PSXModMousePolicy bad_hold{32, 3, predicate, on_event, on_sample};
    testing::internal::CaptureStderr();
    EXPECT_EQ(other.install(nullptr), 0);
    EXPECT_EQ(other.install(&bad_size), 0);
    EXPECT_EQ(other.install(&bad_hold), 0);
    const PSXModMousePolicy good{32, 0, predicate, on_event, on_sample};
    EXPECT_EQ(p.install(&good), 0);  // one is installed already
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is "
                       "already registered)\n"),
              std::string::npos);
    EXPECT_NE(err.find("struct_size 28 expected 32"), std::string::npos);
}

TEST_F(LocalMouseTest, AClickCapturesOnlyWhenRecent) {
    // After the last update, but SDL's clock is 251 ms past it.
    now += 260 * kMs;
    EXPECT_FALSE(p.control(now - 251 * kMs, now, psx::kMouseLeft, true, false));
    EXPECT_FALSE(p.captured());
    EXPECT_EQ(g_kinds, std::vector<uint32_t>{0});
    // The stale click moved nothing forward: a fresh one captures.
    p.control(0, now, psx::kMouseLeft, false, false);
    p.update(now, facts);
    g_kinds.clear();
    EXPECT_TRUE(click(10 * kMs));
    EXPECT_TRUE(p.captured());
    EXPECT_EQ(g_kinds, std::vector<uint32_t>{1});
    EXPECT_EQ(g_suppressed, std::vector<int>{psx::kMouseLeft});
}

TEST_F(LocalMouseTest, UpdatesTooFarApartDropOrSuspend) {
    struct Case {
        int persistent, across;
        bool captured_after;
    } cases[] = {{0, 0, false}, {1, 0, false}, {1, 1, true}};
    for (const Case& c : cases) {
        p.persistent_capture(uint32_t(c.persistent));
        p.capture_across_transitions(uint32_t(c.across));
        p.control(0, now, psx::kMouseLeft, false, false);
        p.update(now, facts);
        capture_now();
        now += 300 * kMs;
        p.update(now, facts);
        EXPECT_EQ(p.captured(), c.captured_after) << c.persistent << c.across;
        EXPECT_EQ(g_kinds, std::vector<uint32_t>{0});
        // A suspended capture resumes at the next fresh update.
        now += 16 * kMs;
        p.update(now, facts);
        EXPECT_EQ(p.captured(), c.captured_after);
    }
}

TEST_F(LocalMouseTest, AHoldBoundToPlayerOneIsRefusedWithOneNotice) {
    capture_now();
    facts.hold_bound_p1 = 1;
    for (int i = 0; i < 3; ++i) {
        now += 16 * kMs;
        p.update(now, facts);
    }
    EXPECT_EQ(g_notices, std::vector<std::string>{"Mouse hold disabled: control is bound to P1"});
    now += 16 * kMs;
    EXPECT_FALSE(p.control(now - kMs, now, psx::kMouseRight, true, false));
    EXPECT_TRUE(std::find(g_kinds.begin(), g_kinds.end(), 3u) == g_kinds.end());
}

TEST_F(LocalMouseTest, PadSamplesTakeTheModsSticksOrDropTheCapture) {
    uint8_t x = 128, y = 128;
    p.sample(now, 1, 1, 0xFFFF, &x, &y);
    EXPECT_EQ(x, 128);  // not captured yet
    capture_now();
    p.sample(now, 1, 1, 0xFFFF, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 60);

    g_reply.x = 256;
    x = y = 128;
    p.sample(now, 1, 1, 0xFFFF, &x, &y);
    EXPECT_FALSE(p.captured());
    EXPECT_EQ(x, 128);
    EXPECT_EQ(y, 128);

    // Moving the pad's own stick releases the mouse.
    g_reply.x = 10;
    p.control(0, now, psx::kMouseLeft, false, false);
    capture_now();
    x = 20;
    p.sample(now, 1, 1, 0xFFFF, &x, &y);
    EXPECT_FALSE(p.captured());
    EXPECT_EQ(x, 20);
}

TEST_F(LocalMouseTest, PersistentCaptureSurvivesTheReleaseAndEscapeEndsIt) {
    p.persistent_capture(1);
    capture_now();
    EXPECT_TRUE(p.control(now - kMs, now, psx::kMouseLeft, false, false));  // the click's release, consumed
    EXPECT_TRUE(p.captured());
    g_suppressed.clear();
    EXPECT_TRUE(p.control(now, now, psx::kMouseEscape, true, false));
    EXPECT_FALSE(p.captured());
    EXPECT_EQ(g_suppressed, std::vector<int>{psx::kMouseEscape});
    EXPECT_EQ(g_captures.back(), 0);

    // Without persistent capture the release ends it.
    p.persistent_capture(0);
    capture_now();
    EXPECT_TRUE(p.control(now - kMs, now, psx::kMouseLeft, false, false));
    EXPECT_FALSE(p.captured());
}

TEST_F(LocalMouseTest, MotionReachesTheModOnlyWhileCapturedAndSane) {
    capture_now();
    p.motion(now - kMs, now, 3.0, -2.0);
    p.motion(now - kMs, now, 0.0, 0.0);
    EXPECT_EQ(g_kinds, std::vector<uint32_t>{2});
    p.motion(now - kMs, now, 1e10, 0.0);
    EXPECT_FALSE(p.captured());
}

}  // namespace
