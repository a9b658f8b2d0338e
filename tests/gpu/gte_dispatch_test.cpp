// Command dispatch: unknown commands, the projection hook, and properties
// every command must keep whatever its inputs (FLAG summary, saturation
// bounds, canonical register file).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "exec/gte.h"
#include "gpu/gte_test_util.h"
#include "gpu/projection_hook.h"

namespace {

using namespace gte_test;

constexpr uint32_t kOps[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                             0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};

TEST(GteDispatchDeathTest, UnknownCommandsHalt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t op : {0x00u, 0x02u, 0x15u, 0x1Au, 0x2Fu, 0x3Cu}) {
    EXPECT_EXIT(
        {
          RegFile f;
          gte_regs_execute(f.regs(), op | 0x80000, GteCaller{nullptr, 0, 0x80012340});
        },
        ::testing::ExitedWithCode(1), "unknown command.*at pc 0x80012340")
        << "op " << op;
  }
}

// The hook sees the CPU record; tests hand it the register file itself.
int g_hook_result = 0;
int g_hook_calls = 0;
int test_hook(CPUState* cpu, uint32_t) {
  ++g_hook_calls;
  auto* f = reinterpret_cast<RegFile*>(cpu);
  f->ctrl[5] = 100;  // TRX
  return g_hook_result;
}

class GteProjectionHook : public ::testing::Test {
 protected:
  void SetUp() override {
    g_hook_calls = 0;
    g_psx_projection_command = test_hook;
  }
  void TearDown() override { g_psx_projection_command = nullptr; }

  RegFile f;
  void run(uint32_t cmd) {
    put(f, RT11RT12, 0x1000);
    put(f, RT22RT23, 0x1000);
    put(f, RT33, 0x1000);
    put(f, VZ0, 1000);
    put(f, H, 1000);
    gte_regs_execute(f.regs(), cmd, GteCaller{reinterpret_cast<CPUState*>(&f), 0, 0});
  }
};

TEST_F(GteProjectionHook, ReplacedCameraIsRestoredAfterTheCommand) {
  g_hook_result = 1;
  run(0x01 | kSf);
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(get(f, MAC1), 100u) << "the command used the hook's TRX";
  EXPECT_EQ(get(f, TRX), 0u);
}

TEST_F(GteProjectionHook, ZeroResultKeepsTheRewrite) {
  g_hook_result = 0;
  run(0x30 | kSf);
  EXPECT_EQ(get(f, TRX), 100u);
}

TEST_F(GteProjectionHook, OnlyPerspectiveCommandsCallIt) {
  run(0x06);
  run(0x12 | kSf);
  EXPECT_EQ(g_hook_calls, 0);
}

// Random register files through every command: FLAG and register invariants.
TEST(GteProperties, InvariantsHoldForRandomInputs) {
  std::mt19937 rng(12345);
  auto pick = [&]() -> uint32_t {
    switch (rng() % 4) {
      case 0: return rng();
      case 1: return rng() & 0x00FF00FF;
      case 2: return static_cast<uint32_t>(static_cast<int32_t>(rng() % 0x20000) - 0x10000);
      default: return rng() & 0x80008000;
    }
  };
  for (int iter = 0; iter < 3000; ++iter) {
    RegFile f;
    for (int i = 0; i < 32; ++i) {
      f.data[i] = pick();
      f.ctrl[i] = pick();
    }
    const uint32_t op = kOps[rng() % (sizeof(kOps) / sizeof(kOps[0]))];
    const uint32_t cmd = op | (rng() & 0x1FFFFC0u);
    const bool lm = (cmd & kLm) != 0;
    gte_regs_execute(f.regs(), cmd, GteCaller{nullptr, 0, 0});
    SCOPED_TRACE(::testing::Message() << "iter " << iter << " cmd 0x" << std::hex << cmd);

    const uint32_t flag = f.ctrl[31];
    ASSERT_EQ(flag & 0xFFF, 0u);
    ASSERT_EQ((flag >> 31) != 0, (flag & kGteFlagErrorMask) != 0);

    const int32_t lo = lm ? 0 : -0x8000;
    for (int r = 9; r <= 11; ++r) {
      const int32_t ir = static_cast<int32_t>(f.data[r]);
      if (op == 0x06 || op == 0x2D || op == 0x2E) continue;  // IR untouched
      ASSERT_GE(ir, lo) << "IR" << r - 8;
      ASSERT_LE(ir, 0x7FFF);
    }
    if (op == 0x01 || op == 0x30) {
      const int16_t sx = static_cast<int16_t>(f.data[14] & 0xFFFF);
      const int16_t sy = static_cast<int16_t>(f.data[14] >> 16);
      ASSERT_GE(sx, -0x400);
      ASSERT_LE(sx, 0x3FF);
      ASSERT_GE(sy, -0x400);
      ASSERT_LE(sy, 0x3FF);
      ASSERT_LE(static_cast<int32_t>(f.data[8]), 0x1000);
      ASSERT_GE(static_cast<int32_t>(f.data[8]), 0);
    }
    // Canonical form.
    ASSERT_EQ(f.data[15], f.data[14]);
    ASSERT_EQ(f.data[28], gte_pack_ir_colour(static_cast<int16_t>(f.data[9]),
                                             static_cast<int16_t>(f.data[10]),
                                             static_cast<int16_t>(f.data[11])));
    ASSERT_EQ(f.data[29], f.data[28]);
    ASSERT_EQ(f.data[31], gte_leading_bits(f.data[30]));
    for (int r : {1, 3, 5, 8, 9, 10, 11})
      ASSERT_EQ(f.data[r], static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(f.data[r]))));
    for (int r : {7, 16, 17, 18, 19}) ASSERT_LE(f.data[r], 0xFFFFu);
    for (int r : {4, 12, 20, 26, 27, 29, 30})
      ASSERT_EQ(f.ctrl[r], static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(f.ctrl[r]))));
  }
}

// The dispatcher works on fewer registers than a whole working copy for the
// small commands and packs back only FLAG of the control registers: from any
// raw register file it must leave what unpacking, the command and packing
// leave.
TEST(GteProperties, DispatchLeavesWhatTheWholeWorkingCopyLeaves) {
  using Kestrix::GTE;
  struct OpMethod {
    uint32_t op;
    void (*run)(GTE::GTEState&, uint32_t);
  };
  const OpMethod kMethods[] = {
      {0x01, GTE::gte_rtps}, {0x06, GTE::gte_nclip}, {0x0C, GTE::gte_op},   {0x10, GTE::gte_dpcs},
      {0x11, GTE::gte_intpl}, {0x12, GTE::gte_mvmva}, {0x13, GTE::gte_ncds}, {0x14, GTE::gte_cdp},
      {0x16, GTE::gte_ncdt}, {0x1B, GTE::gte_nccs}, {0x1C, GTE::gte_cc},    {0x1E, GTE::gte_ncs},
      {0x20, GTE::gte_nct},  {0x28, GTE::gte_sqr},  {0x29, GTE::gte_dpcl},  {0x2A, GTE::gte_dpct},
      {0x2D, GTE::gte_avsz3}, {0x2E, GTE::gte_avsz4}, {0x30, GTE::gte_rtpt}, {0x3D, GTE::gte_gpf},
      {0x3E, GTE::gte_gpl},  {0x3F, GTE::gte_ncct}};
  static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == sizeof(kOps) / sizeof(kOps[0]));
  std::mt19937 rng(4242);
  for (const OpMethod& m : kMethods) {
    for (int iter = 0; iter < 200; ++iter) {
      RegFile got;
      for (int i = 0; i < 32; ++i) {
        got.data[i] = rng();
        got.ctrl[i] = rng();
      }
      RegFile want = got;
      const uint32_t cmd = m.op | (rng() & 0x1FFFFC0u);
      gte_regs_execute(got.regs(), cmd, GteCaller{nullptr, 0, 0});
      GTE::GTEState s;
      GTE::unpack(s, want.data, want.ctrl);
      m.run(s, cmd);
      GTE::pack(s, want.data, want.ctrl);
      for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(got.data[i], want.data[i]) << "op 0x" << std::hex << m.op << " data " << std::dec << i;
        ASSERT_EQ(got.ctrl[i], want.ctrl[i]) << "op 0x" << std::hex << m.op << " ctrl " << std::dec << i;
      }
    }
  }
}

// On a file already in canonical form (as a move leaves it), the settled
// dispatch must leave what the plain one leaves, for every command.
TEST(GteProperties, SettledDispatchLeavesWhatThePlainOneLeaves) {
  std::mt19937 rng(777);
  for (const uint32_t op : kOps) {
    for (int iter = 0; iter < 200; ++iter) {
      RegFile plain;
      for (int i = 0; i < 32; ++i) {
        plain.data[i] = rng();
        plain.ctrl[i] = rng();
      }
      gte_regs_write_data(plain.regs(), 0, plain.data[0]);  // settles the whole file
      RegFile settled = plain;
      const uint32_t cmd = op | (rng() & 0x1FFFFC0u);
      gte_regs_execute(plain.regs(), cmd, GteCaller{nullptr, 0, 0});
      gte_regs_execute_settled(settled.regs(), cmd, GteCaller{nullptr, 0, 0});
      for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(settled.data[i], plain.data[i]) << "op 0x" << std::hex << op << " data " << std::dec << i;
        ASSERT_EQ(settled.ctrl[i], plain.ctrl[i]) << "op 0x" << std::hex << op << " ctrl " << std::dec << i;
      }
    }
  }
}

}  // namespace
