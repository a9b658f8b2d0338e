// Load-transition records and movie skipping: which frames record, which
// frames skip, and what a skip does to the guest.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "host/host_debug_services.h"
#include "devices/sio.h"
#include "host/host_settings.h"
#include "host/load_acceleration.h"
#include "host/present_telemetry.h"

namespace {

class LoadAccelerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        load_transition_reset_for_test();
        load_acceleration_reset_for_test();
        host_settings_reset();
    }
    void TearDown() override {
        load_transition_reset_for_test();
        load_acceleration_reset_for_test();
        host_settings_reset();
    }
};

TEST_F(LoadAccelerationTest, OneRecordForEachFrameWhoseFlagsChange) {
    struct Frame {
        int data_read, loading, turbo;
        bool records;
    } frames[] = {
        {0, 0, 0, false}, {1, 0, 0, true}, {1, 0, 0, false}, {1, 1, 0, true}, {1, 1, 1, true},
        {0, 0, 0, true},  {0, 0, 0, false}, {0, 0, 1, true}, {0, 0, 1, false},
    };
    LoadFlagTracker t;
    uint64_t expected = 0;
    for (uint32_t i = 0; i < sizeof frames / sizeof frames[0]; ++i) {
        const Frame& f = frames[i];
        EXPECT_EQ(load_transition_note(&t, 100 + i, 5000 + i, 70000, f.data_read, f.loading, f.turbo), f.records)
            << "frame " << i;
        if (f.records) ++expected;
        ASSERT_EQ(load_transition_total(), expected) << "frame " << i;
    }
    LoadTransition r{};
    ASSERT_EQ(load_transition_get(expected - 1, &r), 1);
    EXPECT_EQ(r.frame, 107u);
    EXPECT_EQ(r.ticks, 5007u);
    EXPECT_EQ(r.reads, 65535);  // capped
    EXPECT_EQ(r.turbo, 1);
    EXPECT_EQ(r.loading, 0);
}

TEST_F(LoadAccelerationTest, TheRingKeepsTheNewest512) {
    LoadFlagTracker t;
    for (uint32_t i = 0; i < 600; ++i) load_transition_note(&t, i, 0, 0, int(i & 1), 0, 0);
    EXPECT_EQ(load_transition_total(), 599u);  // frame 0 matches the start state
    LoadTransition r{};
    EXPECT_EQ(load_transition_get(599 - 513, &r), 0);
    ASSERT_EQ(load_transition_get(598, &r), 1);
    EXPECT_EQ(r.frame, 599u);
}

TEST_F(LoadAccelerationTest, MovieSkippingFollowsTheDecodeCount) {
    struct Case {
        const char* what;
        int xa, no_xa, hold;
        const char* skips;  // one character per frame from F; the count changes on F only
    } cases[] = {
        {"XA streaming", 1, 0, 9, "SSSS...."},
        {"no XA, not allowed", 0, 0, 9, "........"},
        {"no XA, hold 2", 0, 1, 2, "SS......"},
        {"no XA, hold 0", 0, 1, 0, "........"},
    };
    for (const Case& c : cases) {
        MovieSkipState s;
        movie_skip_decide(&s, 5, 0, 0, 4);  // earlier frames, no movie
        const size_t n = std::strlen(c.skips);
        for (size_t f = 0; f < n; ++f) {
            const uint32_t count = 6;  // changes on the first frame only
            EXPECT_EQ(movie_skip_decide(&s, count, c.xa, c.no_xa, c.hold), c.skips[f] == 'S')
                << c.what << " frame F+" << f;
        }
    }
    // Decoding that keeps changing keeps the skip alive.
    MovieSkipState s;
    for (uint32_t f = 1; f <= 20; ++f) EXPECT_TRUE(movie_skip_decide(&s, f, 1, 0, 4));
}

TEST_F(LoadAccelerationTest, ASkipEndsTheMovieInTheTitlesTableOrPressesStart) {
    uint8_t* ram = memory_get_ram_ptr();
    ram[0x1000] = 3;  // movie index
    std::memset(ram + 0x2000, 0, 16);
    g_host_settings.fmv_skip_total_table = int32_t(0x80002000);
    g_host_settings.fmv_skip_movie_id = int32_t(0x80001000);
    g_host_settings.fmv_skip_end_total = 0x1234;
    sio_set_pad_state_slot(0, 0xFFFF);
    movie_skip_apply();
    EXPECT_EQ(ram[0x2006] | (ram[0x2007] << 8), 0x1234);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);

    g_host_settings.fmv_skip_total_table = 0;
    movie_skip_apply();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFF7);
    sio_set_pad_state_slot(0, 0xFFFF);
}

}  // namespace
