// The local view at chosen ticks: which rectangles are taken, how long a
// stamp stays fresh, and when a lagging peer sheds its view.
#include <gtest/gtest.h>

#include <string>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"

namespace netplay_local_view_test {

class LocalViewTest : public ::testing::Test {
protected:
    void SetUp() override { np_local_view_reset(); }
    void TearDown() override { np_local_view_reset(); }
};

TEST_F(LocalViewTest, RecordsOnlyRectanglesInsideVideoMemory) {
    struct Case {
        uint32_t x, y, w, h;
        bool taken;
    } const cases[] = {
        {512, 0, 513, 240, false}, {511, 0, 513, 240, true}, {0, 0, 0, 240, false}, {0, 0, 320, 0, false},
        {1024, 0, 1, 1, false},    {0, 512, 1, 1, false},     {0, 272, 320, 240, true}, {0, 273, 320, 240, false},
        {0xFFFFFFFFu, 0, 2, 1, false},
    };
    for (const Case& c : cases) {
        np_local_view_reset();
        EXPECT_EQ(np_local_view_record(100, c.x, c.y, c.w, c.h), 100u);
        EXPECT_EQ(np_local_view_use(100, 1024, 512, nullptr, nullptr, nullptr, nullptr), c.taken ? 1 : 0)
            << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
}

TEST_F(LocalViewTest, StampStaysFreshEightTicksAndFitsTheDisplay) {
    np_local_view_record(100, 160, 0, 160, 240);
    uint32_t x = 0, y = 0, w = 0, h = 0;
    EXPECT_EQ(np_local_view_use(108, 320, 240, &x, &y, &w, &h), 1);
    EXPECT_EQ(x, 160u);
    EXPECT_EQ(w, 160u);
    EXPECT_EQ(h, 240u);
    EXPECT_EQ(np_local_view_use(109, 320, 240, &x, &y, &w, &h), 0);
    EXPECT_EQ(np_local_view_use(100, 319, 240, &x, &y, &w, &h), 0);
    EXPECT_EQ(np_local_view_use(100, 320, 239, &x, &y, &w, &h), 0);
    // A resimulation replays older ticks: the view stays fresh and keeps its stamp.
    EXPECT_EQ(np_local_view_use(36, 320, 240, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(np_local_view_use(35, 320, 240, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(np_local_view_record(95, 0, 0, 160, 240), 100u);
    EXPECT_EQ(np_local_view_record(30, 0, 0, 160, 240), 30u);
    psx_netplay_local_view_clear();
    EXPECT_EQ(np_local_view_use(30, 320, 240, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(LocalViewTest, LaggingPeerShedsForSixtyTicksThenRestoresOnce) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_local_view_shed_step(200, 5, 2), 0);  // margin 3
    EXPECT_EQ(np_local_view_shed_step(201, 6, 2), 1);  // margin 4
    for (uint32_t t = 202; t < 261; ++t) EXPECT_EQ(np_local_view_shed_step(t, 3, 2), 1) << t;
    EXPECT_EQ(np_local_view_shed_step(261, 3, 2), 0);
    EXPECT_EQ(np_local_view_shed_step(262, 3, 2), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: netplay own view SHED: this peer is behind, presenting the shared frame (sim=201 "
                       "remote_lead=6 D=2; 0 checks shed)\n"),
              std::string::npos);
    EXPECT_NE(err.find("kestrix: netplay own view restored: caught up (sim=261 remote_lead=3 D=2; 60 checks shed)\n"),
              std::string::npos);
    size_t restored = 0;
    for (size_t at = err.find("restored"); at != std::string::npos; at = err.find("restored", at + 1)) ++restored;
    EXPECT_EQ(restored, 1u);
}

TEST_F(LocalViewTest, ShedHoldFollowsATickThatWentBackAndZeroDelayCountsAsTwo) {
    EXPECT_EQ(np_local_view_shed_step(500, 4, 0), 0);  // margin 2 with delay taken as 2
    EXPECT_EQ(np_local_view_shed_step(500, 6, 0), 1);
    // The tick went back 200: the hold moves to 300 + 60.
    EXPECT_EQ(np_local_view_shed_step(300, 0, 2), 1);
    EXPECT_EQ(np_local_view_shed_step(359, 0, 2), 1);
    EXPECT_EQ(np_local_view_shed_step(360, 0, 2), 0);
}

TEST_F(LocalViewTest, WithoutAMatchNothingIsRecordedAndDelayReadsTwo) {
    EXPECT_EQ(psx_netplay_input_delay(), 2);
    EXPECT_EQ(psx_netplay_remote_lead(), 0);
    EXPECT_EQ(psx_netplay_local_view_shed(), 0);
    psx_netplay_present_local_view(0, 0, 320, 240);
    EXPECT_EQ(np_local_view_use(0, 1024, 512, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(psx_netplay_local_view(1024, 512, nullptr, nullptr, nullptr, nullptr), 0);
}

}  // namespace netplay_local_view_test
