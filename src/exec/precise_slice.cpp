// Precise slices: the gate compiled code asks before each block, the block
// cost estimates of the reference-timed source mode, and the slice runner.
#include "exec/precise_slice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/core_services.h"
#include "core/cpu_step_observer.h"
#include "core/interrupts.h"
#include "exec/dma_source.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "exec/interpreter.h"
#include "core/gpu_services.h"
#include "base/env_switches.h"

extern "C" {
int g_psx_precise_slice = 0;
int g_psx_slice_irq_handoff = 0;
int g_psx_slice_slot_take = 0;
int g_precise_mode = 0;
uint64_t g_psx_bail_anomaly = 0;
uint64_t g_slice_fired = 0;
uint64_t g_slice_irq_taken = 0;
uint32_t g_slice_probe_pc = 0;
uint32_t g_slice_probe_deadline = 0;
uint32_t g_slice_probe_bound = 0;
uint64_t g_slice_probe_cycle = 0;
uint32_t g_slice_entry_deliverable = 0;
uint32_t g_slice_last_block = 0;
uint32_t g_slice_last_first_pc = 0;
uint32_t g_slice_last_first_insn = 0;
uint32_t g_slice_last_committed = 0;
uint32_t g_slice_last_istat = 0;
uint32_t g_slice_last_imask = 0;
uint32_t g_slice_last_sr = 0;
uint32_t g_slice_exit_pc = 0;
uint32_t g_slice_exit_reason = 0;
uint32_t g_slice_exit_iter = 0;
// A slice's exit records its pc, reason and iterations only; these stay 0.
uint32_t g_slice_exit_dispatchable = 0;
uint32_t g_slice_exit_dirty = 0;
uint32_t g_slice_exit_in_text = 0;
uint32_t g_slice_exit_want = 0;
uint64_t g_sd_nd_in_exception = 0;
uint32_t g_sd_nd_first_inexc_pc = 0;
uint64_t g_sd_nd_cooldown = 0;
uint32_t g_sd_nd_first_cooldown_pc = 0;
uint64_t g_sd_nd_taken = 0;
uint64_t g_sd_nd_declined_by_check = 0;
uint32_t g_sd_nd_first_declined_pc = 0;
PsxBlockFacts g_slice_block_facts = {0, 0, 0};
uint64_t g_slice_block_facts_scans = 0;
}

namespace {

int s_gate_settings = 0;  // read at the first gate past the entry tests
int s_always = 0;
uint32_t s_margin = 0;
int s_source_settings = 0;
int s_gpu_phase = 0;
int s_bound_mode = 0;

void read_gate_settings() {
    if (s_gate_settings) return;
    s_gate_settings = 1;
    s_always = base_env_on("PSX_PRECISE_ALWAYS");
    s_margin = uint32_t(base_env_int("PSX_PRECISE_MARGIN", 0, INT_MAX).value_or(0));
}

void read_source_settings() {
    if (s_source_settings) return;
    s_source_settings = 1;
    const char* g = base_env("PSX_SLICE_GPU_DEADLINE");
    s_gpu_phase = g && std::strcmp(g, "phase") == 0;
    const char* b = base_env("PSX_SLICE_BOUND");
    s_bound_mode = 0;
    if (b) {
        if (std::strcmp(b, "icache") == 0) s_bound_mode = 2;
        else if (std::strcmp(b, "none") == 0) s_bound_mode = 3;
        else if (std::strcmp(b, "nosteal") == 0) s_bound_mode = 1;
    }
    g_psx_slice_irq_handoff = base_env_on("PSX_SLICE_IRQ_HANDOFF", s_gpu_phase);
    g_psx_slice_slot_take = base_env_on("PSX_SLICE_SLOT_TAKE");
}

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

uint64_t remaining(uint64_t stamp) {
    const uint64_t now = psx_get_cycle_count();
    return stamp > now ? stamp - now : 0;
}

// A block the scans may read: at most 0x80000 words wholly inside the first
// 2 MiB of physical memory (always inside RAM).
bool scannable(uint32_t pc, uint32_t count) {
    const uint64_t p = phys(pc);
    return count <= PSX_SLICE_SCAN_MAX && p < 0x200000u && p + 4ull * count <= 0x200000u;
}

inline uint32_t ram_word(uint32_t p) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + ((p & g_psx_ram_mask) & ~3u), 4);
    return v;
}

inline bool is_load(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op >= 32 && op <= 38) || op == 50;
}
inline bool is_gte_cmd(uint32_t w) { return (w >> 26) == 18 && (w & (1u << 25)); }
inline bool is_muldiv(uint32_t w) {
    return (w >> 26) == 0 && (w & 63) >= 0x18 && (w & 63) <= 0x1B;
}
inline bool is_gte_read(uint32_t w) {
    if ((w >> 26) != 18) return false;
    const uint32_t rs = (w >> 21) & 31;
    return (rs == 0 || rs == 2) && ((w >> 16) & 31) != 0;
}

void run_check(CPUState* cpu, uint32_t pc) {
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_cosim_dirty_pump_site = 7;
    g_dirty_safe_resume_pc = pc;
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = saved_site;
    ++g_slice_irq_taken;
}

void record_commit(CPUState* cpu, uint32_t pc) {
    g_slice_last_committed = pc;
    g_slice_last_istat = i_stat;
    g_slice_last_imask = i_mask;
    g_slice_last_sr = cpu->cop0[PSX_COP0_SR];
}

inline bool dispatchable_now(CPUState* cpu, uint32_t pc) {
    return cpu->load_delay_reg == 0 && psx_is_dispatchable(pc);
}

}  // namespace

extern "C" {

int source_mode_active(void) { return source_gpu_runtime_active(); }

int psx_pc_is_nondispatchable_rom(uint32_t pc) {
    const uint32_t p = phys(pc);
    return p >= 0x1FC00000u && p < 0x1FC80000u && !psx_is_dispatchable(pc);
}

void psx_precise_slice_init_from_env(void) { g_psx_precise_slice = base_env_on("PSX_PRECISE_SLICE"); }

void psx_precise_slice_reset_settings_for_test(void) {
    s_gate_settings = 0;
    s_source_settings = 0;
    s_always = 0;
    s_margin = 0;
    s_gpu_phase = 0;
    s_bound_mode = 0;
}

int precise_irq_deliverable(CPUState* cpu) {
    psx_cyc_batch_flush();
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    const uint32_t sw = sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u;
    const uint32_t hw = i_stat & i_mask;
    if (!sw && !hw) return 0;
    const int enabled = (sr & 1) && (sw || (sr & 0x400u));
    if (psx_get_in_exception()) {
        if (enabled && !g_precise_mode) {
            ++g_sd_nd_in_exception;
            if (!g_sd_nd_first_inexc_pc) g_sd_nd_first_inexc_pc = cpu->pc;
        }
        return 0;
    }
    if (psx_interrupt_cooldown_active()) {
        if (enabled && !g_precise_mode) {
            ++g_sd_nd_cooldown;
            if (!g_sd_nd_first_cooldown_pc) g_sd_nd_first_cooldown_pc = cpu->pc;
        }
        return 0;
    }
    return enabled;
}

int psx_precise_irq_before_public(CPUState* cpu, uint32_t pc) {
    return precise_irq_deliverable(cpu) && psx_irq_opcode_eligible(pc) && !psx_pc_is_nondispatchable_rom(pc);
}

uint32_t source_cpu_block_bound_ex(CPUState* cpu, uint32_t pc, uint32_t count, uint32_t deadline,
                                   uint32_t per_load) {
    const uint64_t wait = remaining(cpu->gte_ready_cycle) + remaining(cpu->muldiv_ready_cycle);
    const uint64_t quick = wait + uint64_t(count) * (uint64_t(per_load) + 88u);
    if (quick < deadline) return uint32_t(quick);
    if (!scannable(pc, count)) return 0xFFFFFFFFu;
    uint64_t sum = wait + 8ull * count;
    const uint32_t p = phys(pc);
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t w = ram_word(p + 4 * k);
        if (is_load(w)) sum += per_load;
        else if (is_gte_cmd(w)) sum += psx_gte_cmd_latency(w);
        else if (is_muldiv(w)) sum += 37;
    }
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(sum);
}

void source_cpu_block_facts(uint32_t pc, uint32_t count) {
    ++g_slice_block_facts_scans;
    g_slice_block_facts = {0, 0, 0};
    // Blocks the estimate cannot scan read nothing: they count as unknown,
    // which the facts bound treats like the estimate (always sliced).
    if (!scannable(pc, count)) {
        g_slice_block_facts.extra_cycles = 0xFFFFFFFFu;
        g_slice_block_facts.gte_read = 1;
        return;
    }
    const uint32_t p = phys(pc);
    uint64_t extra = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t w = ram_word(p + 4 * k);
        if (is_load(w)) ++g_slice_block_facts.loads;
        if (is_gte_cmd(w)) extra += psx_gte_cmd_latency(w);
        if (is_muldiv(w)) extra += 37;
        if (is_gte_read(w)) g_slice_block_facts.gte_read = 1;
    }
    g_slice_block_facts.extra_cycles = extra > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(extra);
}

uint32_t source_cpu_block_bound_facts(CPUState* cpu, uint32_t pc, uint32_t count, uint32_t per_load) {
    uint64_t bound = uint64_t(count) + remaining(cpu->gte_ready_cycle) + remaining(cpu->muldiv_ready_cycle) +
                     uint64_t(per_load) * g_slice_block_facts.loads + g_slice_block_facts.extra_cycles;
    // Until the interpreter first reads its modes the bound takes every fetch
    // as a miss, as it always has: the slices' timing rests on it.
    if (count > 1024 || pc >= 0xA0000000u || !interp_modes_read()) bound += 7ull * count;
    if (interp_icache_mode() > 0 && count > 0) {
        const uint64_t end = uint64_t(pc) + 4ull * count;
        for (uint64_t line = pc; line < end; line = (line & ~15ull) + 16) {
            if (!psx_icache_tag_holds(uint32_t(line))) bound += 7;
        }
    }
    return bound > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bound);
}

int source_cpu_block_gte_value_delay(uint32_t pc, uint32_t count) {
    if (count == 0 && scannable(pc, 1)) return 0;
    if (!scannable(pc, count)) return 1;
    const uint32_t p = phys(pc);
    for (uint32_t k = 0; k < count; ++k)
        if (is_gte_read(ram_word(p + 4 * k))) return 1;
    return 0;
}

int psx_slice_block_impl(CPUState* cpu, uint32_t pc, uint32_t count, int force) {
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    read_gate_settings();
    uint32_t deadline, bound;
    int halted = 0, gte = 0;
    if (source_mode_active()) {
        psx_cyc_batch_flush();
        psx_devices_service_to_now();
        const uint32_t e = cycles_to_next_event();
        read_source_settings();
        const uint32_t g =
            s_gpu_phase ? source_gpu_runtime_cycles_to_slice_deadline() : source_gpu_runtime_cycles_to_event();
        deadline = g < e ? g : e;
        halted = dma_cpu_source_halted();
        const bool cop2 = (cpu->cop0[PSX_COP0_SR] >> 30) & 1;
        if (!force && !(phys(pc) & 0x1FE00000u)) {
            const uint32_t per_load =
                s_bound_mode == 0 ? 240u : ((dma_source_transfer_active() || halted) ? 240u : 40u);
            if (s_bound_mode == 2) {
                source_cpu_block_facts(pc, count);
                bound = source_cpu_block_bound_facts(cpu, pc, count, per_load);
                gte = cop2 && g_slice_block_facts.gte_read;
            } else if (s_bound_mode == 3) {
                bound = 0;
                gte = cop2 && source_cpu_block_gte_value_delay(pc, count);
            } else {
                bound = source_cpu_block_bound_ex(cpu, pc, count, deadline, per_load);
                gte = cop2 && source_cpu_block_gte_value_delay(pc, count);
            }
        } else {
            bound = count;
        }
    } else {
        deadline = cycles_to_next_event();
        bound = count;
    }
    const uint64_t total64 = uint64_t(bound) + s_margin;
    const uint32_t total = total64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(total64);
    const int deliverable = precise_irq_deliverable(cpu);
    g_slice_probe_pc = pc;
    g_slice_probe_deadline = deadline;
    g_slice_probe_bound = total;
    g_slice_probe_cycle = psx_get_cycle_count();
    if (!(force || s_always || halted || deliverable || deadline <= total || gte)) return 0;
    g_slice_entry_deliverable = uint32_t(deliverable);
    ++g_slice_fired;
    cpu->pc = pc;
    psx_run_precise(cpu);
    return 1;
}

void psx_run_precise(CPUState* cpu) {
    const int saved_mode = g_precise_mode;
    const int saved_active = g_dirty_ram_interp_active;
    const int saved_phase = g_exec_phase;
    g_precise_mode = 1;
    g_dirty_ram_interp_active = 1;
    psx_exec_phase_set(PSX_EXEC_PHASE_INTERP);
    uint32_t pc = cpu->pc;
    g_slice_last_block = g_slice_last_first_pc = pc;
    g_slice_last_first_insn = phys(pc) < 0x800000u ? fetch_word(pc) : 0;
    g_slice_exit_pc = pc;
    g_slice_exit_reason = PSX_SLICE_EXIT_NONE;
    g_slice_exit_iter = 0;

    if (dirty_ram_checkpoint_resume_pending()) {
        uint32_t w[5];
        dirty_ram_checkpoint_words(w);
        dirty_ram_checkpoint_consume();
        if (w[2]) {
            const uint32_t target = w[3];
            const int taken = int(w[4]);
            if (exec_delay_slot(cpu, pc, target, taken)) pc = cpu->pc;
            else pc = taken ? target : pc + 4;
            cpu->pc = pc;
        }
    }

    interp_refresh_extras();
    bool checked = false;
    uint32_t reason = PSX_SLICE_EXIT_LIMIT;
    uint32_t iter = 0;
    for (;;) {
        if (!checked && precise_irq_deliverable(cpu)) {
            record_commit(cpu, pc);
            cpu->pc = pc;
            run_check(cpu, pc);
            if (cpu->pc == 0 && pc != 0) ++g_async_rfe_fire_count;
            else pc = cpu->pc;
            checked = true;
            if (dispatchable_now(cpu, pc)) {
                reason = PSX_SLICE_EXIT_HANDED_BACK;
                break;
            }
        } else {
            interp_clear_unsupported();
            uint32_t next = pc + 4;
            const int r = exec_one(cpu, pc, &next);
            ++g_dirty_ram_insns_run;
            pc = r ? cpu->pc : next;
            if (interp_unsupported().set) {
                interp_clear_unsupported();
                reason = PSX_SLICE_EXIT_UNSUPPORTED;
                break;
            }
            if (!checked && precise_irq_deliverable(cpu)) {
                record_commit(cpu, pc);
                cpu->pc = pc;
                run_check(cpu, pc);
                checked = true;
                if (cpu->pc) pc = cpu->pc;
            }
            cpu->pc = pc;
            if (g_psx_call_bail) {
                reason = PSX_SLICE_EXIT_BAIL;
                break;
            }
            if ((r || checked) && dispatchable_now(cpu, pc)) {
                reason = PSX_SLICE_EXIT_HANDED_BACK;
                break;
            }
        }
        if (++iter >= PSX_SLICE_ITER_LIMIT) {
            reason = PSX_SLICE_EXIT_LIMIT;
            break;
        }
    }
    cpu->pc = pc;
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = iter;
    psx_publish_note(PSX_PUBLISH_PRECISE_EXIT, pc, g_slice_last_first_pc);
    g_precise_mode = saved_mode;
    g_dirty_ram_interp_active = saved_active;
    psx_exec_phase_set(saved_phase);
}

int psx_slice_diag_write(const char* directory) {
    if (!directory) return 0;
    char path[4096];
    const int n = std::snprintf(path, sizeof path, "%s/slice-diag.json", directory);
    if (n < 0 || n >= int(sizeof path)) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    std::fprintf(f,
                 "{\n  \"schema\": \"psx-slice-diag-v2\",\n  \"scope\": \"composed counters; legacy "
                 "phase/deadline histograms not collected\",\n  \"precise_slice_enabled\": %d,\n  "
                 "\"slices_fired\": %llu,\n  \"slice_irqs\": %llu,\n  \"interpreted_instructions\": %llu,\n",
                 g_psx_precise_slice, (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken,
                 (unsigned long long)g_dirty_ram_insns_run);
    std::fprintf(f, "  \"last_gate\": {\"pc\": %u, \"deadline\": %u, \"bound\": %u, \"cycle\": %llu},\n",
                 g_slice_probe_pc, g_slice_probe_deadline, g_slice_probe_bound,
                 (unsigned long long)g_slice_probe_cycle);
    std::fprintf(f, "  \"last_exit\": {\"pc\": %u, \"reason\": %u, \"iterations\": %u},\n", g_slice_exit_pc,
                 g_slice_exit_reason, g_slice_exit_iter);
    std::fprintf(f, "  \"block_facts_cache\": {\"hits\": %llu, \"fills\": %llu, \"uncached\": %llu}\n}\n", 0ull,
                 0ull, (unsigned long long)g_slice_block_facts_scans);
    return std::fclose(f) == 0 ? 1 : 0;
}

}  // extern "C"
