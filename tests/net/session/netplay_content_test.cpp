// The content agreement: announcements of the own identity and the parts
// the other seats announce.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "net/session/netplay_internal.h"

namespace netplay_content_test {

constexpr uint32_t kId[8] = {0x2f351f67u, 0x11111111u, 0x22222222u, 0x33333333u,
                             0x44444444u, 0x55555555u, 0x66666666u, 0x91eb1b79u};
constexpr char kDiffers[] =
    "kestrix: LAN content differs between peers; choose matching mods, options and media before restarting.\n";

class NetplayContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_np_side = NetplaySideState{};
        NetplayContentAgreement& ca = g_np_side.content;
        for (int w = 0; w < 8; ++w) ca.own_identity[w] = kId[w];
        ca.expected_mask = 0x3;
        ca.agreed_mask = 0x1;
        ca.on = 1;
        ca.own_seat = 0;
    }
    void TearDown() override { g_np_side = NetplaySideState{}; }
    // Seat `seat` announces part p with the right words unless told otherwise.
    static int note(int p, uint32_t seat, uint32_t agreed, uint32_t w1_xor = 0, uint32_t tag = kNpContentTag,
                    uint32_t sub_op = kNpContentSubOp, int mismatch_bit = 0) {
        return psx_netplay_content_note(tag, kId[p * 2], kId[p * 2 + 1] ^ w1_xor, agreed, seat, sub_op,
                                        uint8_t(mismatch_bit ? p - 128 : p));
    }
    static std::string with_log(const std::function<void()>& f) {
        testing::internal::CaptureStderr();
        f();
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(NetplayContentTest, OtherRecordsAreNotTaken) {
    const NetplayContentAgreement before = g_np_side.content;
    EXPECT_EQ(note(0, 1, 0x3, 0, kNpContentTag, 3), 0);
    EXPECT_EQ(note(0, 1, 0x3, 0, 0x504D4430u), 0);
    g_np_side.content.on = 0;
    EXPECT_EQ(note(0, 1, 0x3), 0);
    g_np_side.content.on = 1;
    EXPECT_EQ(std::memcmp(&before, &g_np_side.content, sizeof before), 0);
}

TEST_F(NetplayContentTest, SeatsOutsideTheMatchAreIgnored) {
    const NetplayContentAgreement before = g_np_side.content;
    for (uint32_t seat : {0u, 2u, 9u, 40u, 0xFFFFFFFFu}) {
        for (int p = 0; p < 4; ++p) EXPECT_EQ(note(p, seat, 0x3, seat == 2 ? 1 : 0), 1) << seat;
    }
    EXPECT_EQ(std::memcmp(&before, &g_np_side.content, sizeof before), 0);
}

TEST_F(NetplayContentTest, TwoSeatsAgreeOnceBothSawEverything) {
    for (int p = 0; p < 3; ++p) note(p, 1, 0x1);
    EXPECT_EQ(g_np_side.content.agreed_mask, 0x1u);
    note(3, 1, 0x1);
    EXPECT_EQ(g_np_side.content.agreed_mask, 0x3u);
    EXPECT_EQ(g_np_side.content.complete_mask, 0x0u);
    EXPECT_EQ(np_content_agreed(), 0);  // the other seat has not agreed with us yet
    note(1, 1, 0x3);
    EXPECT_EQ(g_np_side.content.complete_mask, 0x2u);
    EXPECT_EQ(np_content_agreed(), 1);
    EXPECT_EQ(g_np_side.content.mismatch, 0);
}

TEST_F(NetplayContentTest, ADifferenceIsLoggedOnceAndStays) {
    std::string log = with_log([] { note(2, 1, 0x1, 0x100); });
    EXPECT_EQ(g_np_side.content.mismatch, 1);
    EXPECT_EQ(log, kDiffers);
    log = with_log([] {
        note(0, 1, 0x1, 1);
        note(3, 1, 0x1, 0, kNpContentTag, kNpContentSubOp, 1);
        for (int p = 0; p < 4; ++p) note(p, 1, 0x3);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(g_np_side.content.mismatch, 1);
    EXPECT_EQ(np_content_agreed(), 0);
}

TEST_F(NetplayContentTest, APeerThatSawADifferenceSetsOurs) {
    const std::string log = with_log([] { note(1, 1, 0x3, 0, kNpContentTag, kNpContentSubOp, 1); });
    EXPECT_EQ(g_np_side.content.mismatch, 1);
    EXPECT_EQ(log, kDiffers);
}

TEST_F(NetplayContentTest, AnnouncementsCarryTheOwnParts) {
    for (int p = 0; p < 4; ++p) {
        const NpContentAnnouncement a = np_content_announcement(p);
        EXPECT_EQ(a.tag, kNpContentTag);
        EXPECT_EQ(a.sub_op, kNpContentSubOp);
        EXPECT_EQ(a.word0, kId[p * 2]);
        EXPECT_EQ(a.word1, kId[p * 2 + 1]);
        EXPECT_EQ(a.agreed_mask, 0x1u);
        EXPECT_EQ(a.seat, 0u);
        EXPECT_EQ(a.part, p);
    }
    g_np_side.content.mismatch = 1;
    EXPECT_EQ(np_content_announcement(2).part, 0x82);
}

}  // namespace netplay_content_test
