// Enhancement switches and diagnostics of the GPU: texture correction,
// projective scopes, texture banks, the shaded-quad capture and the
// widescreen census file.
#include <gtest/gtest.h>

#include "exec/pgxp.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "exec/abi/psx_mod_gpu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws.h"
#include "gpu_test_util.h"

namespace {

using GpuSwitches = GpuTest;

TEST_F(GpuSwitches, FlagsAndCountersReadBack) {
  gpu_texture_correction_set(5);
  EXPECT_EQ(gpu_texture_correction_enabled(), 1);
  gpu_texture_correction_set(0);
  EXPECT_EQ(gpu_texture_correction_enabled(), 0);

  g_gpu_nw_proj_corr_count = 9;
  psx_mod_set_native_wide_projection_correction(3);
  uint64_t count = 1;
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(&count), 1u);
  EXPECT_EQ(count, 0u);  // switching resets the counter
  psx_mod_set_native_wide_projection_correction(0);
  EXPECT_EQ(gpu_ws_native_wide_projection_correction(nullptr), 0u);

  g_gpu_tc_stats[0] = 1;
  g_gpu_tc_stats[4] = 5;
  uint64_t attempts = 0, no_depth = 0;
  gpu_texture_correction_stats(&attempts, nullptr, nullptr, nullptr, &no_depth);
  EXPECT_EQ(attempts, 1u);
  EXPECT_EQ(no_depth, 5u);
}

TEST_F(GpuSwitches, ProjectiveScopeOpensTrackingOrReportsTheFailure) {
  pgxp_test_reset();
  EXPECT_EQ(gpu_render_projective_begin(), 1);  // switch off: nothing to open
  psx_mod_set_render_projective(1);
  // Without a memory shadow tracking cannot start: the failure is passed on.
  pgxp_test_fail_allocations(1);
  EXPECT_NE(gpu_render_projective_begin(), 1);
  EXPECT_EQ(gpu_render_projective_enabled(), 0);
  pgxp_test_fail_allocations(0);
  EXPECT_EQ(gpu_render_projective_begin(), 1);
  EXPECT_EQ(pgxp_enabled(), 1);
  EXPECT_EQ(pgxp_cpu_mode(), 1);
  gpu_render_projective_end();
  EXPECT_EQ(pgxp_enabled(), 0) << "the scope switched tracking on, so its end switches it off";
  EXPECT_EQ(pgxp_cpu_mode(), 0);
  psx_mod_set_render_projective(0);
  pgxp_test_reset();
}

TEST_F(GpuSwitches, TextureBanksNeedOpenGl) {
  EXPECT_EQ(psx_mod_texture_banks_supported(), 0);
}

TEST_F(GpuSwitches, ShadedQuadCaptureDisarmsWhenRead) {
  gpu_arm_shaded_quad_capture();
  EXPECT_EQ(g_gpu_quad_capture_armed, 1u);
  g_gpu_quad_capture_count = 40;  // more than the buffer holds
  const uint32_t (*records)[12] = nullptr;
  EXPECT_EQ(gpu_get_shaded_quad_capture(&records), 32u);
  EXPECT_NE(records, nullptr);
  EXPECT_EQ(g_gpu_quad_capture_armed, 0u);
}

TEST_F(GpuSwitches, GetterIndexesOutOfRangeReturnZero) {
  EXPECT_EQ(gpu_get_opcode_count(256), 0u);
  EXPECT_EQ(gpu_gp0_command_word_count(0x1000), 0);
  EXPECT_EQ(gpu_get_a0_extra(1000, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gpu_get_a0_src(1000, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gpu_get_c0_frame(100000), 0u);
  EXPECT_EQ(gpu_gp0_ring_max_words(), 12u);
  EXPECT_EQ(gpu_gp0_ring_total(), 0u);
  uint32_t oldest = 7, newest = 7;
  gpu_gp0_ring_frame_span(&oldest, &newest);
  EXPECT_EQ(oldest, 0u);
  EXPECT_EQ(newest, 0u);
}

TEST(GpuCensus, DumpsTheRecordsOfAFrameRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: no ring exists until the census is switched on.
  EXPECT_EXIT(std::exit(gpu_ws_census_dump(0, 10, stdout) == 0 ? 0 : 3),
              ::testing::ExitedWithCode(0), "");

  gpu_ws_census_set(1);
  uint64_t seq = gpu_ws_census_seq();
  for (uint32_t f = 1; f <= 4; ++f) {
    GpuCensusRecord r{};
    r.frame = f;
    r.src_addr = 0x80010000u + f;
    r.cam_x = -3;
    r.x_max = 400;
    r.opcode = 0x2C;
    r.tagged = f & 1;
    gpu_ws_census_append(r);
  }
  gpu_ws_census_set(0);
  GpuCensusRecord ignored{};
  gpu_ws_census_append(ignored);  // census off: not recorded
  EXPECT_EQ(gpu_ws_census_seq(), seq + 4);

  std::string path = ::testing::TempDir() + "gpu_census.csv";
  FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(gpu_ws_census_dump(2, 3, out), 2);
  std::fclose(out);
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(),
            "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
            "2,0x80010002,-3,0,0,0,0,400,0,0x2C,0\n"
            "3,0x80010003,-3,0,0,0,0,400,0,0x2C,1\n");
  std::remove(path.c_str());
  EXPECT_EQ(gpu_ws_census_dump(0, 1, nullptr), -1);
}

}  // namespace
