// The host setters the built-in plugins call: what each accepts, what it
// refuses with which message, and that a refusal keeps the earlier request.
#include "host/host_mod_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "mods/mod_host_requests.h"
#include "mods/mod_session.h"

namespace {

class HostModRequestsTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        mod_session_requests() = ModSessionRequests{};
        host_mod_requests_reset_for_tests();
    }
};

TEST_F(HostModRequestsTest, LoadAcceleration) {
    struct Case {
        unsigned multiplier, release;
        int accepted;
    } const cases[] = {{0, 0, 1}, {1024, 60, 1}, {8, 6, 1}, {1025, 0, 0}, {4, 61, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(psx_mod_set_load_acceleration(2, 3), 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_load_acceleration(c.multiplier, c.release), c.accepted);
        const std::string err = testing::internal::GetCapturedStderr();
        const ModSessionRequests& r = mod_session_requests();
        EXPECT_EQ(r.load_wall, c.accepted ? int(c.multiplier) : 2) << c.multiplier;
        EXPECT_EQ(r.release_frames, c.accepted ? int(c.release) : 3) << c.multiplier;
        EXPECT_EQ(err, c.accepted ? "" : "kestrix: mod rejected load acceleration (multiplier " +
                                            std::to_string(c.multiplier) + ", release frames " +
                                            std::to_string(c.release) + ")\n");
    }
}

TEST_F(HostModRequestsTest, DiscSpeed) {
    struct Case {
        unsigned speed, budget;
        int accepted;
        unsigned kept_budget;
    } const cases[] = {
        {1, 0, 1, 0},     {1024, 77, 1, 0}, {0, 1, 1, 1},   {0, 256, 1, 256},
        {1025, 0, 0, 0},  {0, 0, 0, 0},     {0, 257, 0, 0},
    };
    for (const Case& c : cases) {
        host_mod_requests_reset_for_tests();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_disc_speed(c.speed, c.budget), c.accepted);
        const std::string err = testing::internal::GetCapturedStderr();
        const HostModRequests& r = host_mod_requests();
        EXPECT_EQ(r.disc_speed_set, c.accepted == 1) << c.speed << "/" << c.budget;
        EXPECT_EQ(r.disc_speed, c.accepted ? c.speed : 0u);
        EXPECT_EQ(r.instant_budget, c.kept_budget);
        EXPECT_EQ(err, c.accepted ? "" : "kestrix: mod rejected disc speed (divisor " + std::to_string(c.speed) +
                                            ", instant budget " + std::to_string(c.budget) + ")\n");
    }
}

TEST_F(HostModRequestsTest, BezelArtwork) {
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_bezel_artwork(path), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "kestrix: mod rejected empty bezel artwork path\n");
        EXPECT_FALSE(host_mod_requests().bezel_enabled);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_mod_set_bezel_artwork("/art/b.png"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestrix: mod selected bezel artwork /art/b.png\n");
    EXPECT_TRUE(host_mod_requests().bezel_enabled);
    EXPECT_EQ(host_mod_requests().bezel_artwork, "/art/b.png");
}

}  // namespace
