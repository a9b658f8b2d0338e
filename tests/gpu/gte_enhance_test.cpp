// The GTE's enhancement state: projection settings, the render pose, the
// projection-scale file, the geometry-correction table with its scopes and
// checkpoints, foreground sources, the post-effect record and the
// ordering-table hints.
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_ot_hints.h"
#include "exec/pgxp.h"
#include "gpu/gte_enhance.h"
#include "gpu/ws_title_config.h"
#include "net/netplay_services.h"
#include "gte_test_util.h"

namespace {

using gte_test::kOne;

uint32_t word(int sx, int sy) { return gte_test::pair(sx, sy); }

TEST(GteSettings, PairsAndSites) {
  struct Pair {
    int32_t a, b;
    uint32_t mul, div;
  };
  for (const Pair& p : {Pair{16, 9, 3, 4}, Pair{4, 3, 1, 1}, Pair{0, 9, 1, 1}}) {
    gte_set_display_aspect(p.a, p.b);
    uint32_t m = 0, d = 0;
    gte_display_aspect_pair(&m, &d);
    EXPECT_EQ(m, p.mul) << p.a << ":" << p.b;
    EXPECT_EQ(d, p.div) << p.a << ":" << p.b;
  }
  gte_set_display_aspect(4, 3);
  for (const Pair& p : {Pair{16, 9, 48, 36}, Pair{4, 3, 1, 1}, Pair{-16, 9, 1, 1}}) {
    gte_ws_set_dome_expand(1, p.a, p.b);
    uint32_t m = 0, d = 0;
    EXPECT_EQ(gte_ws_dome_expand_pair(&m, &d), 1);
    EXPECT_EQ(m, p.mul) << p.a << ":" << p.b;
    EXPECT_EQ(d, p.div) << p.a << ":" << p.b;
  }
  gte_ws_set_dome_expand(0, 1, 1);

  uint32_t sites[40];
  for (uint32_t i = 0; i < 40; ++i) sites[i] = 0x80012345u + 4 * i;
  gte_ws_configure_dome_sites(sites, 40);
  uint32_t kept[40];
  ASSERT_EQ(gte_ws_dome_sites(kept, 40), 32);
  EXPECT_EQ(kept[0], 0x00012345u);
  EXPECT_EQ(gte_ws_dome_site_listed(0xA0012345u + 4 * 31), 1);
  EXPECT_EQ(gte_ws_dome_site_listed(0x80012345u + 4 * 32), 0);
  gte_ws_configure_dome_sites(sites, -3);
  EXPECT_EQ(gte_ws_dome_sites(kept, 40), 0);
}

TEST(GteSettings, SzStatsCopyThenReset) {
  uint32_t mn = 1, mx = 1, tests = 1, far = 1;
  gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
  gte_ws_get_sz_stats(&mn, &mx, &tests, &far);
  EXPECT_EQ(mn, 0u) << "no test made";
  gte_ws_note_far_test(500, 0);
  gte_ws_note_far_test(1200, 1);
  gte_ws_get_sz_stats(&mn, &mx, &tests, &far);
  EXPECT_EQ(mn, 500u);
  EXPECT_EQ(mx, 1200u);
  EXPECT_EQ(tests, 2u);
  EXPECT_EQ(far, 1u);
  gte_ws_get_sz_stats(&mn, &mx, &tests, &far);
  EXPECT_EQ(tests, 0u);
  EXPECT_EQ(mx, 0u);
}

TEST(GteSettings, RenderPose) {
  static_assert(sizeof(GteRenderPose) == 176);
  GteRenderPose p{};
  p.rotation[0] = p.rotation[4] = p.rotation[8] = 4096;
  p.view_x = 7;
  gte_render_pose_set(&p);
  EXPECT_EQ(gte_render_pose_active(), 0) << "not enabled";
  p.enabled = 1;
  gte_render_pose_set(&p);
  EXPECT_EQ(gte_render_pose_active(), 0) << "identity rotation";
  p.rotation[1] = 1;
  gte_render_pose_set(&p);
  EXPECT_EQ(gte_render_pose_active(), 1);
  GteRenderView v{};
  gte_render_view_get(&v);
  EXPECT_EQ(v.x, 7);

  const GteRenderView moved{1, 2, 3};
  gte_render_view_set(&moved);
  gte_render_view_get(&v);
  GteRenderPose back{};
  gte_render_pose_get(&back);
  EXPECT_EQ(v.z, 3);
  EXPECT_EQ(back.view_x, 1);
  EXPECT_EQ(back.view_z, 3);
  EXPECT_EQ(back.rotation[1], 1);
  GteRenderPose identity{};
  identity.rotation[0] = identity.rotation[4] = identity.rotation[8] = 4096;
  gte_render_pose_set(&identity);
}

// --- Projection scale file ------------------------------------------------------------

struct ScaleCase {
  const char* name;
  const char* text;  // null: no file
  double expected;
  const char* message;  // the reason in parentheses, or null for silence
};

TEST(GteProjectionScale, FromTheTitleFile) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kx-gte-fov";
  std::filesystem::create_directories(dir);
  const ScaleCase cases[] = {
      {"integer 0", "[video]\nfov_scale = 0\n", 1.0, "must be > 0 and <= 8"},
      {"integer 2", "[video]\nfov_scale = 2\n", 2.0, nullptr},
      {"float", "[video]\nfov_scale = 1.25\n", 1.25, nullptr},
      {"above 8", "[video]\nfov_scale = 8.5\n", 1.0, "must be > 0 and <= 8"},
      {"missing key", "[video]\nwidth = 3\n", 1.0, nullptr},
      {"no video", "title = \"x\"\n", 1.0, nullptr},
      {"video not a table", "video = 3\n", 1.0, "video is not a table"},
      {"string", "[video]\nfov_scale = \"wide\"\n", 1.0, "must be a number"},
      {"malformed", "[video\n", 1.0, "is not valid TOML"},
      {"unreadable", nullptr, 1.0, "fov_scale ignored ("},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "game.toml";
    std::filesystem::remove(path);
    if (c.text) std::ofstream(path) << c.text;
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_projection_scale_load_config(path.c_str()), c.expected);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.message) {
      EXPECT_EQ(err.rfind("kestrix: [video] fov_scale ignored (", 0), 0u) << err;
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_NE(err.find("); using 1.0 (faithful)\n"), std::string::npos) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(GteProjectionScale, NetplayKeepsTheConsolesH) {
  gte_set_fov_scale(1000, 2000);
  EXPECT_EQ(gte_effective_h(200), 100u);
  netplay_test_set_active(1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gte_effective_h(200), 200u);
  EXPECT_EQ(gte_effective_h(300), 300u);
  const std::string err = testing::internal::GetCapturedStderr();
  netplay_test_set_active(0);
  gte_set_fov_scale(1, 1);
  // Printed once per run: an earlier test may already have printed it.
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;
  if (!err.empty()) { EXPECT_EQ(err, "kestrix: fov_scale ignored while netplay is active\n"); }
}

// --- Geometry correction and scopes ------------------------------------------------------

class GeometryCorrection : public ::testing::Test {
 protected:
  void SetUp() override {
    pgxp_test_reset();
    g_psx_ram_mask = 0x1FFFFF;
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);
  }
  void TearDown() override {
    while (gte_precision_speculative_active()) gte_precision_speculative_end();
    gte_geometry_correction_set(0);
    gte_fg_source_set(0);
    pgxp_test_reset();
  }
  static int found(int sx, int sy, int32_t* x = nullptr) {
    return gte_geometry_correction_lookup(word(sx, sy), x, nullptr);
  }
};

TEST_F(GeometryCorrection, StaleAndConflictingEntriesAnswerNothing) {
  gte_geometry_correction_note(10 * kOne + 5, 20 * kOne, 10, 20);
  int32_t x = 0;
  EXPECT_EQ(found(10, 20, &x), 1);
  EXPECT_EQ(x, 10 * kOne + 5);
  gte_geometry_correction_note(11 * kOne, 11 * kOne, 11, 11);
  gte_geometry_correction_note(11 * kOne + 9, 11 * kOne, 11, 11);
  EXPECT_EQ(found(11, 11), 0) << "two positions in one generation";
  gte_precision_timeline_invalidate();
  EXPECT_EQ(found(10, 20), 0);
  EXPECT_EQ(found(2000, 20), 0) << "outside the table";
  uint32_t lookups = 0, hits = 0, stale = 0, conflicts = 0;
  gte_geometry_correction_stats(&lookups, &hits, &stale, &conflicts);
  EXPECT_EQ(lookups, 3u);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(stale, 1u);
  EXPECT_EQ(conflicts, 1u);
}

TEST_F(GeometryCorrection, SpeculativeScopeDefersTheAdvance) {
  gte_geometry_correction_note(10 * kOne, 20 * kOne, 10, 20);
  const uint32_t g = gte_geometry_correction_generation();
  gte_precision_speculative_begin();
  gte_precision_speculative_begin();
  EXPECT_EQ(found(10, 20), 0) << "no lookups inside the scope";
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_geometry_correction_generation(), g);
  gte_precision_speculative_end();
  EXPECT_EQ(gte_geometry_correction_generation(), g) << "only the outermost end advances";
  gte_precision_speculative_end();
  EXPECT_EQ(gte_geometry_correction_generation(), g + 1);
  EXPECT_EQ(found(10, 20), 0);
  gte_precision_speculative_end();  // unbalanced end: nothing
  EXPECT_EQ(gte_geometry_correction_generation(), g + 1);
}

TEST_F(GeometryCorrection, RollbackRestoresTheTableAndGeneration) {
  gte_geometry_correction_note(10 * kOne + 1, 20 * kOne, 10, 20);
  const uint32_t g = gte_geometry_correction_generation();
  gte_precision_checkpoint_begin();
  gte_geometry_correction_note(10 * kOne + 1, 20 * kOne, 10, 20);
  gte_geometry_correction_note(10 * kOne + 2, 20 * kOne, 10, 20);  // conflict
  gte_geometry_correction_note(30 * kOne, 40 * kOne, 30, 40);
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(gte_geometry_correction_generation(), g);
  int32_t x = 0;
  EXPECT_EQ(found(10, 20, &x), 1);
  EXPECT_EQ(x, 10 * kOne + 1);
  EXPECT_EQ(found(30, 40), 0);

  // A savestate load inside the checkpoint: the rollback advances once more.
  gte_precision_checkpoint_begin();
  gte_geometry_correction_note(30 * kOne, 40 * kOne, 30, 40);
  gte_precision_timeline_invalidate();
  EXPECT_EQ(gte_geometry_correction_generation(), g + 1);
  gte_precision_checkpoint_rollback();
  EXPECT_EQ(gte_geometry_correction_generation(), g + 2);
  EXPECT_EQ(found(10, 20), 0);
}

TEST_F(GeometryCorrection, ForegroundSourcesFillPrimarySecondaryThenConflict) {
  gte_fg_source_set(1);
  ASSERT_EQ(gte_fg_source_enabled(), 1);
  const int16_t rt[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
  const uint32_t w = word(50, 60);
  gte_fg_source_note(w, 0x80010000u, 100, 0, 500, rt, 0, 0, 0, 200);
  uint32_t out[2][6] = {};
  ASSERT_EQ(gte_fg_source_lookup(w, out), 1);
  EXPECT_EQ(out[0][1], 0x80010000u);
  EXPECT_EQ(out[0][2], 100u);
  EXPECT_EQ(out[0][4], 500u);
  EXPECT_EQ(out[0][5], 200u);
  gte_fg_source_note(w, 0x80020000u, -100, 0, 500, rt, 0, 0, 0, 200);
  EXPECT_EQ(gte_fg_source_lookup(w, out), 2);
  EXPECT_EQ(out[1][1], 0x80020000u);
  gte_fg_source_note(w, 0x80030000u, 0, 300, 500, rt, 0, 0, 0, 200);
  EXPECT_EQ(gte_fg_source_lookup(w, out), 0) << "conflict";
  ++s_frame_count;
  gte_fg_source_note(w, 0x80030000u, 0, 300, 500, rt, 0, 0, 0, 200);
  EXPECT_EQ(gte_fg_source_lookup(w, out), 1) << "a later frame starts the cell again";
  s_frame_count += 10;
  EXPECT_EQ(gte_fg_source_lookup(w, out), 0) << "too old";
  gte_fg_source_set(0);
  EXPECT_EQ(gte_fg_source_enabled(), 0);
}

// --- Post-effect record --------------------------------------------------------------

TEST(GtePostfx, ReaderSeesWholePublishesOnly) {
  GtePostfxProjection p{};
  gte_postfx_projection_enable(0);
  gte_postfx_projection_publish(1, 2, 3);
  EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "disabled";
  gte_postfx_projection_enable(1);
  std::thread before([&] { EXPECT_EQ(gte_postfx_projection_read(&p), 0) << "nothing published yet"; });
  before.join();
  gte_postfx_projection_publish(200, 160 * kOne, 120 * kOne);
  std::thread after([&] {
    ASSERT_EQ(gte_postfx_projection_read(&p), 1);
    EXPECT_EQ(p.h, 200u);
    EXPECT_EQ(p.ofx, 160 * kOne);
    EXPECT_EQ(p.ofy, 120 * kOne);
  });
  after.join();

  // H, OFX and OFY change together; a reader never sees a mix. The reader
  // starts on a record that already holds the checked relation.
  gte_postfx_projection_publish(1, 2, 3);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread reader([&] {
    GtePostfxProjection r{};
    while (!stop.load()) {
      if (!gte_postfx_projection_read(&r)) continue;
      seen.fetch_add(1);
      if (r.ofx != int32_t(r.h) * 2 || r.ofy != int32_t(r.h) * 3) torn.fetch_add(1);
    }
  });
  for (uint32_t i = 1; i <= 200000; ++i) gte_postfx_projection_publish(i, int32_t(i) * 2, int32_t(i) * 3);
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  gte_postfx_projection_enable(0);
}

// --- Ordering-table hints -------------------------------------------------------------

// The hints live for the whole process and a tagged table is kept once seen,
// so the checks run in a fresh copy of the program.
void check_ot_hints() {
  psx_nd_note_wood_batch_ot(0x800F7FFCu);
  EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F7FFCu);
  psx_nd_note_wood_batch_ot(0x800F8000u);
  psx_nd_note_wood_batch_ot(0x800F0002u);
  psx_nd_note_wood_batch_ot(0x000F1000u);
  EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F7FFCu) << "ignored addresses change nothing";

  psx_nd_note_wood_batch_ot_tagged(0x800F1000u, 0x5F584F42u);
  psx_nd_note_wood_batch_ot(0x800F2000u);
  EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F1000u) << "a tagged table outranks a later untagged one";
  psx_nd_note_wood_batch_ot_tagged(0x800F3000u, 0x574F4C47u);
  EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F3000u);
  psx_nd_note_wood_batch_ot_tagged(0x800F4000u, 0x45444F43u);
  EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F4000u);
  psx_nd_note_wood_batch_ot_tagged(0x800F5000u, 0x12345678u);
  EXPECT_EQ(psx_nd_wood_batch_ot(), 0x800F4000u) << "other tags only set the last table";

  psx_nd_note_sibling_ot_hint(0x800F0010u);
  psx_nd_note_sibling_ot_hint(0x800F0011u);
  EXPECT_EQ(psx_nd_sibling_ot_hint(), 0x800F0010u);
}

TEST(OrderingTableHints, AcceptedAddressesAndTagOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
  EXPECT_EXIT(
      {
        check_ot_hints();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

TEST(GteEnhanceDiagnostics, RingsAreEmptyAndDumpsWriteAnEmptyString) {
  EXPECT_EQ(gte_rtp_ring_total(), 0u);
  EXPECT_EQ(gte_latch_total(), 0u);
  EXPECT_EQ(gte_intpl_ring_total(), 0u);
  for (auto dump : {gte_rtp_ring_dump_json, gte_latch_dump_json, gte_intpl_ring_dump_json, gte_fstat_dump_json}) {
    char buf[4] = "xyz";
    EXPECT_EQ(dump(buf, 0), 0);
    EXPECT_STREQ(buf, "xyz");  // size 0: nothing written
    EXPECT_EQ(dump(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(dump(nullptr, 16), 0);
  }
}
