// GTE register moves: read-back forms, write quirks, the screen FIFO, FLAG,
// and the canonical form that raw words written by compiled code get.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "exec/gte.h"
#include "gpu/gte_test_util.h"

namespace {

using gte_test::RegFile;

struct MoveCase {
  const char* name;
  bool control;
  uint32_t index;
  uint32_t write;
  uint32_t read;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class GteMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(GteMove, ReadsBackInItsForm) {
  const MoveCase& c = GetParam();
  RegFile f;
  if (c.control) {
    gte_regs_write_ctrl(f.regs(), c.index, c.write);
    EXPECT_EQ(gte_regs_read_ctrl(f.regs(), c.index), c.read);
    EXPECT_EQ(f.ctrl[c.index], c.read) << "stored word is canonical";
  } else {
    gte_regs_write_data(f.regs(), c.index, c.write);
    EXPECT_EQ(gte_regs_read_data(f.regs(), c.index), c.read);
    EXPECT_EQ(f.data[c.index], c.read) << "stored word is canonical";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, GteMove,
    ::testing::Values(
        MoveCase{"VZ0_sign_extends", false, 1, 0x8000, 0xFFFF8000},
        MoveCase{"VZ2_drops_high_half", false, 5, 0x12347FFF, 0x7FFF},
        MoveCase{"VXY0_as_written", false, 0, 0x80018002, 0x80018002},
        MoveCase{"VXY1_as_written", false, 2, 0x7FFF8000, 0x7FFF8000},
        MoveCase{"VZ1_sign_extends", false, 3, 0xABCD9234, 0xFFFF9234},
        MoveCase{"VXY2_as_written", false, 4, 0xFFFF0001, 0xFFFF0001},
        MoveCase{"SZ1_zero_extends", false, 17, 0x80000000, 0},
        MoveCase{"SZ2_zero_extends", false, 18, 0x1234ABCD, 0xABCD},
        MoveCase{"RGB0_as_written", false, 20, 0xFF00FF00, 0xFF00FF00},
        MoveCase{"RGB1_as_written", false, 21, 0x00FFFF01, 0x00FFFF01},
        MoveCase{"RGB2_as_written", false, 22, 0x80808080, 0x80808080},
        MoveCase{"MAC0_as_written", false, 24, 0xFFFF8000, 0xFFFF8000},
        MoveCase{"MAC1_as_written", false, 25, 0x00012345, 0x00012345},
        MoveCase{"MAC3_as_written", false, 27, 0x7FFFFFFF, 0x7FFFFFFF},
        MoveCase{"OTZ_zero_extends", false, 7, 0x12345, 0x2345},
        MoveCase{"IR0_sign_extends", false, 8, 0x0001F000, 0xFFFFF000},
        MoveCase{"IR3_sign_extends", false, 11, 0x00018000, 0xFFFF8000},
        MoveCase{"SZ0_zero_extends", false, 16, 0xFFFF8001, 0x8001},
        MoveCase{"SZ3_zero_extends", false, 19, 0x0001FFFF, 0xFFFF},
        MoveCase{"RGBC_as_written", false, 6, 0xDEADBEEF, 0xDEADBEEF},
        MoveCase{"RES1_as_written", false, 23, 0xCAFEF00D, 0xCAFEF00D},
        MoveCase{"MAC2_as_written", false, 26, 0x80000000, 0x80000000},
        MoveCase{"LZCS_0", false, 30, 0, 0},
        MoveCase{"RT33_sign_extends", true, 4, 0x00018000, 0xFFFF8000},
        MoveCase{"L33_sign_extends", true, 12, 0x0000F000, 0xFFFFF000},
        MoveCase{"LB3_sign_extends", true, 20, 0xFFFF7FFF, 0x7FFF},
        MoveCase{"H_reads_sign_extended", true, 26, 0x9000, 0xFFFF9000},
        MoveCase{"DQA_sign_extends", true, 27, 0x8123, 0xFFFF8123},
        MoveCase{"DQB_as_written", true, 28, 0x80001234, 0x80001234},
        MoveCase{"ZSF3_sign_extends", true, 29, 0x10000, 0},
        MoveCase{"ZSF4_sign_extends", true, 30, 0xFFFF, 0xFFFFFFFF},
        MoveCase{"TRX_as_written", true, 5, 0x80000001, 0x80000001},
        MoveCase{"OFY_as_written", true, 25, 0xFFF00000, 0xFFF00000},
        MoveCase{"FLAG_drops_low_bits", true, 31, 0x00000FFF, 0},
        MoveCase{"FLAG_IR0_bit_kept", true, 31, 0x00001000, 0x00001000},
        MoveCase{"FLAG_error_bit_sets_summary", true, 31, 0x00002000, 0x80002000},
        MoveCase{"FLAG_IR3_bit_is_no_error", true, 31, 0x00400000, 0x00400000},
        MoveCase{"FLAG_IR2_bit_is_an_error", true, 31, 0x00800000, 0x80800000},
        MoveCase{"FLAG_colour_bit_is_no_error", true, 31, 0x00080000, 0x00080000},
        MoveCase{"FLAG_IR0_bit_is_no_error", true, 31, 0x00001FFF, 0x00001000},
        MoveCase{"FLAG_summary_not_writable", true, 31, 0x80000000, 0},
        MoveCase{"FLAG_all", true, 31, 0xFFFFFFFF, 0xFFFFF000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GteMoves, LeadingBitCount) {
  struct {
    uint32_t lzcs, lzcr;
  } cases[] = {{0, 32},          {0xFFFFFFFF, 32}, {1, 31},          {0x80000000, 1},
               {0x7FFFFFFF, 1},  {0x00010000, 15}, {0xFFFF0000, 16}, {0xFFFFFFFE, 31},
               {0xC0000000, 2},  {0x40000000, 1}};
  for (const auto& c : cases) {
    RegFile f;
    gte_regs_write_data(f.regs(), 30, c.lzcs);
    EXPECT_EQ(gte_regs_read_data(f.regs(), 31), c.lzcr) << std::hex << c.lzcs;
    EXPECT_EQ(gte_regs_read_data(f.regs(), 30), c.lzcs);
    // LZCR itself is read-only.
    gte_regs_write_data(f.regs(), 31, 7);
    EXPECT_EQ(gte_regs_read_data(f.regs(), 31), c.lzcr);
  }
}

TEST(GteMoves, IrgbSetsIrAndOrgbIgnoresWrites) {
  RegFile f;
  gte_regs_write_data(f.regs(), 28, 0xFFFF7FFF);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 9), 0xF80u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 10), 0xF80u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 11), 0xF80u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 28), 0x7FFFu);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 29), 0x7FFFu);
  gte_regs_write_data(f.regs(), 29, 0);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 28), 0x7FFFu);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 29), 0x7FFFu);

  // Each 5-bit field lands in its own IR: R=1, G=2, B=3.
  gte_regs_write_data(f.regs(), 28, 1 | (2 << 5) | (3 << 10));
  EXPECT_EQ(gte_regs_read_data(f.regs(), 9), 0x080u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 10), 0x100u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 11), 0x180u);
}

TEST(GteMoves, PackedColourFollowsIr) {
  RegFile f;
  gte_regs_write_data(f.regs(), 9, static_cast<uint32_t>(-5));
  gte_regs_write_data(f.regs(), 10, 0x1000);
  gte_regs_write_data(f.regs(), 11, 0x100);
  const uint32_t want = 0 | (31 << 5) | (2 << 10);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 28), want);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 29), want);
  EXPECT_EQ(f.data[28], want);
  EXPECT_EQ(f.data[29], want);
  // 0xF7F is still below the saturation point: 0xF7F >> 7 = 30.
  gte_regs_write_data(f.regs(), 9, 0xF7F);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 28) & 0x1F, 30u);
}

TEST(GteMoves, ScreenFifo) {
  RegFile f;
  gte_regs_write_data(f.regs(), 15, 0x11111111);
  gte_regs_write_data(f.regs(), 15, 0x22222222);
  gte_regs_write_data(f.regs(), 15, 0x33333333);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 12), 0x11111111u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 13), 0x22222222u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 14), 0x33333333u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 15), 0x33333333u);

  // Writing SXY2 moves SXYP with it, without pushing.
  gte_regs_write_data(f.regs(), 14, 0x44444444);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 13), 0x22222222u);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 15), 0x44444444u);
}

TEST(GteMoves, IndexesBeyondTheFileAreIgnored) {
  RegFile f;
  gte_regs_write_data(f.regs(), 32, 0x1234);
  gte_regs_write_ctrl(f.regs(), 40, 0x1234);
  EXPECT_EQ(gte_regs_read_data(f.regs(), 32), 0u);
  EXPECT_EQ(gte_regs_read_ctrl(f.regs(), 99), 0u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(f.data[i], 0u);
    EXPECT_EQ(f.ctrl[i], 0u);
  }
}

TEST(GteMoves, RawWordsAreCanonicalisedOnAnyWrite) {
  RegFile f;
  // Raw words as compiled code might leave them.
  f.data[1] = 0x00018000;   // VZ0
  f.data[7] = 0xFFFF0010;   // OTZ
  f.data[9] = 0x12340100;   // IR1
  f.data[14] = 0xABCD0001;  // SXY2
  f.data[15] = 0;           // SXYP stale
  f.data[28] = 0x1234;      // IRGB stale
  f.data[30] = 0x00F00000;
  f.ctrl[26] = 0x00009000;  // H
  f.ctrl[31] = 0x00C01FFF;  // FLAG: bits 23, 22, 12 and low bits
  gte_regs_write_data(f.regs(), 23, 5);
  EXPECT_EQ(f.data[1], 0xFFFF8000u);
  EXPECT_EQ(f.data[7], 0x10u);
  EXPECT_EQ(f.data[9], 0x100u);
  EXPECT_EQ(f.data[15], 0xABCD0001u);
  EXPECT_EQ(f.data[28], 2u);  // 0x100 >> 7
  EXPECT_EQ(f.data[29], 2u);
  EXPECT_EQ(f.data[31], 8u);
  EXPECT_EQ(f.ctrl[26], 0xFFFF9000u);
  EXPECT_EQ(f.ctrl[31], 0x80C01000u);
  EXPECT_EQ(f.data[23], 5u);
}

// Every word a write brings into canonical form reads back as the read
// rules give it from the raw file: the halves' edges in every 16-bit
// register (the colour clamps at 0 and 0xF80 among them), any high half,
// and LZCS's leading-bit edges. The canonical file then reads as its words
// stand, as the block runs' settled reads take them.
TEST(GteMoves, CanonicalWordsAreWhatTheReadsGive) {
  const uint16_t halves[] = {0x0000, 0x0001, 0x007F, 0x0080, 0x00FF, 0x0F7F, 0x0F80, 0x0F81,
                             0x1000, 0x7FFF, 0x8000, 0x8001, 0xF080, 0xFF80, 0xFFFF};
  const uint32_t lzcs[] = {0, 1, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0x00012345};
  uint32_t seed = 99;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const size_t n = sizeof halves / sizeof halves[0];
  for (size_t k = 0; k < 4 * n * n; ++k) {
    RegFile raw;
    for (uint32_t i = 0; i < 32; ++i) {
      // Each 16-bit register gets an edge half (IR1-IR3 go through all
      // pairs) under a random high half.
      const uint16_t lo = i == 10 ? halves[(k / n) % n] : i == 11 ? halves[k % n] : halves[(k + i) % n];
      raw.data[i] = (next() & 0xFFFF0000u) | lo;
      raw.ctrl[i] = next();
    }
    raw.data[30] = k % 3 ? lzcs[k % 7] : next();
    RegFile f = raw;
    gte_regs_write_data(f.regs(), gte_test::RES1, raw.data[gte_test::RES1]);
    for (uint32_t i = 0; i < 32; ++i) {
      ASSERT_EQ(f.data[i], gte_regs_read_data(raw.regs(), i)) << "data " << i << " case " << k;
      const uint32_t flag = (raw.ctrl[31] & 0x7FFFF000u) | (raw.ctrl[31] & kGteFlagErrorMask ? 0x80000000u : 0);
      ASSERT_EQ(f.ctrl[i], i == 31 ? flag : gte_regs_read_ctrl(raw.regs(), i)) << "ctrl " << i << " case " << k;
      ASSERT_EQ(gte_regs_read_settled(f.data, i), gte_regs_read_data(f.regs(), i)) << "data " << i << " case " << k;
      ASSERT_EQ(gte_regs_read_settled(f.ctrl, i), gte_regs_read_ctrl(f.regs(), i)) << "ctrl " << i << " case " << k;
    }
  }
}

// A working copy packs IR0-IR3 sign-extended and IRGB/ORGB as the scalar
// rule gives them, over every pair of edge values.
TEST(GteMoves, PackedIrAndColourAreTheScalarRule) {
  const int16_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0xF7F, 0xF80, 0xF81, 0x1000, 0x7FFF, -0x8000, -0x7FFF, -0xF80, -1};
  const size_t n = sizeof edges / sizeof edges[0];
  for (size_t k = 0; k < n * n * n; ++k) {
    Kestrix::GTE::GTEState s{};
    s.IR0 = edges[(k * 7) % n];
    s.IR1 = edges[k % n];
    s.IR2 = edges[(k / n) % n];
    s.IR3 = edges[k / (n * n)];
    RegFile f;
    Kestrix::GTE::pack(s, f.data, f.ctrl);
    const int16_t ir[4] = {s.IR0, s.IR1, s.IR2, s.IR3};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(f.data[8 + i], static_cast<uint32_t>(int32_t{ir[i]})) << k;
    const uint32_t irgb = gte_pack_ir_colour(s.IR1, s.IR2, s.IR3);
    ASSERT_EQ(f.data[28], irgb) << k;
    ASSERT_EQ(f.data[29], irgb) << k;
  }
}

TEST(GteMoves, CanonicaliseWholeFile) {
  RegFile f;
  f.ctrl[4] = 0xAAAA8000;
  f.ctrl[31] = 0x00002000;
  f.data[19] = 0xFFFFFFFF;
  gte_regs_canonicalize(f.regs());
  EXPECT_EQ(f.ctrl[4], 0xFFFF8000u);
  EXPECT_EQ(f.ctrl[31], 0x80002000u);
  EXPECT_EQ(f.data[19], 0xFFFFu);
  EXPECT_EQ(f.data[31], 32u);
}

TEST(GteMoves, WorkingCopyMovesMatchTheRegisterFile) {
  Kestrix::GTE::GTEState s{};
  Kestrix::GTE::gte_mtc2(s, 1, 0x8000);
  EXPECT_EQ(s.VZ0, -0x8000);
  EXPECT_EQ(Kestrix::GTE::gte_mfc2(s, 1), 0xFFFF8000u);
  Kestrix::GTE::gte_mtc2(s, 28, 0x7FFF);
  EXPECT_EQ(s.IR1, 0xF80);
  Kestrix::GTE::gte_mtc2(s, 29, 0);
  EXPECT_EQ(Kestrix::GTE::gte_mfc2(s, 29), 0x7FFFu);
  Kestrix::GTE::gte_ctc2(s, 26, 0x9000);
  EXPECT_EQ(s.H, 0x9000);
  EXPECT_EQ(Kestrix::GTE::gte_cfc2(s, 26), 0xFFFF9000u);
  Kestrix::GTE::gte_ctc2(s, 31, 0x00002000);
  EXPECT_EQ(Kestrix::GTE::gte_cfc2(s, 31), 0x80002000u);
  Kestrix::GTE::gte_mtc2(s, 15, 0x1234);
  EXPECT_EQ(Kestrix::GTE::gte_mfc2(s, 15), 0x1234u);
  EXPECT_EQ(s.SXY2, 0x1234u);
}

TEST(GteReplayScope, DoesNotNest) {
  ASSERT_EQ(gte_replay_side_effects_active(), 0);
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  EXPECT_EQ(gte_replay_side_effects_active(), 1);
  gte_replay_side_effects_end();
  EXPECT_EQ(gte_replay_side_effects_active(), 0);
  gte_replay_side_effects_end();
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  gte_replay_side_effects_end();
  EXPECT_EQ(gte_get_exec_count(), 0u);
}

}  // namespace
