// End to end: a guest program's screen-X cull test, named as a widescreen
// site, keeps under the interpreter at a 53-pixel margin the objects the
// console culls just off the screen edges, and culls them with widescreen off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "exec/interpreter.h"
#include "exec/ws_sites.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_ws.h"
#include "gpu/gpu_ws_policy.h"
#include "gpu/ws_title_config.h"
#include "gpu_test_util.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

// Ends the interpreting module's dispatch at the program's closing BREAK.
int stop_at_break(CPUState* cpu, uint32_t pc, int reason) {
  if (reason != PSX_INTERP_WATCH_BREAK || psx_read_word(pc) != 0x03FF000Du) return 0;
  cpu->pc = 0;
  return 1;
}

class WsCullGuest : public GpuTest {
 protected:
  void TearDown() override {
    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    g_ws = WsPolicyState{};
    GpuTest::TearDown();
  }

  // Runs the program, stepped or (in_module) as one dispatch of the
  // interpreting module, which makes no settling call of its own, as
  // kx-exe-run runs code; returns its mask of kept objects and the site
  // address.
  std::pair<uint32_t, uint32_t> run(int mode, bool in_module = false) {
    static const std::vector<uint8_t> bios_bytes = kx_synthetic_bios(5);
    static const std::string bios = kx_write_temp_image(bios_bytes, "kx-ws-cull-bios");
    psx_bios_registry_reset_for_tests();
    psx_bios_catchall_reset_for_tests();
    psx_bios_catchall_set_enabled(1);
    psx_mod_set_main_ram_8mb(0);
    EXPECT_EQ(memory_init(bios.c_str()), 0);
    psx_cycles_reset_for_boot();
    interrupts_init();
    psx_exceptions_reset();
    psx_icache_reset();
    EXPECT_TRUE(psx_bios_interp_set_image(bios_bytes.data(), bios_bytes.size()));
    start(recording_backend());
    // A 320-pixel display; the game counts as widenable gameplay.
    g_gpu.hres1 = 1;
    g_gpu.display_disabled = 0;
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, mode);
    CPUState cpu = kx_guest_cpu();
    uint32_t entry = 0;
    std::string error;
    EXPECT_TRUE(kx_guest_load_exe(KX_GUEST_DIR "/ws_cull.exe", cpu, entry, error)) << error;
    EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    if (in_module) {
      psx_interp_set_watch(stop_at_break);
      psx_interp_set_watch_blocks(0);
      cpu.gpr[31] = 0xFFFFFFF0u;  // no return address the program reaches
      psx_dispatch_call(&cpu, entry, 0xFFFFFFF0u);
      psx_interp_set_watch(nullptr);
      psx_interp_set_watch_blocks(1);
      EXPECT_EQ(cpu.pc, 0u) << "the program did not reach its end";
    } else {
      interp_refresh_extras();  // as the dispatcher does on entry
      const KxGuestRun r = kx_guest_run_to_exit(cpu, entry, 2000000);
      EXPECT_EQ(r.unsupported, "");
      EXPECT_TRUE(r.finished) << "the program did not finish";
    }
    return {cpu.gpr[2], psx_read_word(0x1F800000u)};
  }
};

TEST_F(WsCullGuest, ConfiguredSiteKeepsWhatTheWidePictureShows) {
  // Objects at X -30, 10, 300, 350 and -100.
  const auto [console, site] = run(0);
  EXPECT_EQ(console, 0x6u) << "the console keeps 10 and 300";
  ASSERT_NE(site, 0u);
  gpu_ws_set_cull_screen_x_sites(&site, 1);

  // The module's rows come first: the site was named after the interpreter
  // last settled what it sees at each instruction (the console's run above).
  struct Case {
    const char* name;
    int mode;
    bool in_module;
    uint32_t kept;
  };
  const Case cases[] = {
      {"widened 16:9, in the module", 1, true, 0xF},
      {"widescreen off, in the module", 0, true, 0x6},
      {"widescreen off", 0, false, 0x6},
      {"native-wide 16:9, margin 53: -30 and 350 too", 2, false, 0xF},
      {"widened 16:9", 1, false, 0xF},
  };
  for (const Case& c : cases) {
    const uint32_t kept = run(c.mode, c.in_module).first;
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  EXPECT_EQ(psx_ws_x_margin(), 53);
}

}  // namespace
