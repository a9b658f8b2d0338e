// Mod controller sources, pad transforms and the digital pad reader: each
// invalid record becomes neutral input with a rate-limited message.
#include <gtest/gtest.h>

#include <string>

#include "host/mod_pad.h"

namespace mod_pad_test {
namespace {

int g_calls = 0;
PSXModControllerState g_reply{};
int fill_reply(PSXModControllerState* s) {
    ++g_calls;
    *s = g_reply;
    return 1;
}

class ModPadTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_controller_source_reset();
        mod_pad_transform_reset();
        mod_controller_source_begin_frame();
        g_calls = 0;
        g_reply = PSXModControllerState{28, 0xFFFE, 10, 20, 30, 40, 1};
    }
    void TearDown() override {
        mod_controller_source_reset();
        mod_pad_transform_reset();
    }
    static PSXModControllerState sample(int player, int32_t* release = nullptr) {
        PSXModControllerState s{};
        EXPECT_TRUE(mod_controller_source_sample(player, &s, release));
        return s;
    }
};

TEST_F(ModPadTest, ASourceRunsOncePerHostFrameWhoeverAsks) {
    ASSERT_EQ(psx_mod_set_controller_source(0, fill_reply), 1);
    EXPECT_EQ(psx_mod_set_controller_source(2, fill_reply), 0);
    for (int consumer = 0; consumer < 3; ++consumer) EXPECT_EQ(sample(0).buttons, 0xFFFEu);
    EXPECT_EQ(g_calls, 1);
    mod_controller_source_begin_frame();
    sample(0);
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(mod_controller_source_connected(0), 1);
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 0), 1);
    EXPECT_EQ(mod_controller_source_connected(0), 0);
    EXPECT_EQ(psx_mod_set_controller_source_connected(1, 1), 0);  // no source there
    EXPECT_EQ(psx_mod_set_controller_source_connected(0, 2), 0);
}

TEST_F(ModPadTest, InvalidStatesBecomeNeutralWithOneMessageIn600) {
    g_reply.buttons = 0x1FFFF;
    ASSERT_EQ(psx_mod_set_controller_source(1, fill_reply), 1);
    std::string lines;
    for (int i = 1; i <= 601; ++i) {
        mod_controller_source_begin_frame();
        testing::internal::CaptureStderr();
        const PSXModControllerState s = sample(1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.buttons, 0xFFFFu);
        EXPECT_EQ(s.lx, 128u);
        EXPECT_EQ(s.analog, 1u);
        if (i == 1)
            EXPECT_EQ(err,
                      "kestrix: mod controller source (player 1) returned an invalid state (struct_size 28, expected "
                      "28; buttons 0x1ffff lx 10 ly 20 rx 30 ry 40 analog 1); delivering neutral (1 so far)\n");
        else if (i == 601)
            EXPECT_NE(err.find("(601 so far)"), std::string::npos);
        else
            EXPECT_EQ(err, "") << i;
    }
}

TEST_F(ModPadTest, ADigitalStateCentresTheSticks) {
    g_reply.analog = 0;
    ASSERT_EQ(psx_mod_set_controller_source(0, fill_reply), 1);
    const PSXModControllerState s = sample(0);
    EXPECT_EQ(s.buttons, 0xFFFEu);
    EXPECT_EQ(s.lx + s.ly + s.rx + s.ry, 4u * 128u);
}

TEST_F(ModPadTest, RemovingASourceGivesOneReleaseSample) {
    ASSERT_EQ(psx_mod_set_controller_source(0, fill_reply), 1);
    sample(0);
    ASSERT_EQ(psx_mod_set_controller_source(0, nullptr), 1);
    mod_controller_source_begin_frame();
    int32_t release = 0;
    const PSXModControllerState s = sample(0, &release);
    EXPECT_EQ(release, 1);
    EXPECT_EQ(s.buttons, 0xFFFFu);
    EXPECT_EQ(mod_controller_source_present(0), 0);
    mod_controller_source_begin_frame();
    PSXModControllerState again{};
    EXPECT_FALSE(mod_controller_source_sample(0, &again, &release));
    EXPECT_EQ(release, 0);
}

uint32_t g_type = 1;
uint32_t g_buttons = 0xFFF0;
int rewrite(const PSXModPadFrame*, PSXModPadOutput* o) {
    o->type = g_type;
    o->buttons = g_buttons;
    return 1;
}
int decline(const PSXModPadFrame*, PSXModPadOutput*) { return 0; }

TEST_F(ModPadTest, TransformRegistrationsAreChecked) {
    struct Case {
        PSXModPadTransform d;
        int accepted;
        const char* err;
    } cases[] = {
        {{24, 0x2, 1, 0, rewrite}, 1, ""},
        {{24, 0x2, 0, 0, rewrite}, 0,
         "kestrix: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
         "allowed_types 0x2, initial_type 0\n"},
        {{24, 0x2, 1, 0, nullptr}, 0,
         "kestrix: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback NULL, "
         "allowed_types 0x2, initial_type 1\n"},
        {{20, 0x2, 1, 0, rewrite}, 0,
         "kestrix: mod pad transform (player 0) rejected: struct_size 20 (expected 24), callback set, "
         "allowed_types 0x2, initial_type 1\n"},
        {{24, 0x10, 4, 0, rewrite}, 0,
         "kestrix: mod pad transform (player 0) rejected: struct_size 24 (expected 24), callback set, "
         "allowed_types 0x10, initial_type 4\n"},
    };
    for (const Case& c : cases) {
        mod_pad_transform_reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_pad_transform(0, &c.d), c.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(mod_pad_transform_initial_type(0), c.accepted ? int(c.d.initial_type) : -1);
    }
}

TEST_F(ModPadTest, TransformOutputsAreCheckedAndARemovalGivesOneNeutralFrame) {
    const PSXModPadFrame frame{44, 0, 0xFFBF, 1, 2, 3, 4, 1, 0, 0, 0};
    PSXModPadOutput out{};
    EXPECT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 0);  // none registered

    const PSXModPadTransform only_analog{24, 0x2, 1, 0, rewrite};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &only_analog), 1);
    g_type = 1;
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFF0u);
    EXPECT_EQ(out.lx, 1u);  // the pass-through's sticks stay

    g_type = 3;  // not allowed
    testing::internal::CaptureStderr();
    ASSERT_EQ(mod_pad_transform_run(0, &frame, nullptr, &out), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: mod pad transform (player 0) returned an invalid frame (struct_size 40, type 3, buttons "
              "0xfff0); delivering neutral (1 so far)\n");
    EXPECT_EQ(out.type, frame.mode);
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.lx, 128u);

    const PSXModPadTransform declining{24, 0x2, 1, 0, decline};
    ASSERT_EQ(psx_mod_set_pad_transform(0, &declining), 1);
    const PSXModPadOutput prev{40, 0x1234, 1, 9, 9, 9, 9, 7, 7, 7};
    ASSERT_EQ(mod_pad_transform_run(0, &frame, &prev, &out), 1);
    EXPECT_EQ(out.buttons, 0x1234u);
    EXPECT_EQ(out.negcon_i, 7u);

    ASSERT_EQ(psx_mod_set_pad_transform(0, nullptr), 1);
    ASSERT_EQ(mod_pad_transform_run(0, &frame, &prev, &out), 1);
    EXPECT_EQ(out.buttons, 0xFFFFu);
    EXPECT_EQ(out.type, 1u);
    EXPECT_EQ(mod_pad_transform_run(0, &frame, &prev, &out), 0);
}

TEST_F(ModPadTest, TheReaderSeesAPressBetweenTwoPolls) {
    PSXModDigitalPadReader r{};
    r.struct_size = 152;
    PSXResolvedDigitalPad pad{};
    pad.epoch = 7;
    uint32_t out = 0;
    EXPECT_EQ(digital_pad_reader_read(&r, &pad, 10, 0, &out), 0);  // first poll resets
    EXPECT_EQ(digital_pad_reader_read(&r, &pad, 10, 0, &out), 1);  // same frame: last result
    EXPECT_EQ(out, 0u);

    PSXModDigitalPadReader skipped = r;
    pad.counters[14] = 1;  // Cross pressed and released between the polls; not held now
    ASSERT_EQ(digital_pad_reader_read(&r, &pad, 11, 0, &out), 1);
    EXPECT_EQ(out, 1u << 14);
    ASSERT_EQ(digital_pad_reader_read(&r, &pad, 12, 0, &out), 1);
    EXPECT_EQ(out, 0u);

    // Polled on 10 and then 12: the reader resets.
    EXPECT_EQ(digital_pad_reader_read(&skipped, &pad, 12, 0x5, &out), 0);
    EXPECT_EQ(skipped.last_result, 0x5u);
    EXPECT_EQ(skipped.frame, 12u);

    // A new epoch, or more than four presses at once, resets too.
    pad.epoch = 8;
    EXPECT_EQ(digital_pad_reader_read(&r, &pad, 13, 0, &out), 0);
    pad.counters[0] = 5;
    EXPECT_EQ(digital_pad_reader_read(&r, &pad, 14, 0, &out), 0);

    PSXModDigitalPadReader bad{};
    bad.struct_size = 100;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &bad, 0, &out), 0);
}

}  // namespace
}  // namespace mod_pad_test
