// End to end: a guest program under the interpreter, with the verification
// service and its boundary hook installed, takes timer interrupts that fall
// due at every point of a run of branches, delay slots and plain
// instructions. Each must arrive once, at the very boundary it falls due at:
// the timer's count at the handler is target + a constant for every target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "exec/precise_slice.h"
#include "gpu/source_gpu.h"
#include "source_gpu_test_util.h"
#include "support/elf_symbols.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace {

constexpr int kRounds = 24;

const std::vector<uint8_t>& bios_bytes() {
  static const std::vector<uint8_t> bytes = kx_synthetic_bios(5);
  return bytes;
}

// Written by the test's own process: the child ends with _Exit, which would
// leave a file it wrote behind.
const std::string& handoff_bios() {
  static const std::string bios = kx_write_temp_image(bios_bytes(), "kx-handoff-bios");
  return bios;
}

void run_program() {
  const std::string& bios = handoff_bios();
  psx_bios_registry_reset_for_tests();
  psx_bios_catchall_reset_for_tests();
  psx_bios_catchall_set_enabled(1);
  if (memory_init(bios.c_str()) != 0) std::_Exit(4);
  psx_cycles_reset_for_boot();
  interrupts_init();
  timers_init();
  psx_exceptions_reset();
  psx_icache_reset();
  ASSERT_TRUE(psx_bios_interp_set_image(bios_bytes().data(), bios_bytes().size()));
  kxtest::start_service();
  CPUState cpu = kx_guest_cpu();
  uint32_t entry = 0;
  std::string error;
  ASSERT_TRUE(kx_guest_load_exe(KX_GUEST_DIR "/irq_handoff.exe", cpu, entry, error)) << error;
  ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
  g_psx_slice_irq_handoff = 1;
  g_psx_slice_slot_take = 1;
  const KxGuestRun run = kx_guest_run_to_exit(cpu, entry, 2000000);
  ASSERT_EQ(run.unsupported, "");
  ASSERT_TRUE(run.finished) << "the program did not finish";

  const auto sym = kx_elf_symbols(KX_GUEST_DIR "/irq_handoff.elf");
  ASSERT_TRUE(sym.count("handoff_log") && sym.count("handoff_targets") && sym.count("log_ptr"));
  const uint32_t log = sym.at("handoff_log");
  ASSERT_EQ(psx_read_word(sym.at("log_ptr")), log + kRounds * 12) << "one interrupt a round";
  std::set<uint32_t> delays;
  int in_slot = 0;
  for (int k = 0; k < kRounds; ++k) {
    const uint32_t count = psx_read_word(log + 12 * k), epc = psx_read_word(log + 12 * k + 4),
                   cause = psx_read_word(log + 12 * k + 8);
    const uint32_t target = psx_read_word(sym.at("handoff_targets") + 4 * k);
    SCOPED_TRACE(k);
    // The first delivery also brings the handler into the instruction cache.
    if (k > 0) delays.insert(count - target);
    if (cause & 0x80000000u) {
      ++in_slot;
      const uint32_t op = psx_read_word(epc) >> 26;
      EXPECT_TRUE(op == 4 || op == 5) << "EPC names the branch of the slot";
      EXPECT_TRUE(cause & 0x40000000u) << "both branches are taken";
    }
  }
  EXPECT_EQ(delays.size(), 1u) << "each interrupt taken at the boundary it fell due at";
  EXPECT_GT(in_slot, 0) << "some fell due in a delay slot";
  EXPECT_LT(in_slot, kRounds);
  // The interpreter delivers at its own boundaries; the compiled hand-off keeps out.
  EXPECT_EQ(g_sd_handoff_taken + g_sd_handoff_slot_taken, 0u);
}

TEST(IrqHandoffGuest, InterruptsArriveAtTheBoundaryTheyFallDueAtDelaySlotsIncluded) {
  if (std::getenv("KX_DEBUG_INLINE")) return run_program();  // the service needs a fresh process
  handoff_bios();
  EXPECT_EXIT(
      {
        run_program();
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
