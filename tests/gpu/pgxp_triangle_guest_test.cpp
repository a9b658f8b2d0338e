// End to end: a guest program projects a triangle with RTPT, stores the
// screen words into a packet with SWC2 and sends it by DMA; with geometry
// correction on, the renderer receives the projected sub-pixel positions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "exec/pgxp.h"
#include "gpu/gte_enhance.h"
#include "gpu_test_util.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

class PgxpTriangleGuest : public GpuTest {
 protected:
  void TearDown() override {
    gte_geometry_correction_set(0);
    pgxp_test_reset();
    GpuTest::TearDown();
  }
};

TEST_F(PgxpTriangleGuest, RendererGetsThePreciseTriangle) {
  static const std::vector<uint8_t> bios_bytes = kx_synthetic_bios(5);
  static const std::string bios = kx_write_temp_image(bios_bytes, "kx-pgxp-triangle-bios");
  pgxp_test_reset();
  psx_bios_registry_reset_for_tests();
  psx_bios_catchall_reset_for_tests();
  psx_bios_catchall_set_enabled(1);
  psx_mod_set_main_ram_8mb(0);
  ASSERT_EQ(memory_init(bios.c_str()), 0);
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_exceptions_reset();
  psx_icache_reset();
  ASSERT_TRUE(psx_bios_interp_set_image(bios_bytes.data(), bios_bytes.size()));
  start(recording_backend());
  dma_set_device_ends(dma_default_device_ends());
  dma_init();
  CPUState cpu = kx_guest_cpu();
  uint32_t entry = 0;
  std::string error;
  ASSERT_TRUE(kx_guest_load_exe(KX_GUEST_DIR "/pgxp_triangle.exe", cpu, entry, error)) << error;
  ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
  gte_geometry_correction_set(1);
  ASSERT_EQ(pgxp_active(), 1) << "geometry correction turns tracking on";
  recording_log().clear();
  const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 2000000);
  ASSERT_EQ(run.unsupported, "");
  ASSERT_TRUE(run.finished) << "the program did not finish";

  // The screen words the GTE produced, and their precise positions from the shadows.
  std::string precise;
  for (const std::string& line : recording_log())
    if (line.rfind("set_precise_triangle", 0) == 0) precise = line;
  ASSERT_NE(precise, "") << recording_log_text();
  int on = 0;
  int32_t v[6] = {};
  ASSERT_EQ(std::sscanf(precise.c_str(), "set_precise_triangle %d %d %d %d %d %d %d", &on, &v[0], &v[1], &v[2],
                        &v[3], &v[4], &v[5]),
            7);
  EXPECT_EQ(on, 1);
  // (160 + 200 * 101 / 1000, 120 + 200 * 52 / 1000) and the other two.
  const double expected[6] = {180.2, 130.4, 140.2, 130.2, 162.2, 90.4};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(v[i] / 65536.0, expected[i], 0.01);
    EXPECT_NE(v[i] & 0xFFFF, 0) << "a sub-pixel position";
  }
  PgxpStats s{};
  pgxp_get_stats(&s);
  EXPECT_EQ(s.dataflow_hit, 3u);
}

}  // namespace
