// Precision at the GTE and the GPU: a projected vertex carried to a stored
// word and found again for a GP0 vertex, and the lookup rules as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gte_enhance.h"
#include "gte_test_util.h"

namespace {

using namespace gte_test;

constexpr uint32_t kAddr = 0x80100000u;

class PgxpGte : public ::testing::Test {
 protected:
  void SetUp() override {
    pgxp_test_reset();
    g_psx_ram_mask = 0x1FFFFF;
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_active(), 1);
  }
  void TearDown() override {
    gte_geometry_correction_set(0);
    pgxp_test_reset();
  }
  static PgxpStats stats() {
    PgxpStats s{};
    pgxp_get_stats(&s);
    return s;
  }
  static void seed_word(uint32_t address, int32_t x, int32_t y, uint16_t flags, uint32_t raw, uint16_t z = 0) {
    PGXPValue* w = pgxp_test_word(address);
    ASSERT_NE(w, nullptr);
    *w = PGXPValue{x, y, z, flags, raw, pgxp_test_generation(), {}};
  }
};

TEST_F(PgxpGte, ProjectedVertexReachesTheGpuThroughAStoredWord) {
  RegFile f;
  put(f, RT11RT12, pair(4096, 0));
  put(f, RT22RT23, pair(4096, 0));
  put(f, RT33, 4096);
  put(f, OFX, 160 * kOne);
  put(f, OFY, 120 * kOne);
  put(f, H, 200);
  put(f, VXY0, pair(101, 52));  // 180.2, 130.4: within the default tolerance
  put(f, VZ0, 1000);
  gte_regs_execute(f.regs(), 0x01 | kSf, GteCaller{nullptr, 0, 0});
  const uint32_t sxy2 = get(f, SXY2);
  ASSERT_EQ(int16_t(sxy2), 180);
  const int32_t sy = int16_t(sxy2 >> 16);

  const PGXPValue& shadow = *pgxp_test_register(2, 14);
  EXPECT_EQ(shadow.flags, 0x07) << "SZ3 is not 0";
  EXPECT_EQ(shadow.raw, sxy2);
  EXPECT_EQ(shadow.x >> 16, 180);
  EXPECT_NE(shadow.x & 0xFFFF, 0) << "x keeps its fraction (180.2)";
  EXPECT_EQ(shadow.z, get(f, SZ3));

  gte_precision_store_word(kAddr, 14);
  EXPECT_EQ(stats().swc2_stores, 1u);
  int32_t x = 0, y = 0;
  uint32_t z = 0;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, sxy2, 180, sy, &x, &y, &z), 2);
  EXPECT_EQ(x, shadow.x);
  EXPECT_EQ(y, shadow.y);
  EXPECT_EQ(z, shadow.z);
  EXPECT_EQ(stats().dataflow_hit, 1u);

  // The guest wrote another value over the word.
  const uint64_t mismatches = stats().value_mismatch;
  EXPECT_EQ(pgxp_get_precise_vertex(kAddr, pair(7, 9), 7, 9, &x, &y, &z), 0);
  EXPECT_EQ(x, 7 * kOne);
  EXPECT_EQ(y, 9 * kOne);
  EXPECT_EQ(stats().value_mismatch, mismatches + 1);
  EXPECT_EQ(stats().native, 1u);
}

TEST_F(PgxpGte, StoreOfARegisterWithoutACurrentShadowLeavesTheWord) {
  seed_word(kAddr, 5 * kOne, 6 * kOne, 0x03, pair(5, 6));
  gte_precision_store_word(kAddr, 14);  // SXY2 never projected
  gte_precision_store_word(kAddr, 8);   // not an SXY register
  EXPECT_EQ(pgxp_test_word(kAddr)->raw, pair(5, 6));
  EXPECT_EQ(stats().swc2_stores, 0u);
}

struct RuleCase {
  const char* name;
  std::function<int()> run;
  int expected;
};

TEST_F(PgxpGte, LookupRules) {
  const RuleCase cases[] = {
      {"11-bit X decoded from a half with bit 11 set moves the precise x",
       [] {
         const uint32_t raw = 0x003208A0u;  // X half 2208, decoded as 160
         seed_word(kAddr, 2208 * kOne + 0x4000, 50 * kOne, 0x03, raw);
         int32_t x = 0, y = 0;
         uint32_t z = 0;
         const int r = pgxp_get_precise_vertex(kAddr, raw, 160, 50, &x, &y, &z);
         EXPECT_EQ(x, 160 * kOne + 0x4000);
         return r;
       },
       2},
      {"NCLIP finds a precise cross product after RTPT",
       [] {
         const uint32_t w[3] = {pair(0, 0), pair(10, 0), pair(0, 10)};
         for (int i = 0; i < 3; ++i)
           pgxp_test_seed_gte_sxy(i, w[i], (w[i] & 0xFFFF) * kOne, (w[i] >> 16) * kOne, 100, 1);
         int64_t cross = 0;
         const int r = pgxp_gte_nclip_precise(w, &cross);
         EXPECT_EQ(cross, int64_t(100) * kOne * kOne);
         return r;
       },
       1},
      {"MTC2 to SXYP after RTPT leaves SXY2 integer-only for NCLIP",
       [] {
         const uint32_t w[3] = {pair(10, 0), pair(0, 10), pair(3, 3)};
         for (int i = 0; i < 3; ++i)
           pgxp_test_seed_gte_sxy(i, w[i], (w[i] & 0xFFFF) * kOne, (w[i] >> 16) * kOne, 100, 1);
         pgxp_gte_reg_written(15, pair(3, 3));
         const uint32_t words[3] = {pair(0, 10), w[2], pair(3, 3)};
         int64_t cross = 0;
         return pgxp_gte_nclip_precise(words, &cross);
       },
       0},
      {"tolerance -1 accepts a precise x 3.5 pixels away in the preserve window",
       [] {
         pgxp_set_preserve_projection(1);
         pgxp_set_tolerance(-1.0f);
         return pgxp_accept(100 * kOne + 3 * kOne + kOne / 2, 20 * kOne, 100, 20, pair(100, 20), 0x03);
       },
       0},
      {"tolerance 0.5 rejects the same x",
       [] {
         pgxp_set_preserve_projection(1);
         return pgxp_accept(100 * kOne + 3 * kOne + kOne / 2, 20 * kOne, 100, 20, pair(100, 20), 0x03);
       },
       2},
      {"without the preserve window the same x is inconsistent",
       [] { return pgxp_accept(100 * kOne + 3 * kOne + kOne / 2, 20 * kOne, 100, 20, pair(100, 20), 0x03); },
       1},
      {"with a fraction bit the tolerance counts from one pixel above",
       [] { return pgxp_accept(100 * kOne + kOne * 7 / 4, 20 * kOne, 100, 20, pair(100, 20), 0x13); },
       2},
      {"the table answers when the word has no shadow",
       [] {
         gte_geometry_correction_set(1);
         gte_geometry_correction_note(40 * kOne + 0x100, 30 * kOne + 0x200, 40, 30);
         int32_t x = 0, y = 0;
         uint32_t z = 7;
         const int r = pgxp_get_precise_vertex(kAddr, pair(40, 30), 40, 30, &x, &y, &z);
         EXPECT_EQ(x, 40 * kOne + 0x100);
         EXPECT_EQ(z, 0u);
         return r;
       },
       1},
      {"without the position fallback the table is not asked",
       [] {
         gte_geometry_correction_set(1);
         gte_geometry_correction_note(40 * kOne + 0x100, 30 * kOne + 0x200, 40, 30);
         pgxp_set_position_fallback(0);
         return pgxp_probe_precise_vertex(kAddr, pair(40, 30), 40, 30);
       },
       0},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    pgxp_test_reset();
    pgxp_set_enabled(1);
    EXPECT_EQ(c.run(), c.expected);
    gte_geometry_correction_set(0);
  }
}

TEST_F(PgxpGte, WordMissesLandInTheRingWithTheirReasons) {
  seed_word(kAddr + 4, kOne, kOne, 0x03, 0x11);
  seed_word(kAddr + 8, kOne, kOne, 0x01, 0x22);
  seed_word(kAddr + 12, kOne, kOne, 0x03, 0x33);
  seed_word(kAddr + 16, kOne, 2 * kOne, 0x07, pair(1, 2), 500);
  int32_t x = 0, y = 0;
  uint32_t z = 0;
  EXPECT_EQ(pgxp_load_precise_word(kAddr, 0x10, &x, &y, &z), 0);
  EXPECT_EQ(pgxp_load_precise_word(kAddr + 4, 0x99, &x, &y, &z), 0);
  EXPECT_EQ(pgxp_load_precise_word(kAddr + 8, 0x22, &x, &y, &z), 0);
  EXPECT_EQ(pgxp_load_precise_word(kAddr + 12, 0x33, &x, &y, &z), 0);
  EXPECT_EQ(pgxp_load_precise_word(kAddr + 16, pair(1, 2), &x, &y, &z), 1);
  EXPECT_EQ(z, 500u);

  const PgxpWordMiss* ring = nullptr;
  uint32_t capacity = 0;
  ASSERT_EQ(pgxp_word_miss_ring(&ring, &capacity), 4u);
  EXPECT_EQ(capacity, 8192u);
  const uint8_t reasons[4] = {kPgxpMissUntracked, kPgxpMissMismatch, kPgxpMissPartial, kPgxpMissNoZ};
  const uint8_t live[4] = {0, 1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ring[i].sequence, uint64_t(i));
    EXPECT_EQ(ring[i].address, kAddr + 4u * uint32_t(i));
    EXPECT_EQ(ring[i].reason, reasons[i]);
    EXPECT_EQ(ring[i].live, live[i]);
  }
  EXPECT_EQ(ring[1].shadow_raw, 0x11u);
  EXPECT_EQ(ring[1].packet, 0x99u);
  const PgxpStats s = stats();
  EXPECT_EQ(s.word_lookups, 5u);
  EXPECT_EQ(s.word_untracked + s.word_mismatch + s.word_partial + s.word_no_z + s.word_hit, 5u);

  // Inside a speculative scope the wrapper answers nothing.
  gte_precision_speculative_begin();
  EXPECT_EQ(gte_precision_load_word(kAddr + 16, pair(1, 2), &x, nullptr, &z), 0);
  gte_precision_speculative_end();
  EXPECT_EQ(gte_precision_load_word(kAddr + 16, pair(1, 2), &x, nullptr, &z), 1);
}

struct ProjectCase {
  const char* name;
  int64_t x, y, z;
  int shift;
  int32_t ir1, ir2;
  uint32_t sz3, h;
  int preserve;
  int expected;
};

TEST_F(PgxpGte, PreciseProjectionSteps) {
  const int64_t X = 100 * 4096 + 1000, Y = 50 * 4096, Z = 1000 * 4096;
  const ProjectCase cases[] = {
      {"no sf", X, Y, Z, 0, 100, 50, 1000, 200, 0, 0},
      {"depth too small", X, Y, 4095, 12, 100, 50, 0, 200, 0, 0},
      {"unsaturated", X, Y, Z, 12, 100, 50, 1000, 200, 0, 1},
      {"SZ3 disagrees", X, Y, Z, 12, 100, 50, 999, 200, 0, 0},
      {"saturated without preserve", int64_t(0x9000) * 4096, Y, Z, 12, 0x7FFF, 50, 1000, 200, 0, 0},
      {"saturated with preserve", int64_t(0x9000) * 4096, Y, Z, 12, 0x7FFF, 50, 1000, 200, 1, 2},
      {"saturated IR1 wrong", int64_t(0x9000) * 4096, Y, Z, 12, 0x7000, 50, 1000, 200, 1, 0},
      {"beyond 2^43", int64_t(1) << 44, Y, Z, 12, 0x7FFF, 50, 1000, 200, 1, 0},
      {"H at twice the depth", X, Y, Z, 12, 100, 50, 1000, 2000, 0, 0},
  };
  for (const ProjectCase& c : cases) {
    SCOPED_TRACE(c.name);
    pgxp_set_preserve_projection(c.preserve);
    int32_t px = 0, py = 0;
    EXPECT_EQ(pgxp_project_precise(c.x, c.y, c.z, c.shift, c.ir1, c.ir2, c.sz3, c.h, 160 * kOne, 120 * kOne, 1, 1,
                                   &px, &py),
              c.expected);
  }
  int32_t px = 0, py = 0;
  ASSERT_EQ(pgxp_project_precise(X, Y, Z, 12, 100, 50, 1000, 200, 160 * kOne, 120 * kOne, 3, 4, &px, &py), 1);
  const double k = 200.0 * 65536 / double(Z);
  EXPECT_EQ(px, int32_t(std::floor(k * double(X) * 3 / 4 + 160 * kOne)));
  EXPECT_EQ(py, int32_t(std::floor(k * double(Y) + 120 * kOne)));
}

}  // namespace
