// Every GTE command against results worked out by hand from the console's
// formulas: input registers, command word, expected registers and FLAG.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "exec/gte.h"
#include "gpu/gte_test_util.h"

namespace {

using namespace gte_test;
using Regs = std::vector<std::pair<uint32_t, uint32_t>>;

Regs cat(std::initializer_list<Regs> parts) {
  Regs out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const Regs kIdentityRt = {{RT11RT12, 0x1000}, {RT13RT21, 0}, {RT22RT23, 0x1000}, {RT31RT32, 0}, {RT33, 0x1000}};

// Lighting set-up: identity light matrix; light colour columns
// light 1 = (0x1000, 0x800, 0x400), light 2 = (0, 0x800, 0), light 3 = (0, 0, 0x200);
// background red 0x100; far colour 0x1000 (white); IR0 one half; colour 0x80/0x40/0x20, code 0x30.
const Regs kLighting = {
    {L11L12, 0x1000}, {L13L21, 0}, {L22L23, 0x1000}, {L31L32, 0}, {L33, 0x1000},
    {LR1LR2, 0x00001000}, {LR3LG1, 0x08000000}, {LG2LG3, 0x00000800}, {LB1LB2, 0x00000400}, {LB3, 0x200},
    {RBK, 0x100}, {GBK, 0}, {BBK, 0},
    {RFC, 0x1000}, {GFC, 0x1000}, {BFC, 0x1000},
    {IR0, 0x800}, {RGBC, 0x30204080}};
const Regs kUnitVertices = {{VXY0, pair(0x1000, 0)}, {VZ0, 0}, {VXY1, pair(0, 0x1000)}, {VZ1, 0},
                            {VXY2, pair(0, 0)}, {VZ2, 0x1000}};

struct CmdCase {
  std::string name;
  Regs in;
  uint32_t cmd;
  Regs out;
  uint32_t flag;
};

void PrintTo(const CmdCase& c, std::ostream* os) { *os << c.name; }

class GteCommand : public ::testing::TestWithParam<CmdCase> {};

TEST_P(GteCommand, MatchesHandWorkedResult) {
  const CmdCase& c = GetParam();
  RegFile f;
  for (const auto& [reg, value] : c.in) put(f, reg, value);
  gte_regs_execute(f.regs(), c.cmd, GteCaller{nullptr, 0, 0});
  for (const auto& [reg, value] : c.out)
    EXPECT_EQ(get(f, reg), value) << "register " << reg << " got 0x" << std::hex << get(f, reg)
                                  << " want 0x" << value;
  EXPECT_EQ(get(f, FLAG), c.flag) << std::hex << "FLAG 0x" << get(f, FLAG);
  // Always canonical afterwards.
  EXPECT_EQ(f.data[15], f.data[14]);
  EXPECT_EQ(f.data[28], f.data[29]);
  EXPECT_EQ(f.ctrl[31] & 0xFFF, 0u);
}

std::string case_name(const ::testing::TestParamInfo<CmdCase>& info) { return info.param.name; }

// Perspective transform. With identity rotation, H = SZ3 gives n = 0x10000.
INSTANTIATE_TEST_SUITE_P(
    Rtp, GteCommand,
    ::testing::Values(
        CmdCase{"RTPS_basic_with_offsets_and_fifos",
                cat({kIdentityRt,
                     {{VXY0, pair(100, 50)}, {VZ0, 1000}, {H, 1000}, {OFX, 160u << 16}, {OFY, 120u << 16},
                      {DQA, 1}, {DQB, 0}, {SZ1, 1}, {SZ2, 2}, {SZ3, 3}, {SXY1, 0x11}, {SXY2, 0x22}}}),
                0x01 | kSf,
                {{MAC1, 100}, {MAC2, 50}, {MAC3, 1000}, {IR1, 100}, {IR2, 50}, {IR3, 1000},
                 {SZ0, 1}, {SZ1, 2}, {SZ2, 3}, {SZ3, 1000},
                 {SXY0, 0x11}, {SXY1, 0x22}, {SXY2, pair(260, 170)}, {SXYP, pair(260, 170)},
                 {MAC0, 0x10000}, {IR0, 16}},
                0},
        // H = 0x8000, SZ3 = 0x4001: H < 2*SZ3, table entry 0 = 255, n = 0x1FFF8.
        CmdCase{"RTPS_division_just_below_overflow",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 0x4001}, {H, 0x8000}, {DQA, 1}, {DQB, 0}}}),
                0x01 | kSf, {{SZ3, 0x4001}, {IR3, 0x4001}, {MAC0, 0x1FFF8}, {IR0, 31}, {SXY2, 0}}, 0},
        CmdCase{"RTPS_division_overflow",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 0x4000}, {H, 0x8000}, {DQA, 1}, {DQB, 0}}}),
                0x01 | kSf, {{SZ3, 0x4000}, {MAC0, 0x1FFFF}, {IR0, 31}}, 0x80020000},
        // H is unsigned inside the command though it reads back sign-extended.
        CmdCase{"RTPS_H_is_unsigned",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 0x4800}, {H, 0x9000}, {DQA, 1}, {DQB, 0}}}),
                0x01 | kSf, {{H, 0xFFFF9000}, {MAC0, 0x1FFFF}}, 0x80020000},
        // SX = 2000 px + OFX beyond 2^31; both screen halves saturate.
        CmdCase{"RTPS_screen_saturation",
                cat({kIdentityRt, {{VXY0, pair(2000, -2000)}, {VZ0, 1000}, {H, 1000}, {OFX, 0x7FFFFFFF}, {OFY, 0}}}),
                0x01 | kSf, {{SXY2, pair(0x3FF, -0x400)}, {IR1, 2000}, {IR2, 0xFFFFF830}}, 0x80016000},
        CmdCase{"RTPS_lm_clamps_negative_ir",
                cat({kIdentityRt, {{VXY0, pair(-100, 50)}, {VZ0, 1000}, {H, 1000}}}),
                0x01 | kSf | kLm, {{MAC1, 0xFFFFFF9C}, {IR1, 0}, {IR2, 50}, {SXY2, pair(0, 50)}}, 0x81000000},
        // sf = 0: IR3 saturates from MAC3 without flag; bit 22 follows the depth.
        CmdCase{"RTPS_sf0_ir3_saturates_silently",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 1000}, {H, 1000}}}),
                0x01, {{MAC3, 0x3E8000}, {IR3, 0x7FFF}, {SZ3, 1000}, {MAC1, 0}, {IR1, 0}}, 0},
        // Depth 0x8000 does not fit 16 signed bits: bit 22 (no error summary).
        // n = 2000 (H/SZ3 = 1000/32768).
        CmdCase{"RTPS_depth_beyond_16_bits",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 0}, {TRZ, 0x8000}, {H, 1000}, {DQA, 1}, {DQB, 0}}}),
                0x01 | kSf, {{MAC3, 0x8000}, {IR3, 0x7FFF}, {SZ3, 0x8000}, {MAC0, 2000}, {IR0, 0}}, 0x00400000},
        CmdCase{"RTPS_negative_depth",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 0}, {TRZ, static_cast<uint32_t>(-10)}, {H, 1000}, {DQA, 1}, {DQB, 0}}}),
                0x01 | kSf, {{MAC3, 0xFFFFFFF6}, {IR3, 0xFFFFFFF6}, {SZ3, 0}, {MAC0, 0x1FFFF}, {IR0, 31}}, 0x80060000},
        // TRX*4096 + RT11*VX >= 2^43: bit 30, sum wraps to 44 bits.
        // SX is exactly -2^31: saturates SX2, but is not below -2^31.
        CmdCase{"RTPS_mac_overflow_wraps",
                {{RT11RT12, 0x7FFF}, {RT13RT21, 0}, {RT22RT23, 0}, {RT31RT32, 0}, {RT33, 0},
                 {TRX, 0x7FFFFFFF}, {TRZ, 1000}, {VXY0, pair(0x7FFF, 0)}, {VZ0, 0}, {H, 1000}},
                0x01 | kSf, {{MAC1, 0x8003FFEF}, {IR1, 0xFFFF8000}, {MAC3, 1000}, {SZ3, 1000}, {SXY2, pair(-0x400, 0)}},
                0xC1004000},
        // TRY*4096 = -2^43 is in range; adding RT22*VY leaves it below: bit 26,
        // the sum wraps positive.
        CmdCase{"RTPS_negative_translation_underflows",
                {{RT11RT12, 0}, {RT13RT21, 0}, {RT22RT23, 0x7FFF}, {RT31RT32, 0}, {RT33, 0},
                 {TRX, 0}, {TRY, 0x80000000}, {TRZ, 1000}, {VXY0, pair(0, -0x8000)}, {VZ0, 0}, {H, 1000}},
                0x01 | kSf, {{MAC1, 0}, {MAC2, 0x7FFC0008}, {IR2, 0x7FFF}, {MAC3, 1000}, {SZ3, 1000}, {SXY2, pair(0, 0x3FF)}},
                0x84802000},
        // Depth cue saturation of IR0 (bit 12 is no error).
        CmdCase{"RTPS_ir0_above_0x1000",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 1000}, {H, 1000}, {DQA, 0}, {DQB, 0x01001000}}}),
                0x01 | kSf, {{MAC0, 0x01001000}, {IR0, 0x1000}}, 0x00001000},
        CmdCase{"RTPS_ir0_below_0",
                cat({kIdentityRt, {{VXY0, 0}, {VZ0, 1000}, {H, 1000}, {DQA, 0xFFFF}, {DQB, 0}}}),
                0x01 | kSf, {{MAC0, 0xFFFF0000}, {IR0, 0}}, 0x00001000},
        // Third vertex: SZ3 = 2000, n = 0x8000; first two vertices get no depth cue.
        CmdCase{"RTPT_three_vertices",
                cat({kIdentityRt,
                     {{VXY0, pair(10, 20)}, {VZ0, 1000}, {VXY1, pair(-30, 40)}, {VZ1, 1000},
                      {VXY2, pair(50, -60)}, {VZ2, 2000}, {H, 1000}, {SZ3, 7}, {DQA, 1}, {DQB, 0x100}}}),
                0x30 | kSf,
                {{SXY0, pair(10, 20)}, {SXY1, pair(-30, 40)}, {SXY2, pair(25, -30)},
                 {SZ0, 7}, {SZ1, 1000}, {SZ2, 1000}, {SZ3, 2000},
                 {MAC1, 50}, {MAC2, 0xFFFFFFC4}, {MAC3, 2000}, {IR1, 50}, {IR2, 0xFFFFFFC4}, {IR3, 2000},
                 {MAC0, 0x8100}, {IR0, 8}},
                0},
        // A console capture: V2's depth sum overflows after the Y term and
        // underflows after the Z term; depth and projection take the wrapped,
        // positive sum (SZ3 saturates, n = 0 with H = 0). V0's wrapped depth
        // is negative: the division overflow and both MAC0 flags come from it.
        CmdCase{"RTPT_last_row_sum_wraps_before_depth",
                {{RT11RT12, 0}, {RT13RT21, 0}, {RT22RT23, 0}, {RT31RT32, 0xFFFFFFFF}, {RT33, 0xAAAA},
                 {TRX, 0x100000}, {TRY, 0xFFF00000}, {TRZ, 0x7FFFFFFF},
                 {VXY0, pair(-8192, 0)}, {VZ0, 0}, {VXY1, 0}, {VZ1, 0}, {VXY2, 0x8118CE87}, {VZ2, 0x6055},
                 {OFX, 0xF8000000}, {OFY, 0x08000000}, {H, 0}, {DQA, 0x989D}, {DQB, 0xCFE9}},
                0x000CA030,
                {{SZ3, 0xFFFF}, {SXY2, 0x03FFFC00}, {IR0, 0x000C}, {MAC0, 0x0000CFE9}},
                0x93C7E000}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    ScreenAndDepth, GteCommand,
    ::testing::Values(
        CmdCase{"NCLIP_counter_clockwise", {{SXY0, 0}, {SXY1, pair(10, 0)}, {SXY2, pair(0, 10)}}, 0x06,
                {{MAC0, 100}}, 0},
        CmdCase{"NCLIP_clockwise", {{SXY0, 0}, {SXY1, pair(0, 10)}, {SXY2, pair(10, 0)}}, 0x06,
                {{MAC0, static_cast<uint32_t>(-100)}}, 0},
        // 0xFFFF * 0xFFFF does not fit MAC0.
        CmdCase{"NCLIP_positive_overflow",
                {{SXY0, pair(-0x8000, -0x8000)}, {SXY1, pair(0x7FFF, -0x8000)}, {SXY2, pair(-0x8000, 0x7FFF)}},
                0x06, {{MAC0, 0xFFFE0001}}, 0x80010000},
        CmdCase{"NCLIP_negative_overflow",
                {{SXY0, pair(-0x8000, -0x8000)}, {SXY1, pair(-0x8000, 0x7FFF)}, {SXY2, pair(0x7FFF, -0x8000)}},
                0x06, {{MAC0, 0x0001FFFF}}, 0x80008000},
        CmdCase{"AVSZ3_average",
                {{ZSF3, 0x155}, {SZ0, 9999}, {SZ1, 1200}, {SZ2, 1200}, {SZ3, 1200}}, 0x2D,
                {{MAC0, 0x12BB50}, {OTZ, 299}}, 0},
        CmdCase{"AVSZ3_negative_scale", {{ZSF3, 0xFFFF}, {SZ1, 1200}, {SZ2, 1200}, {SZ3, 1200}}, 0x2D,
                {{MAC0, static_cast<uint32_t>(-3600)}, {OTZ, 0}}, 0x80040000},
        CmdCase{"AVSZ3_overflow", {{ZSF3, 0x7FFF}, {SZ1, 0xFFFF}, {SZ2, 0xFFFF}, {SZ3, 0xFFFF}}, 0x2D,
                {{MAC0, 0x7FFB8003}, {OTZ, 0xFFFF}}, 0x80050000},
        CmdCase{"AVSZ4_average", {{ZSF4, 0x100}, {SZ0, 100}, {SZ1, 200}, {SZ2, 300}, {SZ3, 400}}, 0x2E,
                {{MAC0, 256000}, {OTZ, 62}}, 0}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Arithmetic, GteCommand,
    ::testing::Values(
        // Identity diagonal: OP is the cross product with (1, 1, 1).
        CmdCase{"OP_sf1", cat({kIdentityRt, {{IR1, 100}, {IR2, static_cast<uint32_t>(-300)}, {IR3, 500}}}),
                0x0C | kSf, {{MAC1, 800}, {MAC2, static_cast<uint32_t>(-400)}, {MAC3, static_cast<uint32_t>(-400)},
                             {IR1, 800}, {IR2, 0xFFFFFE70}, {IR3, 0xFFFFFE70}}, 0},
        CmdCase{"OP_lm", cat({kIdentityRt, {{IR1, 100}, {IR2, static_cast<uint32_t>(-300)}, {IR3, 500}}}),
                0x0C | kSf | kLm, {{IR1, 800}, {IR2, 0}, {IR3, 0}, {MAC2, static_cast<uint32_t>(-400)}}, 0x80C00000},
        CmdCase{"OP_sf0_saturates", cat({kIdentityRt, {{IR1, 100}, {IR2, static_cast<uint32_t>(-300)}, {IR3, 500}}}),
                0x0C, {{MAC1, 800 * 4096}, {IR1, 0x7FFF}, {IR2, 0xFFFF8000}, {IR3, 0xFFFF8000}}, 0x81C00000},
        CmdCase{"SQR_sf1", {{IR1, 0x1000}, {IR2, static_cast<uint32_t>(-0x800)}, {IR3, 0x3000}}, 0x28 | kSf,
                {{MAC1, 0x1000}, {MAC2, 0x400}, {MAC3, 0x9000}, {IR1, 0x1000}, {IR2, 0x400}, {IR3, 0x7FFF}},
                0x00400000},
        CmdCase{"GPF_pushes_colour",
                {{IR0, 0x1000}, {IR1, 0x800}, {IR2, 0x100}, {IR3, static_cast<uint32_t>(-0x10)},
                 {RGBC, 0x2C000000}, {RGB1, 0xAA}, {RGB2, 0xBB}},
                0x3D | kSf,
                {{MAC1, 0x800}, {MAC2, 0x100}, {MAC3, static_cast<uint32_t>(-0x10)}, {IR3, 0xFFFFFFF0},
                 {RGB0, 0xAA}, {RGB1, 0xBB}, {RGB2, 0x2C001080}},
                0x00080000},
        CmdCase{"GPF_lm",
                {{IR0, 0x1000}, {IR1, 0x800}, {IR2, 0x100}, {IR3, static_cast<uint32_t>(-0x10)}, {RGBC, 0x2C000000}},
                0x3D | kSf | kLm, {{IR3, 0}, {RGB2, 0x2C001080}}, 0x00480000},
        // (0x7FFFFFFF << 12) + 0x1000 >> 12 = 0x80000000: no MAC bit.
        CmdCase{"GPL_no_44_bit_test",
                {{MAC1, 0x7FFFFFFF}, {MAC2, 0x10}, {MAC3, 0xFFFFFF00}, {IR0, 0x1000}, {IR1, 1}, {IR2, 0}, {IR3, 0x100},
                 {RGBC, 0}},
                0x3E | kSf,
                {{MAC1, 0x80000000}, {MAC2, 0x10}, {MAC3, 0}, {IR1, 0xFFFF8000}, {IR2, 0x10}, {IR3, 0},
                 {RGB2, 0x00000100}},
                0x81200000}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Lighting, GteCommand,
    ::testing::Values(
        // V0 lights 0x1100/0x800/0x400: red saturates in the push.
        CmdCase{"NCS", cat({kLighting, kUnitVertices}), 0x1E | kSf | kLm,
                {{MAC1, 0x1100}, {MAC2, 0x800}, {MAC3, 0x400}, {IR1, 0x1100}, {IR2, 0x800}, {IR3, 0x400},
                 {RGB2, 0x304080FF}},
                0x00200000},
        CmdCase{"NCT", cat({kLighting, kUnitVertices}), 0x20 | kSf | kLm,
                {{RGB0, 0x304080FF}, {RGB1, 0x30008010}, {RGB2, 0x30200010},
                 {MAC1, 0x100}, {MAC2, 0}, {MAC3, 0x200}},
                0x00200000},
        CmdCase{"NCCS", cat({kLighting, kUnitVertices}), 0x1B | kSf | kLm,
                {{MAC1, 0x880}, {MAC2, 0x200}, {MAC3, 0x80}, {IR1, 0x880}, {RGB2, 0x30082088}}, 0},
        CmdCase{"NCCT", cat({kLighting, kUnitVertices}), 0x3F | kSf | kLm,
                {{RGB0, 0x30082088}, {RGB1, 0x30002008}, {RGB2, 0x30040008}, {MAC1, 0x80}, {MAC2, 0}, {MAC3, 0x40}},
                0},
        CmdCase{"NCDS", cat({kLighting, kUnitVertices}), 0x13 | kSf | kLm,
                {{MAC1, 0xC40}, {MAC2, 0x900}, {MAC3, 0x840}, {IR1, 0xC40}, {RGB2, 0x308490C4}}, 0},
        CmdCase{"NCDT", cat({kLighting, kUnitVertices}), 0x16 | kSf | kLm,
                {{RGB0, 0x308490C4}, {RGB1, 0x30809084}, {RGB2, 0x30828084}, {MAC1, 0x840}, {MAC2, 0x800}, {MAC3, 0x820}},
                0},
        // Far colour 0: the intermediate IR is negative and must not clamp at 0 under lm.
        CmdCase{"NCDS_lm_keeps_negative_far_step",
                cat({kLighting, kUnitVertices, {{RFC, 0}, {GFC, 0}, {BFC, 0}}}), 0x13 | kSf | kLm,
                {{MAC1, 0x440}, {MAC2, 0x100}, {MAC3, 0x40}, {RGB2, 0x30041044}}, 0},
        CmdCase{"CC", cat({kLighting, {{IR1, 0x1000}, {IR2, 0}, {IR3, 0}}}), 0x1C | kSf | kLm,
                {{MAC1, 0x880}, {MAC2, 0x200}, {MAC3, 0x80}, {RGB2, 0x30082088}}, 0},
        // Background colours past the MAC range: green's sum overflows once the
        // second light is added (bit 29), blue's falls below it at the third
        // (bit 25); both wrap.
        CmdCase{"CC_background_past_mac",
                cat({kLighting, {{GBK, 0x7FFFFFFF}, {BBK, 0x80000000}, {IR1, 0}, {IR2, 0x1000}, {IR3, 0xFFFFF000}}}),
                0x1C | kSf | kLm, {{MAC1, 0x80}, {MAC2, 0}, {MAC3, 0xFFF}, {IR3, 0xFFF}, {RGB2, 0x30FF0008}},
                0xA2C00000},
        CmdCase{"CDP", cat({kLighting, {{IR1, 0x1000}, {IR2, 0}, {IR3, 0}}}), 0x14 | kSf | kLm,
                {{MAC1, 0xC40}, {MAC2, 0x900}, {MAC3, 0x840}, {RGB2, 0x308490C4}}, 0},
        CmdCase{"DPCS", kLighting, 0x10 | kSf,
                {{MAC1, 0xC00}, {MAC2, 0xA00}, {MAC3, 0x900}, {IR1, 0xC00}, {RGB2, 0x3090A0C0}}, 0},
        // (0x10000 << 12) - (0x80 << 16) >> 12 = 0xF800 saturates the far step.
        CmdCase{"DPCS_far_step_saturates", cat({kLighting, {{RFC, 0x10000}}}), 0x10 | kSf,
                {{MAC1, 0x47FF}, {IR1, 0x47FF}, {RGB2, 0x3090A0FF}}, 0x81200000},
        CmdCase{"DPCT_walks_the_fifo",
                cat({kLighting, {{RGB0, 0x80}, {RGB1, 0x4000}, {RGB2, 0x200000}}}), 0x2A | kSf,
                {{RGB0, 0x308080C0}, {RGB1, 0x3080A080}, {RGB2, 0x30908080}, {MAC1, 0x800}, {MAC2, 0x800}, {MAC3, 0x900}},
                0},
        CmdCase{"DPCL", cat({kLighting, {{IR1, 0x1000}, {IR2, 0x1000}, {IR3, 0x1000}}}), 0x29 | kSf,
                {{MAC1, 0xC00}, {MAC2, 0xA00}, {MAC3, 0x900}, {RGB2, 0x3090A0C0}}, 0},
        CmdCase{"INTPL", cat({kLighting, {{IR1, 0x800}, {IR2, 0x400}, {IR3, 0x200}}}), 0x11 | kSf,
                {{MAC1, 0xC00}, {MAC2, 0xA00}, {MAC3, 0x900}, {IR3, 0x900}, {RGB2, 0x3090A0C0}}, 0}),
    case_name);

// Far colours whose first step, (FC << 12) - colour, passes the 32-bit MAC
// with sf clear: the step saturates what the MAC keeps, so red and green
// (low 32 bits negative) give -0x8000 and blue (a negative sum whose low 32
// bits are positive) 0x7FFF.
const Regs kFarColourPastMac = {{RFC, 0x625896E9}, {GFC, 0x7FFFFFFF}, {BFC, 0xC6040000}};
const Regs kFarLight = {{LR1LR2, pair(0x800, 0x100)}, {LR3LG1, 0}, {LG2LG3, pair(0x800, 0x200)},
                        {LB1LB2, pair(0x100, 0)}, {LB3, 0x800}, {RBK, 0x40}, {GBK, 0x20}, {BBK, 0x10}};
const Regs kFarVertices = {{L11L12, 0x10}, {L13L21, 0}, {L22L23, 0x10}, {L31L32, 0}, {L33, 0x10},
                           {VXY0, pair(0x100, -0x80)}, {VZ0, 0x200}, {VXY1, pair(0x300, 0x40)},
                           {VZ1, static_cast<uint32_t>(-0x100)}, {VXY2, pair(0x80, 0x80)}, {VZ2, 0x80}};

INSTANTIATE_TEST_SUITE_P(
    FarColourSf0, GteCommand,
    ::testing::Values(
        // Registers and results as a console showed them.
        CmdCase{"DPCS_console_capture",
                {{RGBC, 0x000023C6}, {IR0, 0x1000}, {RFC, 0x625896E9}, {GFC, 0x7FFFFFFF}, {BFC, 0x000046F2}},
                0x0000C410,
                {{IR1, 0}, {IR2, 0}, {IR3, 0x7FFF}, {MAC1, 0xF8C60000}, {MAC2, 0xF8230000}, {MAC3, 0x07FFF000},
                 {RGB2, 0x00FF0000}, {IRGB, 0x7C00}, {ORGB, 0x7C00}},
                0x81F80000},
        CmdCase{"DPCS_sf0", cat({kFarColourPastMac, {{RGBC, 0x30204080}, {IR0, 0x800}}}), 0x10,
                {{MAC1, 0xFC800000}, {MAC2, 0xFC400000}, {MAC3, 0x041FF800}, {IR1, 0xFFFF8000}, {IR2, 0xFFFF8000}, {IR3, 0x00007FFF}, {RGB2, 0x30FF0000}, {ORGB, 0x7C00}},
                0x81F80000},
        CmdCase{"DPCT_sf0", cat({kFarColourPastMac, {{RGBC, 0x31000000}, {IR0, 0xc00}, {RGB0, 0x00102030}, {RGB1, 0x00FF8000}, {RGB2, 0x000000FF}}}), 0x2A,
                {{MAC1, 0xFAFF0000}, {MAC2, 0xFF400000}, {MAC3, 0x05FFF400}, {IR1, 0xFFFF8000}, {IR2, 0xFFFF8000}, {IR3, 0x00007FFF}, {RGB0, 0x31FF0000}, {RGB1, 0x31FF0000}, {RGB2, 0x31FF0000}, {ORGB, 0x7C00}},
                0x81F80000},
        CmdCase{"INTPL_sf0_lm", cat({kFarColourPastMac, {{RGBC, 0x32000000}, {IR0, 0x400}, {IR1, 0x00001000}, {IR2, 0xFFFFF800}, {IR3, 0x00007FFF}}}), 0x11 | kLm,
                {{MAC1, 0xFF000000}, {MAC2, 0x017FFC00}, {MAC3, 0x09FFEC00}, {IR1, 0x00000000}, {IR2, 0x00007FFF}, {IR3, 0x00007FFF}, {RGB2, 0x32FFFF00}, {ORGB, 0x7FE0}},
                0xA1F80000},
        CmdCase{"DPCL_sf0_lm", cat({kFarColourPastMac, {{RGBC, 0x33806040}, {IR0, 0x1000}, {IR1, 0x00000800}, {IR2, 0x00000400}, {IR3, 0xFFFFFF00}}}), 0x29 | kLm,
                {{MAC1, 0xF8200000}, {MAC2, 0xF8180000}, {MAC3, 0x07F7F000}, {IR1, 0x00000000}, {IR2, 0x00000000}, {IR3, 0x00007FFF}, {RGB2, 0x33FF0000}, {ORGB, 0x7C00}},
                0x81F80000},
        CmdCase{"CDP_sf0", cat({kFarColourPastMac, kFarLight, {{RGBC, 0x34FF8010}, {IR0, 0x200}, {IR1, 0x00000400}, {IR2, 0x00000200}, {IR3, 0x00000100}}}), 0x14,
                {{MAC1, 0xFF7FFF00}, {MAC2, 0x02FFF800}, {MAC3, 0x08F7EE10}, {IR1, 0xFFFF8000}, {IR2, 0x00007FFF}, {IR3, 0x00007FFF}, {RGB2, 0x34FFFF00}, {ORGB, 0x7FE0}},
                0x81F80000},
        CmdCase{"NCDS_sf0", cat({kFarColourPastMac, kFarLight, kFarVertices, {{RGBC, 0x35A0B0C0}, {IR0, 0x900}}}), 0x13,
                {{MAC1, 0x017FF400}, {MAC2, 0x00FFF500}, {MAC3, 0x097FED00}, {IR1, 0x00007FFF}, {IR2, 0x00007FFF}, {IR3, 0x00007FFF}, {RGB2, 0x35FFFFFF}, {ORGB, 0x7FFF}},
                0x81F80000},
        CmdCase{"NCDT_sf0_lm", cat({kFarColourPastMac, kFarLight, kFarVertices, {{RGBC, 0x36804020}, {IR0, 0x600}}}), 0x16 | kLm,
                {{MAC1, 0xFDFFFE00}, {MAC2, 0xFEFFFC00}, {MAC3, 0x06FFF200}, {IR1, 0x00000000}, {IR2, 0x00000000}, {IR3, 0x00007FFF}, {RGB0, 0x36FF0000}, {RGB1, 0x36FF0000}, {RGB2, 0x36FF0000}, {ORGB, 0x7C00}},
                0x81F80000}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Mvmva, GteCommand,
    ::testing::Values(
        CmdCase{"RT_V0_TR",
                cat({kIdentityRt, {{VXY0, pair(100, -200)}, {VZ0, 300}, {TRX, 1}, {TRY, 2}, {TRZ, 3}}}),
                mvmva(0, 0, 0) | kSf,
                {{MAC1, 101}, {MAC2, static_cast<uint32_t>(-198)}, {MAC3, 303}, {IR2, static_cast<uint32_t>(-198)}}, 0},
        CmdCase{"RT_V0_TR_lm",
                cat({kIdentityRt, {{VXY0, pair(100, -200)}, {VZ0, 300}, {TRX, 1}, {TRY, 2}, {TRZ, 3}}}),
                mvmva(0, 0, 0) | kSf | kLm, {{MAC2, static_cast<uint32_t>(-198)}, {IR2, 0}}, 0x80800000},
        // [-R*16, R*16, IR0; RT13 x3; RT22 x3] with R = 0x10.
        CmdCase{"garbage_matrix",
                {{RGBC, 0x10}, {IR0, 10}, {RT13RT21, 5}, {RT22RT23, 7}, {VXY0, pair(1, 2)}, {VZ0, 3}},
                mvmva(3, 0, 3), {{MAC1, 286}, {MAC2, 30}, {MAC3, 42}, {IR1, 286}}, 0},
        // Far colour: RFC*4096 + RT11*VX >> 12 = 0x8FFF raises bit 24 but is dropped.
        CmdCase{"far_colour_quirk",
                cat({kIdentityRt, {{VXY0, pair(0x7FFF, 0x100)}, {VZ0, 0x100}, {RFC, 0x1000}, {GFC, 0}, {BFC, 0}}}),
                mvmva(0, 0, 2) | kSf, {{MAC1, 0}, {IR1, 0}, {MAC2, 0x100}, {MAC3, 0x100}}, 0x81000000},
        CmdCase{"LLM_IR_BK",
                {{L11L12, 0x1000}, {L13L21, 0}, {L22L23, 0x1000}, {L31L32, 0}, {L33, 0x1000},
                 {IR1, 10}, {IR2, 20}, {IR3, 30}, {RBK, 1}, {GBK, 1}, {BBK, 1}},
                mvmva(1, 3, 1) | kSf, {{MAC1, 11}, {MAC2, 21}, {MAC3, 31}}, 0},
        CmdCase{"LCM_V1_none", cat({kLighting, {{VXY1, pair(0x1000, 0x1000)}, {VZ1, 0x1000}}}),
                mvmva(2, 1, 3) | kSf, {{MAC1, 0x1000}, {MAC2, 0x1000}, {MAC3, 0x600}}, 0},
        CmdCase{"positive_44_bit_overflow",
                {{RT11RT12, 0x7FFF}, {TRX, 0x7FFFFFFF}, {VXY0, pair(0x7FFF, 0)}},
                mvmva(0, 0, 0) | kSf, {{MAC1, 0x8003FFEF}, {IR1, 0xFFFF8000}, {MAC2, 0}, {MAC3, 0}}, 0xC1000000},
        CmdCase{"negative_44_bit_overflow",
                {{RT11RT12, 0x7FFF}, {TRX, 0x80000000}, {VXY0, pair(-0x8000, 0)}},
                mvmva(0, 0, 0) | kSf, {{MAC1, 0x7FFC0008}, {IR1, 0x7FFF}}, 0x89000000}),
    case_name);

}  // namespace
