// Scripted command sequences against golden event traces: response bytes,
// interrupt types and the cycle each interrupt becomes visible.
#include <gtest/gtest.h>

#include "cdrom_harness.h"

using cdtest::Disc;
using cdtest::Drive;
using cdtest::Event;

namespace {

struct Step {
    uint8_t cmd;
    std::vector<uint8_t> params;
};

struct Case {
    const char* name;
    Disc disc;
    std::vector<Step> steps;
    std::vector<Event> expected;  // cycles relative to the last step's write
    // Quiet time that ends a step; short for running reads, whose data-ready
    // interrupts never stop.
    uint64_t quiet = 40000000;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandTrace : public ::testing::TestWithParam<Case> {};

TEST_P(CommandTrace, MatchesGolden) {
    const Case& c = GetParam();
    Drive drive(c.disc);
    uint64_t issued = 0;
    for (const Step& s : c.steps) {
        drive.events.clear();
        issued = drive.now();
        for (uint8_t p : s.params) drive.reg_write(0, 0x1F801802u, p);
        drive.reg_write(0, 0x1F801801u, s.cmd);
        drive.settle(c.quiet);
    }
    std::vector<Event> got = drive.events;
    for (Event& e : got) e.cycle -= issued;
    EXPECT_EQ(got, c.expected);
}

// Common second-response cycles: the first response is visible 5,000
// cycles after the command and acknowledged at once; a second response due
// earlier is then decided at the acknowledge and visible 5,000 later.
constexpr uint64_t kFirst = 5000;

const Case kCases[] = {
    {"TestVersion", Disc::Data, {{0x19, {0x20}}}, {{kFirst, 3, {0x94, 0x09, 0x19, 0xC0}}}},
    {"TestSub05", Disc::Data, {{0x19, {0x05}}}, {{kFirst, 3, {0x00, 0x00}}}},
    {"TestNoParam", Disc::Data, {{0x19, {}}}, {{kFirst, 3, {0x02}}}},
    {"GetStatDisc", Disc::Data, {{0x01, {}}}, {{kFirst, 3, {0x02}}}},
    {"GetStatNoDisc", Disc::None, {{0x01, {}}}, {{kFirst, 3, {0x10}}}},
    {"UnknownCommand", Disc::Data, {{0x00, {}}}, {{kFirst, 5, {0x03}}}},
    {"UnknownHigh", Disc::Data, {{0x1F, {}}}, {{kFirst, 5, {0x03}}}},
    {"SetlocValid", Disc::Data, {{0x02, {0x00, 0x02, 0x10}}}, {{kFirst, 3, {0x02}}}},
    {"SetlocTwoParams", Disc::Data, {{0x02, {0x00, 0x02}}}, {{kFirst, 3, {0x02}}}},
    {"SetlocBadMinute", Disc::Data, {{0x02, {0x9A, 0x02, 0x00}}}, {{kFirst, 5, {0x03, 0x10}}}},
    {"SetlocBadSecond", Disc::Data, {{0x02, {0x00, 0x60, 0x00}}}, {{kFirst, 5, {0x03, 0x10}}}},
    {"SetlocBadFrame", Disc::Data, {{0x02, {0x00, 0x02, 0x75}}}, {{kFirst, 5, {0x03, 0x10}}}},
    {"SetlocBadNibble", Disc::Data, {{0x02, {0x00, 0x0A, 0x00}}}, {{kFirst, 5, {0x03, 0x10}}}},
    {"MotorOnWhenOn", Disc::Data, {{0x07, {}}}, {{kFirst, 5, {0x03, 0x20}}}},
    {"GetParamAfterSetmode",
     Disc::Data,
     {{0x0E, {0xA0}}, {0x0D, {0x01, 0x02}}, {0x0F, {}}},
     {{kFirst, 3, {0x02, 0xA0, 0x00, 0x01, 0x02}}}},
    {"GetTrackCount", Disc::Data, {{0x13, {}}}, {{kFirst, 3, {0x02, 0x01, 0x01}}}},
    {"GetTrackCountNoDisc", Disc::None, {{0x13, {}}}, {{kFirst, 3, {0x10, 0x01, 0x01}}}},
    {"TrackStartDiscEnd", Disc::Data, {{0x14, {0xAA}}}, {{kFirst, 3, {0x02, 0x00, 0x06}}}},
    {"TrackStartZeroIsDiscEnd", Disc::Data, {{0x14, {0x00}}}, {{kFirst, 3, {0x02, 0x00, 0x06}}}},
    {"TrackStartOne", Disc::Data, {{0x14, {0x01}}}, {{kFirst, 3, {0x02, 0x00, 0x02}}}},
    {"TrackStartNoDisc", Disc::None, {{0x14, {0x01}}}, {{kFirst, 5, {0x11, 0x80}}}},
    {"GetIdDisc",
     Disc::Data,
     {{0x1A, {}}},
     {{kFirst, 3, {0x02}}, {33868 + 5000, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}}}},
    {"GetIdNoDisc", Disc::None, {{0x1A, {}}}, {{kFirst, 3, {0x10}}, {33868 + 5000, 5, {0x18, 0x80}}}},
    {"Init", Disc::Data, {{0x0A, {}}}, {{kFirst, 3, {0x02}}, {131072 + 5000, 2, {0x02}}}},
    {"InitNoDisc", Disc::None, {{0x0A, {}}}, {{kFirst, 3, {0x10}}, {131072 + 5000, 2, {0x10}}}},
    {"PauseIdle", Disc::Data, {{0x09, {}}}, {{kFirst, 3, {0x02}}, {kFirst + 5000, 2, {0x02}}}},
    {"StopThenMotorOn",
     Disc::Data,
     {{0x08, {}}, {0x07, {}}},
     {{kFirst, 3, {0x00}}, {30000 + 5000, 2, {0x02}}}},
    {"Stop", Disc::Data, {{0x08, {}}}, {{kFirst, 3, {0x02}}, {30000 + 5000, 2, {0x00}}}},
    {"ReadToc", Disc::Data, {{0x1E, {}}}, {{kFirst, 3, {0x02}}, {30000000 + 5000, 2, {0x02}}}},
    {"SeekShort", Disc::Data, {{0x15, {}}}, {{kFirst, 3, {0x02}}, {kFirst + 5000, 2, {0x02}}}},
    {"SeekLong",
     Disc::Data,
     {{0x02, {0x00, 0x04, 0x00}}, {0x16, {}}},
     {{kFirst, 3, {0x02}}, {1806336 + 5000, 2, {0x02}}}},
    {"SeekNoDisc", Disc::None, {{0x15, {}}}, {{kFirst, 5, {0x15}}}},
    {"SeekThenGetLocLogicalNotReady",
     Disc::Data,
     {{0x15, {}}, {0x10, {}}},
     {{kFirst, 5, {0x03, 0x80}}}},
    {"GetLocPhysicalIdle",
     Disc::Data,
     {{0x11, {}}},
     {{kFirst, 3, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x74}}}},
    {"GetLocPhysicalAfterSeek",
     Disc::Data,
     {{0x02, {0x00, 0x02, 0x10}}, {0x15, {}}, {0x11, {}}},
     {{kFirst, 3, {0x01, 0x01, 0x00, 0x00, 0x10, 0x00, 0x02, 0x10}}}},
    {"PlayDataPosition", Disc::Data, {{0x03, {}}, {0x01, {}}}, {{kFirst, 3, {0x82}}}},
    {"PlayMissingTrack", Disc::Data, {{0x03, {0x05}}}, {{kFirst, 5, {0x03, 0x10}}}},
    {"PlayNoDisc", Disc::None, {{0x03, {}}}, {{kFirst, 5, {0x11}}}},
    {"ReadNStarts", Disc::Data, {{0x06, {}}, {0x01, {}}}, {{kFirst, 3, {0x22}}}, 100000},
    {"ReadSAfterSetlocSeeks", Disc::Data, {{0x02, {0x00, 0x03, 0x00}}, {0x1B, {}}, {0x01, {}}},
     {{kFirst, 3, {0x42}}},
     100000},
    {"ReadNNoDisc", Disc::None, {{0x06, {}}}, {{kFirst, 5, {0x11}}}},
    {"ReadNAudioDisc", Disc::Audio, {{0x06, {}}}, {{kFirst, 5, {0x03, 0x40}}}},
    {"ReadNRepeatedContinues", Disc::Data, {{0x06, {}}, {0x06, {}}}, {{kFirst, 3, {0x22}}}, 100000},
    {"MuteDemute", Disc::Data, {{0x0B, {}}, {0x0C, {}}}, {{kFirst, 3, {0x02}}}},
};

INSTANTIATE_TEST_SUITE_P(Drive, CommandTrace, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A new command drops the previous command's second response.
TEST(CommandCancel, GetStatDuringSeekCancelsSecondResponse) {
    Drive d;
    d.command(0x02, {0x00, 0x04, 0x00});  // far: long seek
    d.settle();
    d.command(0x15);
    ASSERT_TRUE(d.run(10000));
    d.ack();
    EXPECT_EQ(d.events.back().bytes, std::vector<uint8_t>{0x02});
    d.events.clear();
    d.command(0x01);
    const auto ev = d.settle(5000000);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].type, 3);
    EXPECT_EQ(ev[0].bytes, std::vector<uint8_t>{0x42});  // still seeking, never completes
}

// The read continues without restart: its countdown is not reset.
TEST(CommandRead, RepeatedReadKeepsStream) {
    Drive d;
    d.command(0x06);
    d.settle(1000);
    const int32_t left = cdrom::g_cd.read_countdown;
    const uint64_t at = cdrom::g_cd.next_sector_at;
    d.command(0x06);
    d.settle(1000);
    EXPECT_LT(cdrom::g_cd.read_countdown, left);  // still running down
    EXPECT_EQ(cdrom::g_cd.next_sector_at, at);
    EXPECT_EQ(cdrom::g_cd.reading, 1u);
}

// Setloc with bad BCD keeps the old target.
TEST(CommandSetloc, BadBcdKeepsTarget) {
    Drive d;
    d.command(0x02, {0x00, 0x03, 0x00});
    d.settle(10000);
    EXPECT_EQ(cdrom::g_cd.setloc_lba, 75);
    d.command(0x02, {0x00, 0x60, 0x00});
    d.settle(10000);
    EXPECT_EQ(cdrom::g_cd.setloc_lba, 75);
    d.command(0x02, {0x00, 0x05});
    d.settle(10000);
    EXPECT_EQ(cdrom::g_cd.setloc_lba, 75);
}

}  // namespace
