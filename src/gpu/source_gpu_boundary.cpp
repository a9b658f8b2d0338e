// The CPU step-boundary hook of verification runs: hands due interrupts to
// compiled code at the exact boundary (delay slots included), consumes the
// service's pending frame return and runs the per-return observers there,
// ends the run at the input route's declared endpoint and holds the CPU while
// a reference DMA transfer does. Runs before every guest instruction, so a
// boundary with nothing due touches no file, allocation or environment.
// Emulation thread only; re-entered through the fetches it performs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/memory.h"
#include "core/render_pass.h"
#include "core/scheduler.h"
#include "core/state_services.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "exec/dma_source.h"
#include "exec/interp_ws.h"
#include "exec/precise_slice.h"
#include "gpu/source_gpu_service.h"

extern "C" {
uint64_t g_sd_handoff_taken = 0;
uint32_t g_sd_handoff_first_pc = 0;
uint64_t g_sd_handoff_slot_taken = 0;
uint64_t g_sd_handoff_slot_skipped = 0;
}

namespace {

struct BltzLatch {
  uint8_t valid;
  uint32_t pc;
  uint32_t taken;
};
BltzLatch s_latch{};
uint8_t s_handoff_active = 0;

// Register roles: 1 rs, 2 rt, 4 rd, 8 r31.
constexpr uint8_t kOpRoles[64] = {
    0, 1, 0, 8, 3, 3, 1, 1, 3, 3, 3, 3, 3, 3, 3, 2,  // 0x00-0x0F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10-0x1F
    1, 1, 1, 1, 1, 1, 1, 0, 3, 3, 3, 3, 0, 0, 3, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};
constexpr uint8_t kSpecialRoles[64] = {
    6, 0, 6, 6, 7, 0, 7, 7, 5, 5, 0, 0, 0, 0, 0, 0,  // 0x00-0x0F
    4, 1, 4, 1, 0, 0, 0, 0, 3, 3, 3, 3, 0, 0, 0, 0,  // 0x10-0x1F
    7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 7, 7, 0, 0, 0, 0,  // 0x20-0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x30-0x3F
};

bool is_branch(uint32_t w) {
  const uint32_t op = w >> 26;
  if (op == 0) return (w & 0x3F) == 8 || (w & 0x3F) == 9;
  if (op >= 1 && op <= 7) return true;
  return op >= 0x10 && op <= 0x13 && ((w >> 21) & 31) == 8;
}

// The base cycle of one non-load instruction in the load-delay model.
void cyc_step_masked(CPUState* cpu, uint32_t mask) {
  uint8_t* absorb = cpu->read_absorb;
  const uint32_t which = cpu->read_absorb_which > 32 ? 32 : cpu->read_absorb_which;
  if (absorb[which]) --absorb[which];
  else psx_cyc_charge(1);
  for (uint32_t m = mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
  const uint32_t w = cpu->ld_which > 32 ? 32 : cpu->ld_which;
  absorb[w] = uint8_t(cpu->ld_absorb);
  cpu->read_fudge = uint8_t(w);
  cpu->read_absorb_which = uint8_t(cpu->read_absorb_which | (w & 31));
  cpu->ld_which = 32;
}

void count_slot_skip() { ++g_sd_handoff_slot_skipped; }

void delay_slot_handoff(CPUState* cpu, uint32_t pc, uint32_t b) {
  uint32_t slot = 0;
  if (!g_psx_slice_slot_take || !memory_peek_instruction_word(pc, &slot)) return count_slot_skip();
  const uint32_t op = b >> 26;
  const uint32_t rs = (b >> 21) & 31, rt = (b >> 16) & 31;
  const int32_t vs = int32_t(cpu->gpr[rs]), vt = int32_t(cpu->gpr[rt]);
  const uint32_t branch_target = pc + (uint32_t(int32_t(int16_t(b & 0xFFFF))) << 2);
  uint32_t target = branch_target;
  bool taken = true;
  if (op == 2 || op == 3) {
    target = ((pc - 4) & 0xF0000000u) | ((b & 0x3FFFFFFu) << 2);
  } else if (op == 0) {
    if ((b & 0x3F) == 9 && ((b >> 11) & 31) == rs) return count_slot_skip();
    target = cpu->gpr[rs];
  } else if (op == 1) {
    if (b & 0x10000u) {
      taken = vs >= 0;
    } else if (rt != 0) {
      taken = vs < 0;
    } else if (s_latch.valid && s_latch.pc == pc - 4) {
      taken = s_latch.taken != 0;
      s_latch.valid = 0;
    } else {
      taken = dirty_ram_bltz_taken(pc - 4, b, cpu->gpr[rs]) != 0;
    }
  } else if (op == 4) {
    taken = vs == vt;
  } else if (op == 5) {
    taken = vs != vt;
  } else if (op == 6) {
    taken = vs <= 0;
  } else if (op == 7) {
    taken = vs > 0;
  } else {
    return count_slot_skip();
  }
  const uint64_t before = g_irq_deliver_count;
  s_handoff_active = 1;
  const int delivered = psx_check_interrupts_delay_slot(cpu, pc, target, taken ? 1 : 0, slot);
  s_handoff_active = 0;
  if (!delivered || g_irq_deliver_count == before) return;
  ++g_sd_handoff_slot_taken;
  // The branch runs again after the handler; account for it now.
  source_gpu_cpu_boundary_observe(cpu, pc - 4, psx_get_cycle_count());
  psx_icache_fetch(cpu, pc - 4);
  cyc_step_masked(cpu, psx_cyc_dep_res_mask(b));
  cpu->pc = 0;
}

void compiled_irq_handoff(CPUState* cpu, uint32_t pc) {
  if (!g_psx_slice_irq_handoff || g_precise_mode || g_interp_boundary_in_progress || s_handoff_active ||
      g_psx_irq_delivering || psx_get_in_exception())
    return;
  if (!psx_precise_irq_before_public(cpu, pc)) return;
  uint32_t b = 0;
  if (memory_peek_instruction_word(pc - 4, &b) && is_branch(b)) return delay_slot_handoff(cpu, pc, b);
  const uint64_t before = g_irq_deliver_count;
  cpu->pc = pc;
  const uint32_t saved_resume = g_dirty_safe_resume_pc;
  g_dirty_safe_resume_pc = pc;
  s_handoff_active = 1;
  psx_check_interrupts(cpu);
  s_handoff_active = 0;
  g_dirty_safe_resume_pc = saved_resume;
  if (g_irq_deliver_count == before) return;
  ++g_sd_handoff_taken;
  if (g_sd_handoff_first_pc == 0) g_sd_handoff_first_pc = pc;
}

[[noreturn]] void end_run_at_endpoint() {
  std::fflush(nullptr);
  std::exit(0);
}

void frame_return(CPUState* cpu, uint32_t pc, uint64_t now) {
  SourceGpuRuntime& rt = g_source_gpu_rt;
  SourceGpuClock& c = rt.clock;
  psx_devices_service_to_now();
  if (!source_gpu_service_to(now)) source_gpu_fail("invalid CPU boundary");
  if (c.frame_pending) {
    if (!source_gpu_service_to(now)) source_gpu_fail("invalid CPU boundary");
    source_gpu_service_event(now, kSourceGpuFrameReturn);
    c.gpu_due = c.service_cycle + std::min<uint64_t>(source_gpu_phase_end_cycles(c.raster), 128);
    source_gpu_service_event(now, kSourceGpuTick);
    c.frame_armed = c.frame_pending = 0;
    c.frame_returns += 1;
  }
  source_gpu_set_returns();
  const uint32_t R = c.frame_returns;
  source_capture_cpu_return(cpu, pc, R, now);
  source_capture_ram_pages(R, now);
  if (cpu) tas_stateio_save(cpu, R, now);
  source_capture_survey_count();
  if (const uint32_t T = g_psx_state_hooks->input_route_terminal_frame()) {
    if (R != T) source_gpu_fail("terminal observer return does not match declared input endpoint");
    end_run_at_endpoint();
  }
  ++g_psx_device_gen;
  psx_next_service_cycle = 0;
  g_psx_cycle_fast_limit = 0;
}

bool cop2_at(CPUState* cpu, uint32_t pc) { return cpu->read_word && (cpu->read_word(pc) >> 26) == 0x12; }

}  // namespace

void source_gpu_cpu_boundary_observe(CPUState* cpu, uint32_t pc, uint64_t now) {
  SourceGpuRuntime& rt = g_source_gpu_rt;
  for (;;) {
    if (rt.clock.frame_pending) frame_return(cpu, pc, now);
    if (const uint32_t T = g_psx_state_hooks->input_route_terminal_frame()) {
      if (T == rt.return_clock.frame_returns && T == rt.clock.frame_returns) end_run_at_endpoint();
      source_gpu_fail("terminal observer missed its source CPU boundary");
    }
    dma_cpu_read_wait_boundary(0);
    source_capture_boundary(cpu, pc, now);
    if (!dma_cpu_source_halted() || cop2_at(cpu, pc)) return;
    // Held by a DMA transfer: one charged step, then everything again, since
    // a frame return may fall due meanwhile.
    psx_icache_fetch_miss(cpu, pc);
    const uint32_t which = cpu->read_absorb_which > 32 ? 32 : cpu->read_absorb_which;
    if (cpu->read_absorb[which]) --cpu->read_absorb[which];
    else psx_advance_cycles(1);
    psx_cyc_batch_flush();
    psx_devices_service_to_now();
    now = psx_get_cycle_count();
  }
}

void source_gpu_cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
  if (g_psx_guest_time_frozen || g_psx_render_pass_active) return;
  const bool latch_valid = s_latch.valid != 0;
  const bool nested = s_handoff_active || g_psx_irq_delivering || psx_get_in_exception();
  compiled_irq_handoff(cpu, pc);
  source_gpu_cpu_boundary_observe(cpu, pc, cycle);
  compiled_irq_handoff(cpu, pc);
  if (latch_valid && !nested) s_latch.valid = 0;
}

void source_gpu_boundary_reset() { s_latch = {}; }

extern "C" {
void source_gpu_runtime_latch_bltz(uint32_t pc, int taken) {
  s_latch.pc = pc;
  s_latch.taken = taken != 0;
  s_latch.valid = 1;
}

uint32_t psx_cyc_dep_res_mask(uint32_t word) {
  const uint32_t op = word >> 26;
  uint32_t roles = op == 0 ? kSpecialRoles[word & 0x3F] : kOpRoles[op];
  if (op == 1 && ((word >> 17) & 0xF) == 8) roles |= 8;
  uint32_t mask = 0;
  if (roles & 1) mask |= 1u << ((word >> 21) & 31);
  if (roles & 2) mask |= 1u << ((word >> 16) & 31);
  if (roles & 4) mask |= 1u << ((word >> 11) & 31);
  if (roles & 8) mask |= 1u << 31;
  return mask;
}
}
