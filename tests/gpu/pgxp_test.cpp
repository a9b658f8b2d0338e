// Precision tracking: the value model and memory shadow, the session
// decision, suppression and projective scopes, checkpoints, CPU tracking
// and the statistics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/device_regs.h"
#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_session.h"
#include "gpu/gte_enhance.h"
#include "gte_test_util.h"

namespace {

using gte_test::kOne;

uint32_t itype(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
uint32_t rtype(uint32_t fn, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
  return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}

PGXPValue value(int32_t x, int32_t y, uint16_t flags, uint32_t raw, uint16_t z = 0) {
  PGXPValue v{};
  v.x = x;
  v.y = y;
  v.z = z;
  v.flags = flags;
  v.raw = raw;
  v.generation = pgxp_test_generation();
  return v;
}

class Pgxp : public ::testing::Test {
 protected:
  void SetUp() override {
    pgxp_test_reset();
    g_psx_ram_mask = 0x1FFFFF;
  }
  void TearDown() override {
    pgxp_test_reset();
    gte_geometry_correction_set(0);
    gpu_texture_correction_set(0);
    pgxp_test_reset();
  }
  static void enable(int cpu_mode = 0) {
    pgxp_set_enabled(1);
    ASSERT_EQ(pgxp_active(), 1);
    pgxp_set_cpu_mode(cpu_mode);
  }
  static PGXPValue& gpr(int r) { return *pgxp_test_register(1, r); }
};

// --- Value model -------------------------------------------------------------------

TEST_F(Pgxp, AddressesFindTheirEntries) {
  enable();
  PGXPValue* ram = pgxp_test_word(0x80100004u);
  ASSERT_NE(ram, nullptr);
  EXPECT_EQ(pgxp_test_word(0x00100004u), ram);
  EXPECT_EQ(pgxp_test_word(0xA0100004u), ram);
  EXPECT_EQ(pgxp_test_word(0x80300004u), ram) << "2 MiB of RAM mirror";
  PGXPValue* scratch = pgxp_test_word(0x1F800010u);
  ASSERT_NE(scratch, nullptr);
  EXPECT_EQ(pgxp_test_word(0x1F800000u) + 4, scratch) << "scratchpad entry 4";
  EXPECT_EQ(pgxp_test_word(0x1F801810u), nullptr) << "an I/O register has no shadow";
  PGXPValue* dma_arena = pgxp_test_word(0x00800010u);
  PGXPValue* guest_arena = pgxp_test_word(0x1F000010u);
  ASSERT_NE(dma_arena, nullptr);
  ASSERT_NE(guest_arena, nullptr);
  EXPECT_EQ(dma_arena - ram, 0x200004 - 0x40001);
  EXPECT_EQ(guest_arena - dma_arena, 0x200000);
  EXPECT_EQ(pgxp_test_word(0x01000000u), nullptr);
  EXPECT_EQ(pgxp_test_word(0x1F100000u), nullptr);
}

TEST_F(Pgxp, ValidationDropsTheHalvesThatChanged) {
  enable();
  struct Case {
    const char* name;
    uint32_t word;
    uint16_t flags;
  } cases[] = {
      {"same word keeps all", 0x00640032u, 0x13 | 0x02},
      {"low half changed loses x", 0x00640033u, 0x02},
      {"high half changed loses y", 0x00650032u, 0x11},
  };
  for (const Case& c : cases) {
    // A load copies the validated word shadow: the observable form of validation.
    *pgxp_test_word(0x80001000u) = value(50 * kOne, 100 * kOne, 0x13 | 0x02, 0x00640032u);
    psx_pgxp_load(nullptr, itype(0x23, 0, 8, 0), 0x80001000u, c.word);
    EXPECT_EQ(gpr(8).flags, c.flags) << c.name;
    EXPECT_EQ(gpr(8).raw, c.word) << c.name;
  }
  PGXPValue proj = value(0, 0, 0x4B, 1);
  *pgxp_test_word(0x80001000u) = proj;
  psx_pgxp_load(nullptr, itype(0x23, 0, 8, 0), 0x80001000u, 0x00010001u);
  EXPECT_EQ(gpr(8).flags, 0x01) << "a changed word loses projection, unclamped and the changed half";
}

TEST_F(Pgxp, GenerationWrapZeroesEveryShadow) {
  enable();
  *pgxp_test_word(0x80000100u) = value(kOne, kOne, 3, 0x00010001u);
  pgxp_test_set_generation(0xFFFFFFFFu);
  gpr(4) = value(kOne, kOne, 3, 0x00010001u);
  *pgxp_test_word(0x80000100u) = value(kOne, kOne, 3, 0x00010001u);
  pgxp_invalidate_all();
  EXPECT_EQ(pgxp_test_generation(), 1u);
  int live = 1;
  EXPECT_EQ(pgxp_debug_shadow(0, 0x80000100u, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(pgxp_debug_shadow(1, 4, &live, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(pgxp_test_word(0x80000100u)->raw, 0u) << "zero-filled, not just stale";
}

TEST_F(Pgxp, DebugShadowChecksSpaceAndKey) {
  enable();
  gpr(33) = value(3 * kOne, 4 * kOne, 3, 0x00040003u);
  int live = 0;
  uint32_t raw = 0, flags = 0, z = 0;
  int32_t x = 0, y = 0;
  ASSERT_EQ(pgxp_debug_shadow(1, 33, &live, &raw, &flags, &x, &y, &z), 1);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(raw, 0x00040003u);
  EXPECT_EQ(x, 3 * kOne);
  struct Case {
    int space;
    uint32_t key;
  } refused[] = {{1, 34}, {2, 32}, {3, 0}, {-1, 0}, {0, 0x1F801810u}};
  for (const Case& c : refused)
    EXPECT_EQ(pgxp_debug_shadow(c.space, c.key, &live, &raw, &flags, &x, &y, &z), 0) << c.space << " " << c.key;
}

TEST_F(Pgxp, DmaWriteOverAShadowedWordDropsIt) {
  enable();
  gpr(9) = value(10 * kOne + 0x8000, 20 * kOne, 0x13, 0x0014000Au);
  psx_pgxp_store(nullptr, itype(0x2B, 0, 9, 0), 0x80002000u, 0x0014000Au);
  PGXPWordShadow s{};
  ASSERT_EQ(pgxp_capture_word_shadow(0x80002000u, 0x0014000Au, &s), 1);
  ASSERT_EQ(s.valid, 1u);
  ++g_dma_exec_depth;
  psx_store_watch_refresh();
  psx_write_word_raw(0x00002000u, 0x0014000Au);
  --g_dma_exec_depth;
  psx_store_watch_refresh();
  ASSERT_EQ(pgxp_capture_word_shadow(0x80002000u, 0x0014000Au, &s), 1);
  EXPECT_EQ(s.valid, 0u);
}

TEST_F(Pgxp, AMemoryShadowThatCannotBeHadKeepsTrackingOff) {
  pgxp_test_fail_allocations(1);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(pgxp_active(), 0);
  EXPECT_EQ(pgxp_test_word(0x80000000u), nullptr) << "lookups answer none";
  EXPECT_EQ(pgxp_hooks_table.load, nullptr);
  pgxp_test_fail_allocations(0);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_NE(pgxp_hooks_table.load, nullptr);
}

// --- Word shadows --------------------------------------------------------------------

TEST_F(Pgxp, CaptureRefusesWordsOutsideTheKnownRegions) {
  enable();
  struct Case {
    const char* name;
    uint32_t address;
    int result;
  } cases[] = {
      {"RAM", 0x80000040u, 1},
      {"RAM mirror", 0x00200040u, 1},
      {"scratchpad", 0x1F800040u, 1},
      {"unaligned", 0x80000041u, 0},
      {"above KSEG1", 0xC0000000u, 0},
      {"GPU-DMA arena not in use", 0x00800000u, 0},
      {"mod guest arena", 0x1F000000u, 0},
      {"I/O", 0x1F801810u, 0},
  };
  for (const Case& c : cases) {
    PGXPWordShadow s{};
    EXPECT_EQ(pgxp_capture_word_shadow(c.address, 7, &s), c.result) << c.name;
  }
  PGXPWordShadow s{};
  ASSERT_EQ(pgxp_capture_word_shadow(0xA0200040u, 7, &s), 1);
  EXPECT_EQ(s.address, 0x40u) << "masked with the RAM mask";
}

TEST_F(Pgxp, RestoreNeedsAnOpenCheckpointTheSameRawAndTheSavedGeneration) {
  enable();
  *pgxp_test_word(0x80000080u) = value(5 * kOne, 6 * kOne, 3, 0x00060005u);
  PGXPWordShadow s{};
  ASSERT_EQ(pgxp_capture_word_shadow(0x80000080u, 0x00060005u, &s), 1);
  ASSERT_EQ(s.valid, 1u);
  EXPECT_EQ(pgxp_restore_word_shadow(0x80000080u, 0x00060005u, &s), 0) << "outside a checkpoint";

  pgxp_checkpoint_begin();
  pgxp_test_word(0x80000080u)->generation = 0;
  EXPECT_EQ(pgxp_restore_word_shadow(0x80000080u, 0x00060006u, &s), 0) << "another raw";
  EXPECT_EQ(pgxp_restore_word_shadow(0x80000084u, 0x00060005u, &s), 0) << "another address";
  PGXPWordShadow old = s;
  old.generation -= 1;
  EXPECT_EQ(pgxp_restore_word_shadow(0x80000080u, 0x00060005u, &old), 0) << "another generation";
  ASSERT_EQ(pgxp_restore_word_shadow(0x80000080u, 0x00060005u, &s), 1);
  int live = 0;
  int32_t x = 0;
  pgxp_debug_shadow(0, 0x80000080u, &live, nullptr, nullptr, &x, nullptr, nullptr);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(x, 5 * kOne);
  ASSERT_EQ(pgxp_restore_relocated_word_shadow(0x80000400u, 0x00060005u, &s), 1);
  pgxp_debug_shadow(0, 0x80000400u, &live, nullptr, nullptr, &x, nullptr, nullptr);
  EXPECT_EQ(live, 1);
  pgxp_checkpoint_rollback();
  pgxp_debug_shadow(0, 0x80000400u, &live, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(live, 0) << "restores are journaled like stores";
}

// --- Session decision ------------------------------------------------------------------

struct SessionCase {
  const char* name;
  PgxpSessionConfig config;
  std::vector<std::pair<const char*, const char*>> env;
  int mod;  // -1 none; else 0/1 of a plugin request with cpu_mode and culling both 1
  int session_geometry, session_texture;  // -1: the plugin asked for no corrections
  PgxpSessionArm want;
  float tolerance;
  int fallback;
};

class PgxpSession : public Pgxp {
 protected:
  void TearDown() override {
    for (const char* n : {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                          "PSX_PGXP_CULLING"})
      unsetenv(n);
    Pgxp::TearDown();
  }
};

TEST_F(PgxpSession, DecisionTable) {
  PgxpSessionConfig none{};
  PgxpSessionConfig geometry_setting{};
  geometry_setting.geometry_correction = 1;
  geometry_setting.texture_correction = 1;
  geometry_setting.cpu_mode = 1;
  PgxpSessionConfig mod_only = geometry_setting;
  mod_only.mod_only = 1;
  PgxpSessionConfig mod_only_explicit = mod_only;
  mod_only_explicit.geometry_explicit = 1;
  PgxpSessionConfig netplay{};
  netplay.netplay = 1;
  PgxpSessionConfig tuned{};
  tuned.tolerance = 2.0f;
  tuned.tolerance_set = 1;
  tuned.position_fallback = 0;
  tuned.position_fallback_set = 1;
  PgxpSessionConfig unset_values = tuned;
  unset_values.tolerance_set = unset_values.position_fallback_set = 0;

  const SessionCase cases[] = {
      {"nothing asks", none, {}, -1, -1, -1, {0, 0, 0, 0}, 0.5f, 1},
      {"settings alone", geometry_setting, {}, -1, -1, -1, {1, 1, 1, 0}, 0.5f, 1},
      {"plugin with perspective false", none, {}, 1, 1, 0, {1, 0, 1, 1}, 0.5f, 1},
      {"plugin without corrections asks for both", none, {}, 1, -1, -1, {1, 1, 1, 1}, 0.5f, 1},
      {"plugin under netplay: no culling", netplay, {}, 1, 1, 0, {1, 0, 1, 0}, 0.5f, 1},
      {"geometry env 0 beats settings and plugin", geometry_setting, {{"PSX_GEOMETRY_CORRECTION", "0"}}, 1, 1, 1,
       {0, 1, 1, 0}, 0.5f, 1},
      {"geometry env empty is off", none, {{"PSX_GEOMETRY_CORRECTION", ""}}, 1, 1, 1, {0, 1, 1, 0}, 0.5f, 1},
      {"geometry env 1 with culling env", none,
       {{"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_PGXP_CULLING", "1"}}, -1, -1, -1, {1, 0, 0, 1}, 0.5f, 1},
      {"culling env 0 beats the plugin", none, {{"PSX_PGXP_CULLING", "0"}}, 1, 1, 1, {1, 1, 1, 0}, 0.5f, 1},
      {"texture and cpu env", none, {{"PSX_PERSPECTIVE_TEXTURING", "yes"}, {"PSX_PGXP_CPU_MODE", "1"}}, -1, -1, -1,
       {0, 1, 1, 0}, 0.5f, 1},
      {"mod only without plugin", mod_only, {}, -1, -1, -1, {0, 0, 0, 0}, 0.5f, 1},
      {"mod only, geometry explicit", mod_only_explicit, {}, -1, -1, -1, {1, 0, 0, 0}, 0.5f, 1},
      {"tolerance and fallback set", tuned, {}, -1, -1, -1, {0, 0, 0, 0}, 2.0f, 0},
      {"tolerance and fallback not set", unset_values, {}, -1, -1, -1, {0, 0, 0, 0}, 0.5f, 1},
  };
  for (const SessionCase& c : cases) {
    for (const char* n : {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE",
                          "PSX_PGXP_CULLING"})
      unsetenv(n);
    for (const auto& e : c.env) setenv(e.first, e.second, 1);
    psx_pgxp_session_reset();
    if (c.mod >= 0) pgxp_mod_request(c.mod, 1, 1);
    if (c.session_geometry >= 0) psx_pgxp_session_request_corrections(c.session_geometry, c.session_texture);
    PgxpSessionDecision d{};
    const PgxpSessionArm got = psx_pgxp_session_arm(&c.config, &d);
    EXPECT_EQ(got.geometry, c.want.geometry) << c.name;
    EXPECT_EQ(got.texture, c.want.texture) << c.name;
    EXPECT_EQ(got.cpu_mode, c.want.cpu_mode) << c.name;
    EXPECT_EQ(got.culling, c.want.culling) << c.name;
    EXPECT_EQ(gte_geometry_correction_enabled(), c.want.geometry) << c.name;
    EXPECT_EQ(gpu_texture_correction_enabled(), c.want.texture) << c.name;
    EXPECT_EQ(pgxp_cpu_mode(), c.want.cpu_mode) << c.name;
    EXPECT_EQ(pgxp_culling(), c.want.culling) << c.name;
    EXPECT_EQ(pgxp_enabled(), c.want.geometry || c.want.texture) << c.name << ": corrections need tracking";
    EXPECT_FLOAT_EQ(pgxp_tolerance(), c.tolerance) << c.name;
    EXPECT_EQ(pgxp_position_fallback(), c.fallback) << c.name;
    EXPECT_EQ(d.mod_requested, c.mod > 0 ? 1 : 0) << c.name;
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << c.name << ": the request is taken";
  }
}

TEST_F(PgxpSession, DecisionRecordsItsInputs) {
  setenv("PSX_PGXP_CPU_MODE", "0", 1);
  psx_pgxp_session_reset();
  pgxp_mod_request(1, 1, 0);
  psx_pgxp_session_request_corrections(1, 0);
  PgxpSessionConfig c{};
  c.geometry_correction = 1;
  c.mod_only = 1;
  c.texture_explicit = 1;
  PgxpSessionDecision d{};
  psx_pgxp_session_arm(&c, &d);
  const PgxpSessionDecision want{1, 0, 0, -1, -1, 0, -1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0};
  EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0);
}

TEST_F(PgxpSession, ModRequestKeepsItsOptionsOnlyWhenOn) {
  pgxp_mod_request(0, 1, 1);
  int cpu = -1, culling = -1;
  EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 0);
  EXPECT_EQ(cpu, 0);
  EXPECT_EQ(culling, 0);
  pgxp_mod_request(5, 7, 0);
  EXPECT_EQ(pgxp_mod_request_take(&cpu, &culling), 1);
  EXPECT_EQ(cpu, 1);
  EXPECT_EQ(culling, 0);
  EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 0);
}

// --- Scopes and checkpoints ---------------------------------------------------------------

TEST_F(Pgxp, SuppressionDefersTheInvalidationToTheLastEnd) {
  enable();
  const uint32_t gen = pgxp_test_generation();
  pgxp_suppress_begin();
  pgxp_suppress_begin();
  EXPECT_EQ(pgxp_test_active(), 0);
  pgxp_set_enabled(0);
  pgxp_set_enabled(1);
  EXPECT_EQ(pgxp_test_generation(), gen);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), gen);
  EXPECT_EQ(pgxp_test_suppress_depth(), 1);
  EXPECT_EQ(pgxp_test_active(), 0);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_generation(), gen + 1);
  EXPECT_EQ(pgxp_test_active(), 1);
  pgxp_suppress_end();
  EXPECT_EQ(pgxp_test_suppress_depth(), 0) << "an extra end does nothing";
}

TEST_F(Pgxp, ProjectionTrackingChangeInvalidates) {
  enable();
  const uint32_t gen = pgxp_test_generation();
  pgxp_set_projection_tracking(5);
  EXPECT_EQ(pgxp_projection_tracking(), 1);
  pgxp_set_projection_tracking(1);
  EXPECT_EQ(pgxp_test_generation(), gen + 1) << "only a change invalidates";
}

TEST_F(Pgxp, ProjectiveScopeOnAnOpenScopeChangesNothing) {
  PgxpProjectiveScope scope{};
  EXPECT_EQ(pgxp_projective_scope_begin(nullptr), 0);
  ASSERT_EQ(pgxp_projective_scope_begin(&scope), 1);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  pgxp_set_cpu_mode(0);
  const PgxpProjectiveScope before = scope;
  const uint32_t gen = pgxp_test_generation();
  EXPECT_EQ(pgxp_projective_scope_begin(&scope), 0);
  EXPECT_EQ(std::memcmp(&before, &scope, sizeof scope), 0);
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  EXPECT_EQ(pgxp_test_generation(), gen);
  pgxp_projective_scope_end(&scope);
  EXPECT_EQ(pgxp_enabled(), 0);
  EXPECT_EQ(scope.open, 0);
}

// Stores of one register into n consecutive words of RAM.
void tracked_stores(uint32_t base, uint32_t n, uint32_t raw) {
  for (uint32_t i = 0; i < n; ++i) psx_pgxp_store(nullptr, itype(0x2B, 0, 9, 0), base + 4 * i, raw);
}

TEST_F(Pgxp, RollbackRestoresEveryShadow) {
  enable(1);
  gpr(9) = value(kOne / 2, 2 * kOne, 0x13, 0x00020000u);
  tracked_stores(0x80010000u, 16, 0x00020000u);
  tracked_stores(0x1F800000u, 8, 0x00020000u);
  pgxp_test_set_scalar(1, 9, 0.5, 0x00020000u);
  const uint64_t before = pgxp_test_shadow_hash();
  const uint32_t gen = pgxp_test_generation();

  pgxp_checkpoint_begin();
  pgxp_checkpoint_begin();  // nested: only the outermost counts
  gpr(9) = value(3 * kOne, 4 * kOne, 0x03, 0x00040003u);
  tracked_stores(0x80010000u, 32, 0x00040003u);
  tracked_stores(0x1F800010u, 8, 0x00040003u);
  psx_pgxp_muldiv(nullptr, rtype(0x18, 9, 9, 0), 0, 9, 3, 3);
  pgxp_invalidate_all();
  EXPECT_NE(pgxp_test_shadow_hash(), before);
  pgxp_checkpoint_rollback();
  EXPECT_NE(pgxp_test_shadow_hash(), before) << "the inner rollback leaves the work";
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_shadow_hash(), before);
  EXPECT_EQ(pgxp_test_generation(), gen);
  EXPECT_EQ(pgxp_test_active(), 1);
}

TEST_F(Pgxp, JournalGrowsByDoublingAndStillRestores) {
  enable();
  gpr(9) = value(kOne, kOne, 3, 0x00010001u);
  const uint64_t before = pgxp_test_shadow_hash();
  pgxp_checkpoint_begin();
  tracked_stores(0x80000000u, 65536, 0x00010001u);
  EXPECT_EQ(pgxp_test_journal_capacity(), 131072u);
  pgxp_checkpoint_rollback();
  EXPECT_EQ(pgxp_test_shadow_hash(), before);
}

TEST_F(Pgxp, JournalFailureMakesTheRollbackAFullInvalidation) {
  struct Case {
    const char* name;
    uint32_t fail;
    uint32_t stores;
  } cases[] = {{"bitmap missing", 2, 1}, {"journal cannot grow", 4, 70000}};
  for (const Case& c : cases) {
    pgxp_test_reset();
    enable();
    gpr(9) = value(kOne, kOne, 3, 0x00010001u);
    tracked_stores(0x80100000u, 1, 0x00010001u);
    pgxp_test_fail_allocations(c.fail);
    const uint32_t gen = pgxp_test_generation();
    pgxp_checkpoint_begin();
    tracked_stores(0x80000000u, c.stores, 0x00010001u);
    pgxp_checkpoint_rollback();
    pgxp_test_fail_allocations(0);
    EXPECT_EQ(pgxp_test_generation(), gen + 1) << c.name;
    int live = 1;
    pgxp_debug_shadow(0, 0x80100000u, &live, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(live, 0) << c.name;
  }
}

// --- CPU tracking -------------------------------------------------------------------------

enum Hook { kLoad, kStore, kAlu, kMulDiv, kCop2 };

struct CpuCase {
  const char* name;
  int cpu_mode;
  std::vector<std::pair<int, PGXPValue>> regs;  // general registers to seed
  PGXPValue word;                               // shadow of 0x80004000 (generation 0: none)
  Hook hook;
  uint32_t insn, v1, v2, v3, v4;  // the hook's operands after the instruction
  int check_reg;                  // -1: check the word at 0x80004000
  uint16_t flags;
  int32_t x, y;
};

void run_hook(Hook h, uint32_t insn, uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4) {
  switch (h) {
  case kLoad: psx_pgxp_load(nullptr, insn, v1, v2); break;
  case kStore: psx_pgxp_store(nullptr, insn, v1, v2); break;
  case kAlu: psx_pgxp_alu(nullptr, insn, v1, v2, v3); break;
  case kMulDiv: psx_pgxp_muldiv(nullptr, insn, v1, v2, v3, v4); break;
  case kCop2: psx_pgxp_cop2(nullptr, insn, v1, v2); break;
  }
}

TEST_F(Pgxp, CpuTrackingTable) {
  enable();
  const uint32_t kWord = 0x80004000u;
  const PGXPValue sxy = value(100 * kOne + kOne / 2, 50 * kOne + kOne / 4, 0x33, 0x00320064u);
  const PGXPValue none{};
  const CpuCase cases[] = {
      {"LW copies the word's shadow", 0, {}, sxy, kLoad, itype(0x23, 0, 8, 0), kWord, 0x00320064u, 0, 0, 8, 0x33,
       sxy.x, sxy.y},
      {"LW of an untracked word is integer-only", 0, {}, none, kLoad, itype(0x23, 0, 8, 0), kWord, 5, 0, 0, 8, 0, 0, 0},
      {"LH of the high half", 0, {}, sxy, kLoad, itype(0x21, 0, 8, 0), kWord + 2, 50, 0, 0, 8, 0x13, sxy.y, 0},
      {"LH of the low half", 0, {}, sxy, kLoad, itype(0x21, 0, 8, 0), kWord, 100, 0, 0, 8, 0x13, sxy.x, 0},
      {"LH of a changed half", 0, {}, sxy, kLoad, itype(0x21, 0, 8, 0), kWord, 101, 0, 0, 8, 0x02, 0, 0},
      {"LB is integer-only", 0, {}, sxy, kLoad, itype(0x20, 0, 8, 0), kWord, 100, 0, 0, 8, 0, 0, 0},
      {"ADDIU +8 in the CPU mode", 1, {{8, sxy}}, none, kAlu, itype(9, 8, 8, 8), 0x0032006Cu, 0x00320064u, 0, 0, 8,
       0x33, sxy.x + 8 * kOne, sxy.y},
      {"ADDIU +8 without the CPU mode", 0, {{8, sxy}}, none, kAlu, itype(9, 8, 8, 8), 0x0032006Cu, 0x00320064u, 0, 0,
       8, 0, 0, 0},
      {"ADDIU carrying out of the low half", 1, {{8, value(-kOne, 0, 3, 0xFFFFu)}}, none, kAlu,
       itype(9, 8, 8, 1), 0x10000u, 0xFFFFu, 0, 0, 8, 0, 0, 0},
      {"ADDU rs=0 moves rt", 0, {{9, sxy}}, none, kAlu, rtype(0x21, 0, 9, 8), 0x00320064u, 0, 0x00320064u, 0, 8, 0x33,
       sxy.x, sxy.y},
      {"ADDU of two shadows", 1, {{8, sxy}, {9, value(kOne / 4, 0, 0x13, 1)}}, none, kAlu, rtype(0x21, 8, 9, 10),
       0x00320065u, 0x00320064u, 1, 0, 10, 0x33, sxy.x + kOne / 4, sxy.y},
      {"SUBU of two shadows", 1, {{8, sxy}, {9, value(kOne + kOne / 4, 0, 0x13, 1)}}, none, kAlu,
       rtype(0x23, 8, 9, 10), 0x00320063u, 0x00320064u, 1, 0, 10, 0x33, sxy.x - kOne - kOne / 4, sxy.y},
      {"OR with 0x08000000 keeps both halves", 0, {{8, sxy}, {9, value(0, 0, 0, 0x08000000u)}}, none, kAlu,
       rtype(0x25, 8, 9, 10), 0x08320064u, 0x00320064u, 0x08000000u, 0, 10, 0x33, sxy.x, sxy.y + 0x800 * kOne},
      {"ORI 0x400 loses x", 0, {{8, sxy}}, none, kAlu, itype(0xD, 8, 10, 0x400), 0x00320464u, 0x00320064u, 0, 0, 10,
       0x22, 0, sxy.y},
      {"ORI into an empty low half makes x", 0, {{8, value(0, 7 * kOne, 2, 0x00070000u)}}, none, kAlu,
       itype(0xD, 8, 10, 0x30), 0x00070030u, 0x00070000u, 0, 0, 10, 0x03, 0x30 * kOne, 7 * kOne},
      {"ANDI 0xFFFF keeps x, clears y", 0, {{8, sxy}}, none, kAlu, itype(0xC, 8, 10, 0xFFFF), 0x64u, 0x00320064u, 0,
       0, 10, 0x13, sxy.x, 0},
      {"LUI", 0, {}, none, kAlu, itype(0xF, 0, 10, 0x1234), 0x12340000u, 0, 0, 0, 10, 0x03, 0, 0x12340000},
      {"SLL by 16 moves x to y", 1, {{8, sxy}}, none, kAlu, rtype(0, 0, 8, 10, 16), 0x00640000u, 0x00320064u, 16, 0,
       10, 0x23, 0, sxy.x},
      {"SRA by 16 moves y to x", 1, {{8, sxy}}, none, kAlu, rtype(3, 0, 8, 10, 16), 0x32u, 0x00320064u, 16, 0, 10,
       0x13, sxy.y, 0},
      {"SLT is integer-only", 1, {{8, sxy}}, none, kAlu, rtype(0x2A, 8, 9, 10), 1, 0x00320064u, 0x10000000u, 0, 10,
       0, 0, 0},
      {"MTC2 then MFC2 carries the shadow", 0, {{8, sxy}}, none, kCop2, 0x12u << 26 | 4u << 21 | 8u << 16 | 14u << 11,
       0x00320064u, 0, 0, 0, -2, 0x33, sxy.x, sxy.y},
      {"SW stores the register's shadow", 0, {{9, sxy}}, none, kStore, itype(0x2B, 0, 9, 0), kWord, 0x00320064u, 0, 0,
       -1, 0x33, sxy.x, sxy.y},
      {"SH with a matching low half stores x", 0, {{9, sxy}}, none, kStore, itype(0x29, 0, 9, 0), kWord + 2, 100, 0,
       0, -1, 0x22, 0, sxy.x},
      {"SH of a half the register's raw does not hold", 0, {{9, sxy}}, none, kStore, itype(0x29, 0, 9, 0), kWord + 2,
       101, 0, 0, -1, 0, 0, 0},
      {"SB drops the half it lands in", 0, {}, sxy, kStore, itype(0x28, 0, 9, 0), kWord + 1, 0xAB, 0, 0, -1, 0x22, 0,
       sxy.y},
      {"SWL of part of a word drops it", 0, {}, sxy, kStore, itype(0x2A, 0, 9, 0), kWord + 1, 0, 0, 0, -1, 0xFFFF, 0,
       0},
  };
  for (const CpuCase& c : cases) {
    pgxp_test_reset();
    enable(c.cpu_mode);
    for (const auto& r : c.regs) {
      gpr(r.first) = r.second;
      gpr(r.first).generation = pgxp_test_generation();
    }
    PGXPValue w = c.word;
    w.generation = c.word.flags || c.word.raw ? pgxp_test_generation() : 0;
    *pgxp_test_word(kWord) = w;
    run_hook(c.hook, c.insn, c.v1, c.v2, c.v3, c.v4);
    if (c.check_reg == -2) psx_pgxp_cop2(nullptr, 0x12u << 26 | 0u << 21 | 11u << 16 | 14u << 11, 0x00320064u, 0);
    const PGXPValue& got = c.check_reg >= 0 ? gpr(c.check_reg) : c.check_reg == -2 ? gpr(11) : *pgxp_test_word(kWord);
    if (c.flags == 0xFFFF) {
      EXPECT_NE(got.generation, pgxp_test_generation()) << c.name;
      continue;
    }
    EXPECT_EQ(got.generation, pgxp_test_generation()) << c.name;
    EXPECT_EQ(got.flags, c.flags) << c.name;
    if (c.flags & 1) {
      EXPECT_EQ(got.x, c.x) << c.name;
    }
    if (c.flags & 2) {
      EXPECT_EQ(got.y, c.y) << c.name;
    }
  }
}

TEST_F(Pgxp, CpuModeScalars) {
  struct Case {
    const char* name;
    double scalar;  // of register 8, raw = a
    uint32_t insn, hi, lo, a, b;
    bool want;
    double lo_scalar;
  } cases[] = {
      {"MULT 1.5 x 4 with LO 4", 1.5, rtype(0x18, 8, 9, 0), 0, 4, 1, 4, true, 6.0},
      {"MULT whose product is not LO", 1.5, rtype(0x18, 8, 9, 0), 1, 0, 0x10000u, 0x10000u, false, 0},
      {"DIV 7.5 / 2", 7.5, rtype(0x1A, 8, 9, 0), 1, 3, 7, 2, true, 3.75},
      {"DIV by 0", 7.5, rtype(0x1A, 8, 9, 0), 7, 0xFFFFFFFFu, 7, 0, false, 0},
      {"MULTU of a negative operand", -1.5, rtype(0x19, 8, 9, 0), 0, 0, 0xFFFFFFFFu, 2, false, 0},
  };
  for (const Case& c : cases) {
    pgxp_test_reset();
    enable(1);
    pgxp_test_set_scalar(1, 8, c.scalar, c.a);
    run_hook(kMulDiv, c.insn, c.hi, c.lo, c.a, c.b);
    double got = 0;
    EXPECT_EQ(pgxp_test_scalar(1, 33, &got, nullptr), c.want ? 1 : 0) << c.name;
    if (c.want) {
      EXPECT_DOUBLE_EQ(got, c.lo_scalar) << c.name;
    }
    EXPECT_EQ(pgxp_test_scalar(1, 32, nullptr, nullptr), 0) << c.name << ": HI never has one";
  }

  // A scalar stored by SW becomes the word's precise x; SH of a half does likewise.
  pgxp_test_reset();
  enable(1);
  pgxp_test_set_scalar(1, 9, 12.25, 12);
  psx_pgxp_store(nullptr, itype(0x2B, 0, 9, 0), 0x80000200u, 12);
  PGXPValue* w = pgxp_test_word(0x80000200u);
  EXPECT_EQ(w->flags, 0x03);
  EXPECT_EQ(w->x, 12 * kOne + kOne / 4);
  psx_pgxp_store(nullptr, itype(0x29, 0, 9, 0), 0x80000202u, 12);
  EXPECT_EQ(w->flags, 0x03);
  EXPECT_EQ(w->y, 12 * kOne + kOne / 4);
  // ADDIU of a scalar register carries the scalar.
  psx_pgxp_alu(nullptr, itype(9, 9, 10, 3), 15, 12, 0);
  double s = 0;
  ASSERT_EQ(pgxp_test_scalar(1, 10, &s, nullptr), 1);
  EXPECT_DOUBLE_EQ(s, 15.25);
}

TEST_F(Pgxp, HooksDoNothingWhileSuppressed) {
  enable();
  gpr(9) = value(kOne, kOne, 3, 0x00010001u);
  pgxp_suppress_begin();
  psx_pgxp_store(nullptr, itype(0x2B, 0, 9, 0), 0x80000300u, 0x00010001u);
  pgxp_suppress_end();
  EXPECT_NE(pgxp_test_word(0x80000300u)->generation, pgxp_test_generation());
}

// --- Statistics and rings -----------------------------------------------------------------

TEST_F(Pgxp, StatsCountInTheirOrder) {
  pgxp_note_rect_bypass(1);
  pgxp_note_rect_bypass(0);
  pgxp_note_rect_bypass(0);
  pgxp_note_nclip(1, 0);
  pgxp_note_nclip(1, 1);
  pgxp_note_triangle(3);
  pgxp_note_triangle(0);
  pgxp_note_triangle(0);
  pgxp_note_triangle(0);
  pgxp_note_triangle(2);
  PgxpStats s{};
  pgxp_get_stats(&s);
  uint64_t c[27];
  std::memcpy(c, &s, sizeof c);
  const uint64_t want[27] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 3, 1, 2, 0, 2, 1, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 27; ++i) EXPECT_EQ(c[i], want[i]) << "counter " << i;
}

TEST_F(Pgxp, StoreRingExistsOnceTrackingWasEnabled) {
  const PgxpStoreRecord* ring = reinterpret_cast<const PgxpStoreRecord*>(1);
  uint32_t capacity = 7;
  EXPECT_EQ(pgxp_store_ring(&ring, &capacity), 0u);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(capacity, 0u);
  enable();
  const uint64_t frame = 0x100000042ull;
  const uint32_t pc = 0x80012340u;
  pgxp_set_trace_sources(&frame, &pc);
  PGXPValue sxy = value(kOne, 2 * kOne, 3, 0x00020001u);
  gpr(9) = sxy;
  pgxp_test_register(2, 14)[0] = sxy;
  psx_pgxp_store(nullptr, itype(0x2B, 0, 9, 0), 0x80000010u, 0x00020001u);
  psx_pgxp_store(nullptr, itype(0x29, 0, 9, 0), 0x80000014u, 0x00020001u);
  psx_pgxp_store(nullptr, itype(0x28, 0, 9, 0), 0x80000018u, 1);
  psx_pgxp_cop2(nullptr, itype(0x3A, 0, 14, 0), 0x00020001u, 0x8000001Cu);
  ASSERT_EQ(pgxp_store_ring(&ring, &capacity), 3u) << "SB writes no record";
  EXPECT_EQ(capacity, 262144u);
  const uint8_t kinds[3] = {0x2B, 0x29, 0x3A};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ring[i].sequence, uint64_t(i));
    EXPECT_EQ(ring[i].kind, kinds[i]);
    EXPECT_EQ(ring[i].first_source, 0x42u);
    EXPECT_EQ(ring[i].second_source, pc);
    EXPECT_EQ(ring[i].source_live, 1);
  }
  EXPECT_EQ(ring[2].address, 0x8000001Cu);
  EXPECT_EQ(ring[2].reg, 14);
  EXPECT_EQ(ring[0].destination_flags, 3);
  pgxp_set_trace_sources(nullptr, nullptr);
}

TEST_F(Pgxp, TriangleRingStampsSequenceAndPass) {
  PgxpTriangleDetail d{};
  d.opcode = 0x24;
  d.sequence = 99;
  pgxp_note_triangle_detail(&d);
  pgxp_checkpoint_begin();
  pgxp_note_triangle_detail(&d);
  pgxp_checkpoint_rollback();
  const PgxpTriangleDetail* ring = nullptr;
  uint32_t capacity = 0;
  ASSERT_EQ(pgxp_tri_ring(&ring, &capacity), 2u);
  EXPECT_EQ(capacity, 65536u);
  EXPECT_EQ(ring[0].sequence, 0u);
  EXPECT_EQ(ring[0].pass, 0);
  EXPECT_EQ(ring[1].sequence, 1u);
  EXPECT_EQ(ring[1].pass, 1);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&ring[1])[17], 1) << "pass byte at offset 17";
}

}  // namespace
