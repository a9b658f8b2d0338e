// Guest results never depend on precision tracking: one program of
// projections, COP2 moves, loads, stores and arithmetic ends with the same
// registers, RAM and cycle count with tracking off, on, and on in the CPU mode.
#include <gtest/gtest.h>

#include <cstring>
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
#include "exec/pgxp.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

struct Outcome {
  std::vector<uint32_t> gpr;
  uint32_t hi = 0, lo = 0;
  std::vector<uint8_t> ram;
  std::vector<uint8_t> scratchpad;
  uint64_t cycles = 0;
  bool finished = false;
};

Outcome run_program(int tracking, int cpu_mode) {
  static const std::vector<uint8_t> bios_bytes = kx_synthetic_bios(5);
  static const std::string bios = kx_write_temp_image(bios_bytes, "kx-pgxp-guest-bios");
  Outcome o;
  pgxp_test_reset();
  psx_bios_registry_reset_for_tests();
  psx_bios_catchall_reset_for_tests();
  psx_bios_catchall_set_enabled(1);
  psx_mod_set_main_ram_8mb(0);
  EXPECT_EQ(memory_init(bios.c_str()), 0);
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_exceptions_reset();
  psx_icache_reset();  // every run starts with the same cold cache
  EXPECT_TRUE(psx_bios_interp_set_image(bios_bytes.data(), bios_bytes.size()));
  CPUState cpu = kx_guest_cpu();
  uint32_t entry = 0;
  std::string error;
  EXPECT_TRUE(kx_guest_load_exe(KX_GUEST_DIR "/pgxp_flow.exe", cpu, entry, error)) << error;
  EXPECT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
  pgxp_set_enabled(tracking);
  pgxp_set_cpu_mode(cpu_mode);
  const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 2000000);
  EXPECT_EQ(run.unsupported, "");
  o.finished = run.finished;
  o.gpr.assign(cpu.gpr, cpu.gpr + 32);
  o.hi = cpu.hi;
  o.lo = cpu.lo;
  o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + g_psx_ram_size);
  for (uint32_t a = 0x1F800000u; a < 0x1F800400u; ++a) o.scratchpad.push_back(psx_read_byte(a));
  o.cycles = psx_get_cycle_count();
  return o;
}

TEST(PgxpGuest, ResultsDoNotDependOnTracking) {
  const Outcome off = run_program(0, 0);
  ASSERT_TRUE(off.finished) << "the program did not finish";
  const Outcome on = run_program(1, 0);
  ASSERT_EQ(pgxp_enabled(), 1);
  PgxpStoreRecord const* ring = nullptr;
  EXPECT_GT(pgxp_store_ring(&ring, nullptr), 20u) << "tracking saw the program's stores";
  int live = 0;
  for (int r = 1; r < 32 && !live; ++r)
    pgxp_debug_shadow(1, uint32_t(r), &live, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(live, 1) << "some register carries a live shadow";
  const Outcome cpu_mode = run_program(1, 1);
  pgxp_test_reset();
  struct Run {
    const char* name;
    const Outcome* o;
  } runs[] = {{"tracking on", &on}, {"CPU mode", &cpu_mode}};
  for (const Run& r : runs) {
    EXPECT_TRUE(r.o->finished) << r.name;
    EXPECT_EQ(r.o->gpr, off.gpr) << r.name;
    EXPECT_EQ(r.o->hi, off.hi) << r.name;
    EXPECT_EQ(r.o->lo, off.lo) << r.name;
    EXPECT_TRUE(r.o->ram == off.ram) << r.name;
    EXPECT_TRUE(r.o->scratchpad == off.scratchpad) << r.name;
    EXPECT_EQ(r.o->cycles, off.cycles) << r.name;
  }
}

}  // namespace
