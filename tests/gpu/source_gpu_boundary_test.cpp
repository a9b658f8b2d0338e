// The CPU-boundary hook the service installs: frame returns consumed at the
// first boundary at or after them, the declared endpoint, skipped delay-slot
// hand-offs and the register-role table. Each case that needs the service
// runs in a child process with a machine memory and the service started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/guest_kernel.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/render_pass.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "exec/abi/psx_cpu_services.h"
#include "exec/abi/psx_icache.h"
#include "exec/dma_source.h"
#include "exec/precise_slice.h"
#include "gpu/source_gpu.h"
#include "source_gpu_test_util.h"
#include "state/session_services.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace source_gpu_boundary_test {
namespace {

using kxtest::clock_now;
using kxtest::set_cycle;

constexpr uint32_t kPc = 0x80010004u;

// Written by the test's own process: a child ends with _Exit, which would
// leave a file it wrote behind.
const std::string& boundary_bios() {
  static const std::string bios = kx_write_temp_image(kx_synthetic_bios(5), "kx-boundary-bios");
  return bios;
}

// Machine memory, then the service; returns the CPU the hook is given.
CPUState machine() {
  if (memory_init(boundary_bios().c_str()) != 0) std::_Exit(4);
  kxtest::start_service();
  return kx_guest_cpu();
}

void boundary(CPUState& cpu, uint32_t pc, uint64_t cycle) { g_psx_cpu_step_boundary_callback(&cpu, pc, cycle); }

// Serves until a frame return is pending; returns the service's time.
uint64_t run_to_pending_return() {
  uint64_t c = psx_cycle_count;
  while (!clock_now().frame_pending && c < 4000000) {
    c += 500;
    set_cycle(c);
    source_gpu_runtime_advance();
  }
  return c;
}

template <class F>
void in_machine_process(F body, int status = 0, const char* pattern = "") {
  if (std::getenv("KX_DEBUG_INLINE") && status == 0) {  // see in_service_process
    CPUState cpu = machine();
    body(cpu);
    return;
  }
  boundary_bios();
  EXPECT_EXIT(
      {
        CPUState cpu = machine();
        body(cpu);
        std::fflush(nullptr);
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(status), pattern);
}

TEST(SourceGpuBoundary, EachPendingReturnCountsOnceAtTheFirstBoundaryAtOrAfterIt) {
  in_machine_process([](CPUState& cpu) {
    const uint64_t at = run_to_pending_return();
    ASSERT_EQ(clock_now().frame_pending, 1u);
    // Frozen guest time and render passes see nothing, not even the return.
    g_psx_guest_time_frozen = 1;
    psx_check_modes_refresh();
    boundary(cpu, kPc, at);
    g_psx_guest_time_frozen = 0;
    psx_check_modes_refresh();
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    boundary(cpu, kPc, at);
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    EXPECT_EQ(clock_now().frame_returns, 0u);
    EXPECT_EQ(source_gpu_runtime_cycles_to_event(), 0u);

    boundary(cpu, kPc, at);
    EXPECT_EQ(clock_now().frame_returns, 1u);
    EXPECT_EQ(clock_now().frame_pending, 0u);
    SourceGpuClock ret{};
    source_gpu_runtime_copy_return(&ret, nullptr);
    EXPECT_EQ(ret.frame_returns, 1u);
    boundary(cpu, kPc, at);
    EXPECT_EQ(clock_now().frame_returns, 1u);
    EXPECT_GE(source_gpu_runtime_cycles_to_event(), 1u);

    set_cycle(run_to_pending_return());
    boundary(cpu, kPc, psx_cycle_count);
    EXPECT_EQ(clock_now().frame_returns, 2u);
  });
}

TEST(SourceGpuBoundary, BoundaryBeforeTheServiceTimeWithAReturnPendingEndsTheRun) {
  in_machine_process(
      [](CPUState& cpu) {
        const uint64_t at = run_to_pending_return();
        boundary(cpu, kPc, at - 1);
      },
      2, "\\[source-gpu-service\\] invalid CPU boundary at [0-9]+");
}

TEST(SourceGpuBoundary, DeclaredEndpointEndsTheRunAtItsReturn) {
  in_machine_process(
      [](CPUState& cpu) {
        input_route_observer_defer_completion(1);
        const uint64_t at = run_to_pending_return();
        std::printf("before the endpoint\n");
        boundary(cpu, kPc, at);
        std::fprintf(stderr, "ran past the endpoint\n");
        std::_Exit(1);
      },
      0, "^$");
  in_machine_process(
      [](CPUState& cpu) {
        input_route_observer_defer_completion(2);
        boundary(cpu, kPc, run_to_pending_return());
      },
      2, "terminal observer return does not match declared input endpoint");
}

struct SlotCase {
  const char* name;
  uint32_t branch;  // the word before the boundary
  int slot_take;
};

TEST(SourceGpuBoundary, DelaySlotsThatCannotBeHandedOffAreCountedAndDeliverNothing) {
  const SlotCase cases[] = {
      {"JALR with rd = rs = r31", (31u << 21) | (31u << 11) | 9u, 1},
      {"coprocessor 0 branch", (0x10u << 26) | (8u << 21) | 4u, 1},
      {"coprocessor 2 branch", (0x12u << 26) | (8u << 21) | 4u, 1},
      {"BEQ with the slot hand-off off", (4u << 26) | 4u, 0},
  };
  in_machine_process([&cases](CPUState& cpu) {
    g_psx_slice_irq_handoff = 1;
    i_stat = 1;
    i_mask = 1;
    cpu.cop0[12] = 0x401;  // IEc and IM2
    psx_write_word(kPc, 0);
    for (const SlotCase& c : cases) {
      SCOPED_TRACE(c.name);
      g_psx_slice_slot_take = c.slot_take;
      psx_write_word(kPc - 4, c.branch);
      const uint64_t skipped = g_sd_handoff_slot_skipped, delivered = g_irq_deliver_count;
      boundary(cpu, kPc, psx_cycle_count);
      // The hand-off runs before and after the observer.
      EXPECT_EQ(g_sd_handoff_slot_skipped, skipped + 2);
      EXPECT_EQ(g_irq_deliver_count, delivered);
      EXPECT_EQ(g_sd_handoff_slot_taken, 0u);
    }
  });
}

// An ordinary boundary hands a due interrupt off, unless the interpreter is
// at a boundary it delivers at itself (it would then run the old instruction
// after the handler was entered).
TEST(SourceGpuBoundary, OrdinaryHandOffKeepsOutOfTheInterpretersOwnBoundary) {
  in_machine_process([](CPUState& cpu) {
    psx_write_word(0x80000080u, 0x3C1A8000u);
    psx_write_word(0x80000084u, 0x275A0C80u);
    psx_kernel_set_dispatch_fn([](CPUState* c, uint32_t) { c->pc = c->cop0[PSX_COP0_EPC]; });
    psx_write_word(kPc - 4, 0);
    psx_write_word(kPc, 0);
    g_psx_slice_irq_handoff = 1;
    for (int interp : {1, 0}) {
      SCOPED_TRACE(interp);
      psx_exceptions_reset();
      cpu.cop0[PSX_COP0_SR] = 0x401;
      i_stat = i_mask = 1;
      g_interp_boundary_in_progress = interp;
      const uint64_t delivered = g_irq_deliver_count, taken = g_sd_handoff_taken;
      boundary(cpu, kPc, psx_cycle_count);
      g_interp_boundary_in_progress = 0;
      EXPECT_EQ(g_irq_deliver_count, delivered + (interp ? 0 : 1));
      EXPECT_EQ(g_sd_handoff_taken, taken + (interp ? 0 : 1));
    }
    EXPECT_EQ(g_sd_handoff_first_pc, kPc);
    i_stat = i_mask = 0;
  });
}

struct LatchCase {
  const char* name;
  int latch;          // -1: nothing latched
  uint32_t latch_at;  // pc of the reported branch
  uint32_t r5;
  uint32_t at;        // the boundary; BLTZ r5 sits at at - 4
  bool taken;
};

TEST(SourceGpuBoundary, BltzLatchForTheBranchDecidesItsSlotHandOffOnce) {
  constexpr uint32_t kPc2 = kPc + 0x40;
  constexpr uint32_t kBltz = (1u << 26) | (5u << 21) | 4u;  // BLTZ r5, +4 words
  const LatchCase cases[] = {
      {"no latch: r5 < 0 takes it", -1, 0, 0xFFFFFFFFu, kPc, true},
      {"latched taken overrides r5 >= 0", 1, kPc - 4, 0, kPc, true},
      {"the latch was consumed: r5 decides again", -1, 0, 0, kPc, false},
      {"latched not taken overrides r5 < 0", 0, kPc - 4, 0xFFFFFFFFu, kPc, false},
      {"a latch for another branch is ignored", 1, kPc2 - 4, 0, kPc, false},
      {"and it expired with that boundary", -1, 0, 0, kPc2, false},
  };
  in_machine_process([&cases](CPUState& cpu) {
    static uint32_t seen_cause, seen_target;
    // Exception vector to 0x80000C80, served by a host handler.
    psx_write_word(0x80000080u, 0x3C1A8000u);
    psx_write_word(0x80000084u, 0x275A0C80u);
    psx_kernel_set_dispatch_fn([](CPUState* c, uint32_t) {
      seen_cause = c->cop0[PSX_COP0_CAUSE];
      seen_target = c->cop0[6];
      c->pc = c->cop0[PSX_COP0_EPC];
    });
    for (uint32_t pc : {kPc, kPc2}) {
      psx_write_word(pc - 4, kBltz);
      psx_write_word(pc, 0);
    }
    g_psx_slice_irq_handoff = 1;
    g_psx_slice_slot_take = 1;
    for (const LatchCase& c : cases) {
      SCOPED_TRACE(c.name);
      psx_exceptions_reset();
      cpu.cop0[PSX_COP0_SR] = 0x401;  // IEc and IM2
      cpu.cop0[PSX_COP0_CAUSE] = 0;
      cpu.gpr[5] = c.r5;
      i_stat = i_mask = 1;
      seen_cause = seen_target = 0;
      if (c.latch >= 0) source_gpu_runtime_latch_bltz(c.latch_at, c.latch);
      const uint64_t delivered = g_irq_deliver_count, taken = g_sd_handoff_slot_taken;
      boundary(cpu, c.at, psx_cycle_count);
      ASSERT_EQ(g_irq_deliver_count, delivered + 1);
      EXPECT_EQ(g_sd_handoff_slot_taken, taken + 1);
      EXPECT_EQ(seen_cause & 0x80000000u, 0x80000000u);  // in a delay slot
      EXPECT_EQ((seen_cause & 0x40000000u) != 0, c.taken);
      EXPECT_EQ(seen_target, c.at + 16);
    }
    i_stat = i_mask = 0;
  });
}

// A DMA transfer holding the CPU keeps the boundary charging one step at a
// time; read-absorb cycles are spent first, a COP2 instruction is not held,
// and a frame return falling due meanwhile is consumed inside the hold.
TEST(SourceGpuBoundary, DmaHoldChargesOneStepAtATimeAndServesFrameReturns) {
  in_machine_process([](CPUState& cpu) {
    g_psx_icache_tv[(kPc >> 2) & 0x3FFu] = kPc;  // already cached: no miss charge
    psx_write_word(kPc, 0x4A000030u);             // COP2 RTPS
    uint64_t before = psx_get_cycle_count();
    dma_source_hold_cpu_for_test(5);
    boundary(cpu, kPc, before);
    EXPECT_EQ(psx_get_cycle_count(), before);
    dma_source_hold_cpu_for_test(0);

    psx_write_word(kPc, 0);  // NOP
    cpu.read_absorb_which = 5;
    cpu.read_absorb[5] = 3;
    before = psx_get_cycle_count();
    dma_source_hold_cpu_for_test(7);
    boundary(cpu, kPc, before);
    EXPECT_EQ(cpu.read_absorb[5], 0);
    EXPECT_EQ(psx_get_cycle_count(), before + 4);  // three free steps, four charged

    // Held across two frames (arming takes a whole one): the return falls due
    // and is consumed inside the hold.
    cpu.read_absorb_which = 0;
    ASSERT_EQ(clock_now().frame_returns, 0u);
    dma_source_hold_cpu_for_test(1300000);
    boundary(cpu, kPc, psx_get_cycle_count());
    EXPECT_EQ(clock_now().frame_returns, 1u);
    EXPECT_EQ(clock_now().frame_pending, 0u);
  });
}

TEST(SourceGpuBoundary, DependencyMaskNamesTheRegistersAnInstructionUses) {
  struct Case {
    const char* name;
    uint32_t word;
    uint32_t mask;
  } cases[] = {
      {"JR r31", 0x03E00008u, 0x80000001u},
      {"JAL", 0x0C012345u, 0x80000000u},
      {"JAL elsewhere", 0x0FFFFFFFu, 0x80000000u},
      {"BLTZAL r5", (1u << 26) | (5u << 21) | (16u << 16), (1u << 5) | 0x80000000u},
      {"BGEZAL r5", (1u << 26) | (5u << 21) | (17u << 16), (1u << 5) | 0x80000000u},
      {"BLTZ r5", (1u << 26) | (5u << 21), 1u << 5},
      {"ADDU r3, r1, r2", (1u << 21) | (2u << 16) | (3u << 11) | 33u, 0xEu},
      {"SLL r3, r2, 4", (2u << 16) | (3u << 11) | (4u << 6), 0xCu},
      {"LW r4, 0(r6)", (35u << 26) | (6u << 21) | (4u << 16), 1u << 6},
      {"SW r4, 0(r6)", (43u << 26) | (6u << 21) | (4u << 16), (1u << 6) | (1u << 4)},
      {"LUI r7", (15u << 26) | (7u << 16), 1u << 7},
      {"MFHI r8", (8u << 11) | 16u, 1u << 8},
      {"MULT r9, r10", (9u << 21) | (10u << 16) | 24u, (1u << 9) | (1u << 10)},
      {"SYSCALL", 12u, 0},
      {"J", 0x08000000u, 0},
      {"MFC2", (0x12u << 26) | (3u << 16), 0},
      {"LWC2", (0x32u << 26) | (3u << 21) | (4u << 16), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(psx_cyc_dep_res_mask(c.word), c.mask) << c.name;
}

// A block upload's words that come before the service's next clock event go
// at the end of the span, after the CPU ran on. A RAM store meanwhile first
// brings the devices up to it: a word whose cycle had come goes as it was, a
// later one as stored. The upload's MADR moves at each word, so it is read
// only after the same catch-up; its CHCR reads quietly still.
TEST(SourceGpuBoundary, AnUploadSpanHandsOverWordsDueBeforeARamStoreAsTheyWere) {
  in_machine_process([](CPUState&) {
    static std::vector<uint32_t> seen;
    source_gpu_runtime_set_dispatch_sink([](SourceGpuDispatch* d) {
      seen.push_back(d->words[0]);
      return 0;
    });
    constexpr uint32_t kSrc = 0x00020000u, kWords = 12;
    // Draw-area words: each is taken at once, in order.
    for (uint32_t i = 0; i < kWords; ++i) psx_write_word(0x80000000u | (kSrc + 4 * i), 0xE3000000u | i);
    // Past the first clock event, then to a cycle well before the next.
    uint64_t now = 129;
    do {
      set_cycle(now++);
      psx_devices_service_to_now();
    } while (source_gpu_runtime_words_before_event() < 10 && now < 4000);
    ASSERT_GE(source_gpu_runtime_words_before_event(), 10u);
    now = psx_cycle_count;
    dma_write(0x1F8010F0u, 0x800u);
    dma_write(0x1F8010A0u, kSrc);
    dma_write(0x1F8010A4u, 0x10000u | kWords);
    dma_write(0x1F8010A8u, 0x01000201u);
    psx_devices_mmio_sync();
    ASSERT_GE(psx_next_service_cycle, now + 10);
    EXPECT_NE(g_psx_store_watch & PSX_STORE_WATCH_DMA_AHEAD, 0u);
    EXPECT_TRUE(seen.empty());

    set_cycle(now + 6);
    uint32_t v = 0;
    EXPECT_EQ(mmio_read_dma_between_events(0x1F8010A0u, &v), 0);
    EXPECT_EQ(mmio_read_dma_between_events(0x1F8010A8u, &v), 1);
    EXPECT_EQ(v, 0x01000201u);
    // Word 1 came at now + 2, word 8 comes at now + 9.
    psx_write_word(0x80000000u | (kSrc + 4), 0xE3000100u);
    EXPECT_EQ(seen.size(), 6u);
    psx_write_word(0x80000000u | (kSrc + 32), 0xE3000108u);
    set_cycle(now + 100);
    psx_devices_service_to_now();
    ASSERT_EQ(seen.size(), size_t(kWords));
    EXPECT_EQ(seen[1], 0xE3000001u);
    EXPECT_EQ(seen[8], 0xE3000108u);
  });
}

}  // namespace
}  // namespace source_gpu_boundary_test
