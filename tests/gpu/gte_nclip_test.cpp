// NCLIP facing queries and their statistics while no precise vertices exist:
// every answer falls back to the integer sign and is counted as unmatched.
#include <gtest/gtest.h>

#include <vector>

#include "exec/gte.h"
#include "exec/gte_nclip.h"
#include "gpu/gte_test_util.h"

namespace {

using namespace gte_test;

class GteNclipQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    gte_nclip_stats_reset();
    gte_nclip_exact_set_enabled(1);
  }
  void TearDown() override { gte_nclip_stats_reset(); }

  int32_t nclip(int x1, int y1, int x2, int y2) {
    RegFile f;
    put(f, SXY0, 0);
    put(f, SXY1, pair(x1, y1));
    put(f, SXY2, pair(x2, y2));
    gte_regs_execute(f.regs(), 0x06, GteCaller{nullptr, 0, 0});
    return static_cast<int32_t>(get(f, MAC0));
  }

  std::vector<GteNclipStat> sites() {
    std::vector<GteNclipStat> out(256);
    out.resize(static_cast<size_t>(gte_nclip_site_stats(out.data(), 256)));
    return out;
  }
};

TEST_F(GteNclipQueries, ExactSignFallsBackToIntegerSign) {
  const int32_t m = nclip(10, 0, 0, 10);
  ASSERT_EQ(m, 100);
  EXPECT_EQ(gte_nclip_exact_sign(m, 0x8001), 1);
  EXPECT_EQ(gte_nclip_exact_sign(-7, 0x8001), -1);
  EXPECT_EQ(gte_nclip_exact_sign(0, 0x8002), 0);

  auto s = sites();
  ASSERT_EQ(s.size(), 2u);
  for (const auto& r : s) {
    if (r.key == 0x8001) {
      EXPECT_EQ(r.count, 2u);
      EXPECT_EQ(r.a, 0u);  // corrected
      EXPECT_EQ(r.b, 2u);  // unmatched
    } else {
      EXPECT_EQ(r.key, 0x8002u);
      EXPECT_EQ(r.count, 1u);
    }
  }
}

TEST_F(GteNclipQueries, ZeroIsNotFrontFacingWithoutADecision) {
  ASSERT_EQ(nclip(10, 10, 20, 20), 0);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x9000), 0);
  // A non-zero result is no question for this query and is not counted.
  EXPECT_EQ(gte_nclip_zero_positive(5, 0x9000), 0);
  auto s = sites();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].count, 1u);
  EXPECT_EQ(s[0].b, 1u);
  int sign = 7;
  EXPECT_EQ(gte_nclip_native_wide_sign(0, &sign), 0);
  EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &sign), 0);
  EXPECT_EQ(sign, 7);
}

TEST_F(GteNclipQueries, ReplayScopeLeavesStatisticsAlone) {
  ASSERT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(gte_nclip_exact_sign(3, 0x42), 1);
  EXPECT_EQ(gte_nclip_zero_positive(0, 0x42), 0);
  gte_replay_side_effects_end();
  EXPECT_TRUE(sites().empty());
}

TEST_F(GteNclipQueries, SiteTableOverflowIsCounted) {
  for (uint32_t site = 1; site <= 257; ++site) gte_nclip_exact_sign(1, site);
  EXPECT_EQ(sites().size(), 256u);
  EXPECT_EQ(gte_nclip_site_overflow(), 1u);
  // Copies stop at max.
  GteNclipStat few[3];
  EXPECT_EQ(gte_nclip_site_stats(few, 3), 3);
  EXPECT_EQ(gte_nclip_site_stats(few, 0), 0);
  gte_nclip_stats_reset();
  EXPECT_TRUE(sites().empty());
  EXPECT_EQ(gte_nclip_site_overflow(), 0u);
}

TEST_F(GteNclipQueries, SwitchAndCountersWithoutPrecision) {
  gte_nclip_exact_set_enabled(5);
  EXPECT_EQ(gte_nclip_exact_enabled(), 1);
  gte_nclip_exact_set_enabled(0);
  EXPECT_EQ(gte_nclip_exact_enabled(), 0);
  uint64_t hits = 1, fallbacks = 1, disagreements = 1;
  gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
  gte_nclip_precise_stats(nullptr, nullptr, &disagreements);
  EXPECT_EQ(hits, 0u);
  EXPECT_EQ(fallbacks, 0u);
  EXPECT_EQ(disagreements, 0u);
  GteNclipStat rec[4];
  EXPECT_EQ(gte_nclip_func_stats(rec, 4), 0);
}

TEST(GteEffectiveH, ConsoleHWithoutFieldOfViewScale) {
  EXPECT_EQ(gte_effective_h(0), 0u);
  EXPECT_EQ(gte_effective_h(240), 240u);
  EXPECT_EQ(gte_effective_h(0xFFFF), 0xFFFFu);
}

}  // namespace
