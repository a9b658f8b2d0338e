// End to end: a guest program sends an ordering table by DMA whose last slot
// holds HUD rectangles. Widened to 16:9 with the auto-UI option, the HUD
// reaches the renderer unsquashed around its group anchors while the world
// primitives of earlier slots pass unchanged; without the option nothing
// is squashed.
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "exec/interpreter.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"
#include "ws_test_util.h"

using namespace wstest;

namespace {

class WsHudGuest : public WsTest {
 protected:
  void TearDown() override {
    dma_init();
    WsTest::TearDown();
  }

  std::string run(bool auto_ui) {
    static const std::vector<uint8_t> bios_bytes = kx_synthetic_bios(5);
    static const std::string bios = kx_write_temp_image(bios_bytes, "kx-ws-hud-bios");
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
    WsTest::SetUp();
    dma_init();
    gpu_ws_configure(16, 9, 0, 0, 1);
    gpu_ws_set_auto_ui_squash(auto_ui ? 1 : 0);
    CPUState cpu = kx_guest_cpu();
    uint32_t entry = 0;
    std::string error;
    EXPECT_TRUE(kx_guest_load_exe(KX_GUEST_DIR "/ws_hud.exe", cpu, entry, error)) << error;
    EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    interp_refresh_extras();
    recording_log().clear();
    const KxGuestRun r = kx_guest_run_to_exit(cpu, entry, 4000000);
    EXPECT_EQ(r.unsupported, "");
    EXPECT_TRUE(r.finished) << "the program did not finish";
    EXPECT_EQ(cpu.gpr[2], 0u) << "both transfers ended";
    return recording_log_text();
  }
};

TEST_F(WsHudGuest, HudOfTheLastSlotIsDrawnUnsquashedAroundItsAnchors) {
  struct Case {
    const char* name;
    bool auto_ui;
    std::vector<std::string> hud;
  };
  const Case cases[] = {
      {"auto-UI on",
       true,
       {"draw_flat_rect 297 200 12 16 ", "draw_flat_rect 154 200 12 16 ", "draw_flat_rect 15 200 12 16 "}},
      {"auto-UI off",
       false,
       {"draw_flat_rect 290 200 16 16 ", "draw_flat_rect 152 200 16 16 ", "draw_flat_rect 20 200 16 16 "}},
  };
  for (const Case& c : cases) {
    const std::string log = run(c.auto_ui);
    size_t at = 0;
    for (const std::string& line : c.hud) {
      at = log.find(line, at);
      EXPECT_NE(at, std::string::npos) << c.name << ": " << line << " in\n" << log;
      if (at == std::string::npos) break;
    }
    EXPECT_NE(log.find("draw_flat_triangle 290 20 330 20 290 60 "), std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find("draw_flat_rect 300 40 16 16 "), std::string::npos) << c.name << "\n" << log;
    GpuWsDebug d{};
    gpu_ws_get_debug(&d);
    EXPECT_EQ(d.auto_ui.ot_rank, c.auto_ui ? 7 : -1) << c.name;
  }
}

}  // namespace
