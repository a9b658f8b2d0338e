#include "net/transport/rnet_ice_rtt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/host_clock.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"

namespace rnet_ice_rtt_test {

struct Clock {
    uint64_t ms = 100000;
    Clock() {
        base_host_clock_set_source([](void* u) { return static_cast<Clock*>(u)->ms * 1000000u; }, this);
    }
    ~Clock() { base_host_clock_set_source(nullptr, nullptr); }
};

const char* const kHost[] = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};

class IceRtt : public ::testing::Test {
protected:
    void SetUp() override {
        rnet_ice_backend_install(rnet_ice_fake_backend());
        rnet_ice_fake_script_candidates(kHost, 1);
    }
    void TearDown() override {
        rnet_ice_rtt_close(&a_);
        rnet_ice_rtt_close(&b_);
        rnet_ice_fake_script_candidates(nullptr, 0);
        rnet_ice_backend_install(nullptr);
    }
    rnet_ice_fake* open(rnet_ice_rtt** out, bool offerer, bool turn) {
        RNetIceConfig c{};
        c.offerer = offerer;
        if (turn) {
            c.turn_host = "127.0.0.1";
            c.turn_user = "u";
            c.turn_pass = "p";
        }
        EXPECT_EQ(rnet_ice_rtt_open(out, &c, nullptr, nullptr), 0);
        return rnet_ice_fake_newest();
    }
    static void deliver(rnet_ice_fake* f, const std::string& s) { rnet_ice_fake_deliver(f, s.data(), s.size()); }
    Clock clock_;
    rnet_ice_rtt* a_ = nullptr;
    rnet_ice_rtt* b_ = nullptr;
};

TEST_F(IceRtt, KeepsTheSmallestRoundTrip) {
    rnet_ice_fake* f = open(&a_, true, false);
    rnet_ice_fake_set_state(f, 4);
    const int trips[] = {80, 60, 90};
    for (int t : trips) {
        deliver(f, "RNETIR2Q" + std::to_string(clock_.ms - uint64_t(t)) + " 0");
        rnet_ice_rtt_pump(a_);
    }
    // Malformed, future and too old replies are ignored.
    deliver(f, "RNETIR2Q" + std::to_string(clock_.ms + 5) + " 0");
    deliver(f, "RNETIR2Q" + std::to_string(clock_.ms - 60000) + " 0");
    deliver(f, "RNETIR2Qx 0");
    deliver(f, "RNETIR2Q1");
    rnet_ice_rtt_pump(a_);
    EXPECT_EQ(rnet_ice_rtt_ms(a_), 60);
    EXPECT_EQ(rnet_ice_rtt_samples(a_), 3u);
    char path[16];
    rnet_ice_rtt_selected_path(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "none");
}

TEST_F(IceRtt, PingerPingsAndTheOtherSideOnlyAnswers) {
    rnet_ice_fake* fa = open(&a_, true, false);
    rnet_ice_fake* fb = open(&b_, false, false);
    rnet_ice_fake_join(fa, fb);
    rnet_ice_fake_set_state(fa, 4);
    rnet_ice_fake_set_state(fb, 4);
    rnet_ice_rtt_pump(b_);  // nothing to answer, and it never pings
    rnet_ice_rtt_pump(a_);  // ping out
    clock_.ms += 30;
    rnet_ice_rtt_pump(b_);  // reply: held 30 ms
    clock_.ms += 10;
    rnet_ice_rtt_pump(a_);
    EXPECT_EQ(rnet_ice_rtt_ms(a_), 0);  // the 30 ms the ping waited are not round trip
    EXPECT_EQ(rnet_ice_rtt_samples(a_), 1u);
    EXPECT_EQ(rnet_ice_rtt_ms(b_), -1);
    char path[16];
    rnet_ice_rtt_selected_path(a_, path, sizeof path);
    EXPECT_STREQ(path, "host");
}

TEST_F(IceRtt, StalledLinkFallsBackToRelayOnce) {
    rnet_ice_fake* f = open(&a_, true, true);
    const int fs = rnet_ice_fake_serial(f);
    rnet_ice_fake_set_state(f, 2);
    clock_.ms += 3499;
    rnet_ice_rtt_pump(a_);
    EXPECT_EQ(rnet_ice_fake_serial(rnet_ice_fake_newest()), fs);
    clock_.ms += 1;
    rnet_ice_rtt_pump(a_);
    rnet_ice_fake* g = rnet_ice_fake_newest();
    const int gs = rnet_ice_fake_serial(g);
    ASSERT_NE(gs, fs);
    EXPECT_FALSE(rnet_ice_fake_has_stun(g));
    EXPECT_EQ(rnet_ice_rtt_ms(a_), -1);
    char path[16];
    rnet_ice_rtt_selected_path(a_, path, sizeof path);
    EXPECT_STREQ(path, "pending");
    clock_.ms += 10000;
    rnet_ice_rtt_pump(a_);
    EXPECT_EQ(rnet_ice_fake_serial(rnet_ice_fake_newest()), gs);
    rnet_ice_fake_set_state(g, 5);
    rnet_ice_rtt_pump(a_);
    rnet_ice_rtt_selected_path(a_, path, sizeof path);
    EXPECT_STREQ(path, "failed");
}

TEST_F(IceRtt, OpenFailsWhenTheAgentCannotStart) {
    rnet_ice_fake_set_failure(2);
    RNetIceConfig c{};
    c.offerer = 1;
    EXPECT_EQ(rnet_ice_rtt_open(&a_, &c, nullptr, nullptr), -1);
    EXPECT_EQ(a_, nullptr);
    rnet_ice_fake_set_failure(0);
    EXPECT_EQ(rnet_ice_fake_live_count(), 0);
}

}  // namespace rnet_ice_rtt_test
