// Dirty-RAM dispatcher. One dispatch runs one target: an overlay library or
// a mod hook when one covers it, else the interpreter until control reaches
// clean code, the caller's return address, a kernel resume point or the
// instruction guard. Everything between an interrupt check and the return
// holds no object with a destructor: checks may leave by a long jump.
#include "base/text_sink.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_services.h"
#include "core/exceptions.h"
#include "core/interp_preload.h"
#include "core/overlay_report.h"
#include "core/memory.h"
#include "core/debug_hooks.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_cpu_services.h"
#include "core/exec_services.h"
#include "exec/interpreter.h"
#include "core/kernel_bless.h"
#include "exec/overlay_dispatch.h"
#include "exec/precise_slice.h"
#include "exec/mod_hooks.h"
#include "base/env_switches.h"

extern "C" {
DirtyRamPcEntry g_dirty_ram_pc_table[DIRTY_RAM_PC_TABLE_SIZE];
uint32_t g_dirty_ram_pc_touched[DIRTY_RAM_PC_TABLE_SIZE];
uint32_t g_dirty_ram_pc_touched_count = 0;

uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_async_rfe_set_count = 0;
uint64_t g_async_rfe_fire_count = 0;
uint64_t g_pczero_count = 0;
uint64_t g_sentinel_reach_dirty = 0;
uint64_t g_sentinel_reach_traps = 0;

uint32_t g_dirty_ram_last_unsupported_entry = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
const char* g_dirty_ram_last_unsupported_reason = "";

uint32_t g_pczero_latched = 0;
uint32_t g_pczero_addr = 0;
uint32_t g_pczero_ra = 0;
uint32_t g_pczero_in_exc = 0;
uint32_t g_pczero_async_rfe = 0;
uint32_t g_pczero_dirty_safe = 0;
uint32_t g_sentinel_reach_async = 0;

uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int g_dirty_ram_interp_active = 0;
uint32_t g_async_rfe_resume_pc = 0;
uint64_t g_dirty_last_pump_insns = 0;

DirtyRamInsnLog g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
int g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0;
uint32_t g_insn_freeze_nth = 0;
uint32_t g_insn_freeze_count = 0;
}

void dirty_ram_insn_freeze_arm(uint32_t addr, uint32_t nth) {
    g_insn_freeze_addr = addr;
    g_insn_freeze_nth = nth;
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
}

// Nothing logs a dirty block here: the log stays empty.
DirtyRamBlockLog g_dirty_ram_block_log = {};
uint64_t g_dirty_ram_block_log_seq = 0;

namespace {

constexpr uint32_t kWatchRing = 32;
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;

struct WatchRecord {
    struct Entry {
        uint32_t frame, count;
        uint64_t cycle;
    } ring[kWatchRing];
    uint64_t ring_count;
    uint32_t cur_count;
    uint32_t cur_frame;
    uint32_t max_per_frame;
};

WatchRecord s_watch_reentry = {{}, 0, 0, kNoFrame, 0};  // nothing updates it
// Two title-specific dispatch targets whose calls per frame are watched.
constexpr uint32_t kWatchedSiteFirst = 0x8001A954u;
constexpr uint32_t kWatchedSiteSecond = 0x80046264u;
WatchRecord s_watch_site_first = {{}, 0, 0, kNoFrame, 0};
WatchRecord s_watch_site_second = {{}, 0, 0, kNoFrame, 0};

int s_recursion_limit = 0;  // 0 = not settled
int s_recursion_tripped = 0;
int s_entry_poll = -1;

uint32_t s_span_lo = 0, s_span_hi = 0;
DirtyRamSpanFailure s_span_failure = {0, 0, 0, 0, 0, 0, 0};

uint32_t s_last_exit_pc = 0;
uint32_t s_entry_counter = 0;
uint32_t s_last_call_kind = 0;

// Interpreter load-delay slot kept for savestates.
struct LdSlot {
    uint32_t reg, value, aged, pending;
} s_ld = {0, 0, 0, 0};

// Checkpoint words 0 to 4 and the resume-pending flag.
uint32_t s_ckpt[5] = {0, 0, 0, 0, 0};
int s_resume_pending = 0;

inline uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void wr32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

void settle_recursion_limit() {
    if (s_recursion_limit) return;
    // A smaller number is raised to the floor of 32, not ignored.
    s_recursion_limit = int(std::clamp(base_env_int("PSX_RECURSION_LIMIT", LLONG_MIN, LLONG_MAX).value_or(256), 32ll,
                                       0x7FFFFFFFll));
}

bool entry_poll_on() {
    if (s_entry_poll < 0) {
        s_entry_poll = base_env_on("PSX_DIRTY_ENTRY_POLL", true) ? 1 : 0;
    }
    return s_entry_poll != 0;
}

void watch_count(WatchRecord& w) {
    const uint32_t frame = uint32_t(s_frame_count);
    if (frame == w.cur_frame) {
        ++w.cur_count;
        return;
    }
    if (w.cur_frame != kNoFrame) {
        w.ring[w.ring_count % kWatchRing] = {w.cur_frame, w.cur_count, psx_cycle_count};
        ++w.ring_count;
        if (w.cur_count > w.max_per_frame) w.max_per_frame = w.cur_count;
    }
    w.cur_frame = frame;
    w.cur_count = 1;
}

inline uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// Word index of a RAM address in the per-instruction maps; false outside RAM.
inline bool ram_word_index(uint32_t address, uint32_t* out) {
    const uint32_t p = phys(address);
    if (p >= 0x800000u) return false;
    const uint32_t r = p & g_psx_ram_mask;
    if (r >= g_psx_ram_size) return false;
    *out = r >> 2;
    return true;
}

DirtyRamPcEntry* pc_table_slot(uint32_t m) {
    if (m == 0) return nullptr;
    for (uint32_t probe = 0; probe < DIRTY_RAM_PC_TABLE_PROBES; ++probe) {
        const uint32_t i = uint32_t((uint64_t(m) * 227761u + probe) % DIRTY_RAM_PC_TABLE_SIZE);
        DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
        if (e.key == m) return &e;
        if (e.key == 0) {
            e = DirtyRamPcEntry{};
            e.key = m;
            // A claimed entry is never freed but by clearing the whole table,
            // so the list cannot outgrow it.
            g_dirty_ram_pc_touched[g_dirty_ram_pc_touched_count++] = i;
            return &e;
        }
    }
    return nullptr;
}

bool irq_deliverable_now(CPUState* cpu) {
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    return (i_stat & i_mask) && !psx_get_in_exception() && (sr & 1) && (sr & 0x400);
}

// Runs the interrupt check at pc for a pump site. A PC that comes back 0
// although pc was not is put back (an asynchronous return fired). check: the
// check itself, or its part past a quiet pass the caller made.
void check_at(CPUState* cpu, uint32_t pc, uint32_t site, void (*check)(CPUState*) = psx_check_interrupts) {
    const uint32_t saved_site = g_cosim_dirty_pump_site;
    g_cosim_dirty_pump_site = site;
    g_dirty_safe_resume_pc = pc;
    cpu->pc = pc;
    check(cpu);
    g_dirty_safe_resume_pc = 0;
    g_cosim_dirty_pump_site = saved_site;
    if (cpu->pc == 0 && pc != 0) {
        cpu->pc = pc;
        ++g_async_rfe_fire_count;
    }
}

// The check at a call's return PC (cpu->pc already there), answered as
// psx_check_interrupts_quiet_resume; on 0 the full check has run. The quiet
// pass is made first so that its usual pass sets no pump site; it changes
// neither cpu->pc nor the bail flag.
__attribute__((always_inline)) inline int return_check(CPUState* cpu, uint32_t return_pc) {
    const int quiet = psx_check_interrupts_quiet_resume(cpu, return_pc);
    if (!quiet) check_at(cpu, return_pc, 5, psx_check_interrupts_past_quiet);
    return quiet;
}

void note_pump() {
    const uint64_t gap = g_dirty_ram_insns_run - g_dirty_last_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    ++g_dirty_pump_count;
}

// Decodable by the interpreter without reaching its unsupported paths, so a
// first instruction that is not declines with the CPU untouched.
bool first_word_runs(uint32_t word, uint32_t pc) {
    const uint32_t op = word >> 26;
    switch (op) {
    case 0: return true;
    case 1: {
        const uint32_t rt = (word >> 16) & 31;
        if (!(rt == 0 || rt == 1 || rt == 16 || rt == 17)) return false;
        break;
    }
    case 2: case 3: case 4: case 5: case 6: case 7: break;
    case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 32: case 33: case 34: case 35: case 36: case 37: case 38:
    case 40: case 41: case 42: case 43: case 46: case 50: case 58:
        return true;
    case 16: {
        const uint32_t rs = (word >> 21) & 31;
        return rs == 0 || rs == 2 || rs == 4 || rs == 6 || (rs == 16 && (word & 63) == 0x10);
    }
    case 18: {
        const uint32_t rs = (word >> 21) & 31;
        return rs == 0 || rs == 2 || rs == 4 || rs == 6 || rs >= 16;
    }
    default: return false;
    }
    // A branch or jump: its delay slot must not be a control transfer.
    const uint32_t slot = fetch_word(pc + 4);
    const uint32_t sop = slot >> 26;
    if (sop >= 1 && sop <= 7) return false;
    if (sop == 0 && ((slot & 63) == 8 || (slot & 63) == 9)) return false;
    return true;
}

inline uint32_t fetch_code(uint32_t pc) {
    const uint32_t p = phys(pc);
    if (p < 0x800000u) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + ((p & g_psx_ram_mask) & ~3u), 4);
        return v;
    }
    return psx_read_word(pc & ~3u);
}

struct RunResult {
    int declined;
    uint64_t insns;  // to credit to the entry
};

// Interprets from target (step 11 of a dispatch). cpu->pc holds the exit PC.
RunResult interpret(CPUState* cpu, uint32_t target, uint32_t return_pc, bool in_span,
                    bool target_low) {
    uint32_t pc = target;
    uint64_t i = 0;
    uint32_t cur_page = phys(target) >> 12;
    bool cur_dirty = !in_span;  // the dispatch found the target dirty
    interp_clear_unsupported();
    interp_refresh_extras();
    // The end of the words of a block the cache model refused, stepped
    // since (see InterpBlockRun::cold); 0 when none.
    uint32_t cold_end = 0;
    for (;;) {
        uint32_t next = pc + 4;
        uint32_t word = fetch_code(pc);
        int r;
        InterpBlockRun block{};
        g_interp_gte_canonical = false;  // steps run between the block runs here
        // A cached block where it gives what stepping would: on the current
        // dirty page, above the kernel area (no hand-off point on the way)
        // and short of the instruction guard.
        // Once the cache holds the refused block's words left, the block
        // built there may run.
        const bool cold = cold_end && !interp_cold_words_held(pc, cold_end);
        if (!cold) cold_end = 0;
        if (!cold && interp_block_may_start(cpu, word) && !in_span && cur_dirty &&
            (phys(pc) >> 12) == cur_page && phys(pc) >= 0x10000u &&
            interp_block_run(cpu, pc, return_pc, DIRTY_RAM_INSN_GUARD - 1 - i, &block)) {
            g_dirty_ram_insns_run += block.seq;
            i += block.seq;
            if (!block.branched) {
                if ((phys(block.next) >> 12) == cur_page) {
                    pc = block.next;
                    continue;
                }
                // A run to the page's end: its last instruction counts as the
                // step whose successor's page the sequential flow checks.
                next = block.next;
                r = 0;
                --i;
                --g_dirty_ram_insns_run;
            } else {
                r = 1;  // the branch is this step
            }
        } else {
            if (i == 0 && !first_word_runs(word, pc)) return {1, 0};
            r = interp_exec_word(cpu, pc, word, &next);
            // A refusal's steps end where control leaves the straight line.
            if (block.cold) cold_end = block.cold;
            if (r) cold_end = 0;
            const InterpUnsupported& u = interp_unsupported();
            if (u.set) {
                if (i == 0) return {1, 0};
                ++g_dirty_ram_unsupported_midblock;
                g_dirty_ram_last_unsupported_entry = target;
                g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
                g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
                g_dirty_ram_last_unsupported_insns = uint32_t(i);
                g_dirty_ram_last_unsupported_pc = u.pc;
                g_dirty_ram_last_unsupported_insn = u.word;
                g_dirty_ram_last_unsupported_reason = u.reason;
                cpu->pc = 0;
                ++g_dirty_ram_blocks_run;
                return {0, i + 1};
            }
        }
        ++g_dirty_ram_insns_run;
        if (r) {
            // Control transfer: cpu->pc holds the successor.
            const uint64_t done = i + 1;
            if (g_psx_call_bail) {
                ++g_dirty_ram_blocks_run;
                return {0, done};
            }
            if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
            uint32_t npc = cpu->pc;
            if (npc) {
                // Usually nothing is due: the quiet check leaves what the
                // full one would (check_at clears the safe resume PC).
                const int quiet = psx_check_interrupts_quiet_at(cpu, npc);
                if (quiet == 1) g_dirty_safe_resume_pc = 0;
                if (quiet == 0) {
                    check_at(cpu, npc, 1);
                    if (g_psx_call_bail || cpu->pc != npc ||
                        (psx_defer_switch_pending() && !psx_get_in_exception())) {
                        ++g_dirty_ram_blocks_run;
                        s_last_exit_pc = cpu->pc;
                        return {0, done};
                    }
                }
            }
            const uint32_t np = phys(npc);
            bool leave = npc == 0 || npc == return_pc || target_low || in_span || np < 0x10000u;
            if (!leave && !((np >> 12) == cur_page && cur_dirty)) leave = !dirty_ram_is_dirty(npc);
            if (leave) {
                ++g_dirty_ram_blocks_run;
                s_last_exit_pc = cpu->pc;
                return {0, done};
            }
            if ((overlay_loader_is_candidate(npc) && overlay_loader_dispatch(cpu, npc)) ||
                (g_psx_mod_function_entry_hooks && g_psx_mod_hooks->function_entry(cpu, npc)) ||
                g_psx_mod_hooks->try_function_replacement(cpu, npc)) {
                ++g_dirty_ram_native_handoffs;
                ++g_dirty_ram_blocks_run;
                s_last_exit_pc = cpu->pc;
                return {0, done};
            }
            cpu->pc = npc;
            cur_page = np >> 12;
            cur_dirty = true;
            if (((i + 1) & (DIRTY_RAM_PUMP_INSNS - 1)) == 0) g_debug_hooks->poll();
            next = npc;
        } else {
            // Sequential flow.
            if (word >> 26 == 16 && (word & 0xFFE0F000u) == 0x40806000u) {
                const uint32_t sr = cpu->cop0[PSX_COP0_SR];
                if ((sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) && (sr & 1)) {
                    cpu->pc = next;
                    const uint32_t saved = g_dirty_safe_resume_pc;
                    g_dirty_safe_resume_pc = next;
                    dirty_ram_ld_delay_flush(cpu);
                    psx_check_interrupts(cpu);
                    g_dirty_safe_resume_pc = saved;
                    if (cpu->pc == 0) cpu->pc = next;
                    if (cpu->pc != next) {
                        ++g_dirty_ram_blocks_run;
                        s_last_exit_pc = cpu->pc;
                        return {0, i + 1};
                    }
                }
            }
            const uint32_t np = phys(next);
            if (return_pc && next == return_pc) {
                cpu->pc = next;
                if (!psx_interrupts_checked_at_current_cycle(next)) check_at(cpu, next, 2);
                ++g_dirty_ram_blocks_run;
                s_last_exit_pc = cpu->pc;
                return {0, i + 1};
            }
            if (!s_ld.pending && cpu->load_delay_reg == 0 && np < 0x10000u &&
                psx_kernel_patch_range_ends_at(np) && psx_kernel_bless_dispatchable(np)) {
                cpu->pc = next;
                ++g_dirty_ram_native_handoffs;
                ++g_dirty_ram_blocks_run;
                s_last_exit_pc = next;
                return {0, i + 1};
            }
            const uint32_t page = np >> 12;
            bool go_on;
            if (in_span) {
                // Inside a mod span its own code counts as dirty.
                go_on = (np >= s_span_lo && np < s_span_hi) || dirty_ram_is_dirty(next);
            } else if (page == cur_page && cur_dirty) {
                go_on = true;
            } else {
                go_on = dirty_ram_is_dirty(next) != 0;
                if (go_on) {
                    cur_page = page;
                    cur_dirty = true;
                }
            }
            if (!go_on) {
                cpu->pc = next;
                psx_publish_note(PSX_PUBLISH_INTERP_EXIT, next, target);
                if (!psx_interrupts_checked_at_current_cycle(next)) check_at(cpu, next, 3);
                ++g_dirty_ram_blocks_run;
                s_last_exit_pc = cpu->pc;
                return {0, i + 1};
            }
        }
        pc = next;
        ++i;
        if (i >= DIRTY_RAM_INSN_GUARD) {
            g_dirty_ram_last_unsupported_pc = pc;
            g_dirty_ram_last_unsupported_insn = fetch_code(pc);
            g_dirty_ram_last_unsupported_reason = "instruction guard";
            ++g_dirty_ram_guard_yields;
            ++g_dirty_ram_blocks_run;
            cpu->pc = pc;
            s_last_exit_pc = pc;
            if (g_dirty_ram_insns_run - g_dirty_last_pump_insns >= DIRTY_RAM_PUMP_INSNS) {
                dirty_ram_ld_delay_flush(cpu);
                note_pump();
                check_at(cpu, pc, 4);
            }
            return {0, DIRTY_RAM_INSN_GUARD};
        }
    }
}

// Step 13 of a dispatch: zero-PC latch and the exit pump.
void dispatch_exit(CPUState* cpu, uint32_t target) {
    if (cpu->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = target;
            g_pczero_ra = cpu->gpr[31];
            g_pczero_in_exc = uint32_t(psx_get_in_exception());
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    if (g_dirty_ram_insns_run - g_dirty_last_pump_insns >= DIRTY_RAM_PUMP_INSNS) {
        note_pump();
        const uint32_t pc = cpu->pc;
        const uint32_t saved_site = g_cosim_dirty_pump_site;
        g_cosim_dirty_pump_site = 6;
        g_dirty_safe_resume_pc = pc;
        psx_check_interrupts(cpu);
        g_cosim_dirty_pump_site = saved_site;
        if (cpu->pc == 0 && pc != 0) {
            cpu->pc = pc;
            ++g_async_rfe_fire_count;
        }
        g_dirty_safe_resume_pc = 0;
    }
}

struct PhaseGuard {
    int active, phase;
};

}  // namespace

extern "C" {

int dirty_ram_interp_is_active(void) { return g_dirty_ram_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

__attribute__((always_inline)) int is_local_dirty_target(uint32_t pc) { return dirty_ram_call_target_dirty(pc); }

int dirty_ram_in_span(uint32_t address) {
    const uint32_t m = phys(address);
    return s_span_hi != 0 && m >= s_span_lo && m < s_span_hi;
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t return_pc) {
    settle_recursion_limit();
    if (!s_recursion_tripped && g_psx_dispatch_depth > s_recursion_limit) {
        s_recursion_tripped = 1;
        psx_fatal_halt(
            "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + "
            "dirty_block cycle for the recursing PC)");
    }
    fntrace_maybe_mark_game_started(cpu, target);
    g_debug_hooks->dirty_break_maybe_pause(target, cpu);  // nothing pauses here: the break only records
    if (target == kWatchedSiteSecond) watch_count(s_watch_site_second);
    else if (target == kWatchedSiteFirst) watch_count(s_watch_site_first);

    const PhaseGuard saved = {g_dirty_ram_interp_active, g_exec_phase};
    g_dirty_ram_interp_active = 1;
    psx_exec_phase_set(PSX_EXEC_PHASE_INTERP);

    if (target == DIRTY_RAM_RETURN_SENTINEL) {
        ++g_sentinel_reach_dirty;
        const int in_exc = psx_get_in_exception();
        if (!in_exc) ++g_sentinel_reach_traps;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        cpu->pc = 0;
        if (in_exc) {
            g_dirty_ram_interp_active = saved.active;
            psx_exec_phase_set(saved.phase);
            psx_exception_longjmp();
        }
        if (g_async_rfe_resume_pc) {
            ++g_async_rfe_fire_count;
            cpu->pc = g_async_rfe_resume_pc;
        }
        dispatch_exit(cpu, target);
        g_dirty_ram_interp_active = saved.active;
        psx_exec_phase_set(saved.phase);
        return 1;
    }

    const uint32_t m = phys(target);
    const bool in_span = s_span_hi != 0 && m >= s_span_lo && m < s_span_hi;
    bool log_fingerprint = false;
    uint32_t fp_snapshot[OVERLAY_FP_REGS];
    if (!in_span) {
        const bool window_target = m < 0x10000u || m >= g_overlay_region_floor || dirty_ram_is_dirty(target);
        if (overlay_fp_enabled() && window_target && overlay_loader_is_candidate(target)) {
            overlay_regs_snap(fp_snapshot, cpu);
            // Only the nth arrival freezes, so an nth of 0 never does.
            if (g_insn_freeze_addr == m && ++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
            if (overlay_loader_dispatch(cpu, target)) {
                overlay_fp_log(target, fp_snapshot, cpu, 1);
                dispatch_exit(cpu, target);
                g_dirty_ram_interp_active = saved.active;
                psx_exec_phase_set(saved.phase);
                return 1;
            }
            log_fingerprint = true;
        } else if (overlay_loader_dispatch(cpu, target)) {
            dispatch_exit(cpu, target);
            g_dirty_ram_interp_active = saved.active;
            psx_exec_phase_set(saved.phase);
            return 1;
        }
    }
    if (!in_span && !dirty_ram_is_dirty(target)) {
        g_dirty_ram_interp_active = saved.active;
        psx_exec_phase_set(saved.phase);
        return 0;
    }

    DirtyRamPcEntry* entry = nullptr;
    const bool target_low = !(m & 0x1FFF0000u);
    if (!in_span) {
        ++g_dirty_window_dispatches;  // every target reaching here is dirty
        if ((g_psx_mod_function_entry_hooks && g_psx_mod_hooks->function_entry(cpu, target)) ||
            g_psx_mod_hooks->try_function_replacement(cpu, target)) {
            dispatch_exit(cpu, target);
            g_dirty_ram_interp_active = saved.active;
            psx_exec_phase_set(saved.phase);
            return 1;
        }
        entry = pc_table_slot(m);
        if (entry) {
            ++entry->dispatches;
            if (target != s_last_exit_pc) {
                ++entry->fresh;
                overlay_loader_resident_shard(m, &entry->shard_crc, &entry->resident);
                entry->entry_ra = cpu->gpr[31];
            }
        }
        uint32_t w;
        if (ram_word_index(target, &w)) {
            g_dirty_ram_dispatch_pc_bitmap[w >> 5] |= 1u << (w & 31);
            g_dirty_ram_marked_page_bitmap[w >> 15] |= 1u << ((w >> 10) & 31);
            const uint32_t seg = target >> 29;
            const int map = seg <= 3 ? 0 : seg == 4 ? 1 : seg == 5 ? 2 : -1;
            if (map >= 0) g_dirty_ram_dispatch_seg_bitmap[map * PSX_PC_BITMAP_WORDS + (w >> 5)] |= 1u << (w & 31);
        }
    }

    s_last_exit_pc = 0;
    if (entry_poll_on()) {
        const bool deliverable = irq_deliverable_now(cpu);
        const bool poll = deliverable ||
                          (psx_defer_switch_pending() && (deliverable || !psx_get_in_exception())) ||
                          (++s_entry_counter % DIRTY_RAM_ENTRY_POLL_EVERY) == 0;
        if (poll) {
            cpu->pc = target;
            g_dirty_last_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_dispatch_entry(cpu, target);
            if (cpu->pc == 0) cpu->pc = target;
            if (phys(cpu->pc) != m) {
                ++g_dirty_ram_blocks_run;
                s_last_exit_pc = cpu->pc;
                dispatch_exit(cpu, target);
                g_dirty_ram_interp_active = saved.active;
                psx_exec_phase_set(saved.phase);
                return 1;
            }
        }
    }

    const RunResult rr = interpret(cpu, target, return_pc, in_span, target_low);
    if (rr.declined) {
        g_dirty_ram_interp_active = saved.active;
        psx_exec_phase_set(saved.phase);
        return 0;
    }
    if (entry) entry->insns += rr.insns;
    if (log_fingerprint) overlay_fp_log(target, fp_snapshot, cpu, 0);
    dispatch_exit(cpu, target);
    g_dirty_ram_interp_active = saved.active;
    psx_exec_phase_set(saved.phase);
    return 1;
}

uint32_t dirty_ram_last_call_kind(void) { return s_last_call_kind; }

// Inlined into the interpreter's call: a guest call into clean code takes one
// host frame less.
__attribute__((always_inline)) int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next_out) {
    cpu->pc = 0;
    const int phase = g_exec_phase;
    psx_exec_phase_set(PSX_EXEC_PHASE_STATIC);
    psx_dispatch_call(cpu, target, return_pc);
    psx_exec_phase_set(phase);
    if (g_psx_call_bail) {
        s_last_call_kind = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        s_last_call_kind = 12;
        return 1;
    }
    s_last_call_kind = 13;
    cpu->pc = return_pc;
    // The bail flag was clear before the check.
    if (!return_check(cpu, return_pc) && (g_psx_call_bail || phys(cpu->pc) != phys(return_pc))) return 1;
    cpu->pc = 0;
    if (next_out) *next_out = return_pc;
    return 0;
}

int dirty_ram_finish_call_return(CPUState* cpu, uint32_t return_pc, uint32_t* next_out) {
    const uint32_t remembered = cpu->pc;
    cpu->pc = return_pc;
    if (return_check(cpu, return_pc) != 2 && g_psx_call_bail) return 1;
    if (phys(cpu->pc) == phys(return_pc)) {
        cpu->pc = remembered;
        if (next_out) *next_out = return_pc;
        return 0;
    }
    return 1;
}

// --- span runner -----------------------------------------------------------

void dirty_ram_span_get(uint32_t* start_out, uint32_t* end_out) {
    if (start_out) *start_out = s_span_lo;
    if (end_out) *end_out = s_span_hi;
}

void dirty_ram_span_set(uint32_t start, uint32_t end) {
    s_span_lo = start;
    s_span_hi = end;
}

void dirty_ram_span_last_failure(DirtyRamSpanFailure* out) {
    if (out) *out = s_span_failure;
}

int dirty_ram_run_span(CPUState* cpu, uint32_t start, uint32_t end, uint64_t max_instructions) {
    auto fail = [&](uint32_t reason, uint32_t pc, uint32_t ret, uint32_t stray, uint64_t insns) {
        s_span_failure = {reason, pc, start, end, ret, stray, insns};
        s_span_lo = s_span_hi = 0;
        return 0;
    };
    if (!cpu || s_span_hi != 0 || (start >> 29) != (end >> 29) || phys(start) >= phys(end) ||
        (start & 3) || (end & 3))
        return fail(DIRTY_SPAN_INVALID, cpu ? cpu->pc : 0, 0, 0, 0);
    s_span_lo = phys(start);
    s_span_hi = phys(end);
    cpu->pc = start;
    const uint64_t base = g_dirty_ram_insns_run;
    uint32_t ret = cpu->gpr[31];
    uint32_t a = start;
    for (;;) {
        const uint64_t used = g_dirty_ram_insns_run - base;
        if (a == 0) return fail(DIRTY_SPAN_PC_ZERO, a, ret, 0, used);
        if (g_psx_call_bail) return fail(DIRTY_SPAN_BAIL, a, ret, 0, used);
        const uint32_t pa = phys(a);
        if (pa >= s_span_lo && pa < s_span_hi) {
            if (used > max_instructions) return fail(DIRTY_SPAN_BUDGET, a, ret, 0, used);
            if (!dirty_ram_dispatch(cpu, a, end)) return fail(DIRTY_SPAN_DECLINED, a, ret, 0, used);
            a = cpu->pc;
            ret = cpu->gpr[31];
            if (a == end) break;
            continue;
        }
        // Outside the span: only a call made from inside it may run.
        const uint32_t call_pc = ret - 8;
        const uint32_t pc_phys = phys(call_pc);
        bool accepted = pc_phys >= s_span_lo && pc_phys < s_span_hi;
        if (accepted) {
            const uint32_t w = fetch_word(call_pc);
            accepted = (w >> 26) == 3 || ((w >> 26) == 0 && (w & 63) == 9);
        }
        const uint32_t pr = phys(ret);
        if (accepted && !(pr >= s_span_lo && pr < s_span_hi) && ret != end) accepted = false;
        if (!accepted) return fail(DIRTY_SPAN_LEFT, a, ret, 0, used);
        cpu->pc = 0;
        psx_dispatch_call(cpu, a, ret);
        if (g_psx_call_bail) return fail(DIRTY_SPAN_BAIL, a, ret, 0, g_dirty_ram_insns_run - base);
        if (cpu->pc != 0 && cpu->pc != ret)
            return fail(DIRTY_SPAN_NO_RETURN, a, ret, cpu->pc, g_dirty_ram_insns_run - base);
        a = ret;
        cpu->pc = a;
        if (a == end) break;
        ret = cpu->gpr[31];
    }
    s_span_lo = s_span_hi = 0;
    return 1;
}

// --- load-delay slot and checkpoint --------------------------------------

void dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (cpu->load_delay_reg && cpu->load_delay_reg < 32) cpu->gpr[cpu->load_delay_reg] = cpu->load_delay_value;
    cpu->load_delay_reg = 0;
    cpu->load_delay_armed = 0;
    cpu->gpr[0] = 0;
    if (s_ld.pending) {
        const uint32_t reg = s_ld.reg, value = s_ld.value;
        s_ld = {0, 0, 0, 0};
        if (reg && reg < 32) cpu->gpr[reg] = value;
        cpu->gpr[0] = 0;
    }
}

void dirty_ram_ld_delay_discard(void) { s_ld = {0, 0, 0, 0}; }

void dirty_ram_ld_delay_save(uint32_t* out) {
    if (!out) return;
    out[0] = s_ld.reg;
    out[1] = s_ld.value;
    out[2] = s_ld.aged;
    out[3] = s_ld.pending;
}

void dirty_ram_ld_delay_restore(const uint32_t* in) {
    if (!in) return;
    s_ld = {in[0], in[1], in[2], in[3]};
}

void dirty_ram_checkpoint_enter(uint32_t pc, int in_delay_slot, uint32_t branch_target,
                                uint32_t branch_taken) {
    s_ckpt[0] = 1;
    s_ckpt[1] = pc;
    s_ckpt[2] = in_delay_slot ? 1 : 0;
    s_ckpt[3] = branch_target;
    s_ckpt[4] = branch_taken ? 1 : 0;
}

void dirty_ram_checkpoint_leave(void) { std::memset(s_ckpt, 0, sizeof s_ckpt); }

uint32_t dirty_ram_checkpoint_pc(uint32_t pc) { return s_ckpt[0] ? s_ckpt[1] : pc; }

void dirty_ram_checkpoint_words(uint32_t out[5]) { std::memcpy(out, s_ckpt, sizeof s_ckpt); }

void dirty_ram_checkpoint_consume(void) {
    s_resume_pending = 0;
    std::memset(s_ckpt, 0, sizeof s_ckpt);
}

void dirty_ram_checkpoint_write(uint8_t* buffer) {
    if (!buffer) return;
    const bool source = source_mode_active();
    for (int i = 0; i < 5; ++i) wr32(buffer + 4 * i, s_ckpt[i]);
    wr32(buffer + 20, source ? 0 : s_ld.reg);
    wr32(buffer + 24, source ? 0 : s_ld.value);
    wr32(buffer + 28, source ? 0 : s_ld.aged);
    wr32(buffer + 32, source ? 0 : s_ld.pending);
}

int dirty_ram_checkpoint_validate(const uint8_t* buffer, size_t size) {
    if (!buffer || size != DIRTY_RAM_CHECKPOINT_BYTES) return 0;
    uint32_t w[9];
    for (int i = 0; i < 9; ++i) w[i] = rd32(buffer + 4 * i);
    if (w[0] > 1 || (w[1] & 3) || w[2] > 1 || (w[3] & 3) || w[4] > 1) return 0;
    if (!w[0] && (w[1] || w[2] || w[3] || w[4])) return 0;
    if (w[5] > 31 || w[7] > 1 || w[8] > 1) return 0;
    if (source_mode_active()) {
        if (w[5] || w[6] || w[7] || w[8]) return 0;
    } else if (w[7] && !w[8]) {
        return 0;
    }
    return 1;
}

int dirty_ram_checkpoint_read(const uint8_t* buffer, size_t size) {
    if (!dirty_ram_checkpoint_validate(buffer, size)) return 0;
    for (int i = 0; i < 5; ++i) s_ckpt[i] = rd32(buffer + 4 * i);
    if (!source_mode_active())
        s_ld = {rd32(buffer + 20), rd32(buffer + 24), rd32(buffer + 28), rd32(buffer + 32)};
    s_resume_pending = int(s_ckpt[0]);
    return 1;
}

int dirty_ram_checkpoint_resume_pending(void) { return s_resume_pending; }

void dirty_ram_checkpoint_resume(CPUState* cpu) {
    if (s_resume_pending) psx_run_precise(cpu);
}

void dirty_ram_irq_ambient_resync_after_restore(void) {
    g_dirty_last_pump_insns = g_dirty_ram_insns_run;
    s_entry_counter = 0;
}

// --- diagnostics -----------------------------------------------------------

void dirty_ram_log_marker(uint32_t pc, uint32_t target, uint32_t kind) {
    if (g_insn_log_frozen) return;
    g_dirty_ram_insn_log = DirtyRamInsnLog{};
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq++;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.target = target;
    g_dirty_ram_insn_log.frame = uint32_t(s_frame_count);
    g_dirty_ram_insn_log.transferred = uint8_t(kind - 56);
}

size_t dirty_ram_re954_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = 0;
    TextSink out{buffer, size};
    auto put = [&](const char* fmt, auto... args) { out.put(fmt, args...); };
    const struct {
        const char* name;
        const WatchRecord* w;
    } recs[3] = {{"reentry_interp_8001A954", &s_watch_reentry},
                 {"dispatch_8001A954", &s_watch_site_first},
                 {"dispatch_80046264", &s_watch_site_second}};
    for (const auto& r : recs) {
        put("  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", r.name,
            r.w->max_per_frame, r.w->cur_frame, r.w->cur_count);
        const uint64_t n = r.w->ring_count < kWatchRing ? r.w->ring_count : kWatchRing;
        bool first = true;
        for (uint64_t k = r.w->ring_count - n; k < r.w->ring_count; ++k) {
            if (size - out.len <= 96) break;
            const auto& e = r.w->ring[k % kWatchRing];
            put("%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", first ? "" : ",", e.frame, e.count,
                (unsigned long long)e.cycle);
            first = false;
        }
        put("]},\n");
    }
    return out.len;
}

static_assert(sizeof(DirtyRamPcEntry) == sizeof(PsxInterpPcStat), "per-PC entry as the summary reads it");

namespace {
PsxInterpPreload s_preload = {};
}

void dirty_ram_pc_table_game_load(void) {
    const uint64_t counters[PSX_INTERP_PRELOAD_COUNTERS] = {g_dirty_ram_blocks_run, g_dirty_ram_insns_run,
                                                            g_dirty_ram_aborts, g_dirty_ram_guard_yields,
                                                            g_dirty_ram_native_handoffs};
    uint64_t misses[PSX_INTERP_PRELOAD_MISS_REASONS] = {};
    static_assert(PSX_INTERP_PRELOAD_MISS_REASONS == 26, "13 reasons above the kernel window, then 13 inside");
    overlay_loader_get_miss_reasons(misses, misses + 13);
    psx_interp_preload_counters(&s_preload, counters, misses);
    psx_interp_preload_close(reinterpret_cast<PsxInterpPcStat*>(g_dirty_ram_pc_table), DIRTY_RAM_PC_TABLE_SIZE,
                             g_dirty_ram_pc_touched, g_dirty_ram_pc_touched_count, 0x10000u, g_text_image_lo, g_overlay_region_floor, uint32_t(s_frame_count), &s_preload);
}

void dirty_ram_load_pc_table(void) { dirty_ram_pc_table_game_load(); }

void dirty_ram_pc_table_preload(uint8_t* out) {
    if (out) std::memcpy(out, &s_preload, sizeof s_preload);
}

void dirty_ram_reset_settings_for_test(void) {
    s_recursion_limit = 0;
    s_recursion_tripped = 0;
    s_entry_poll = -1;
}

void dirty_ram_reset_state_for_test(void) {
    s_preload = {};
    std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table);
    g_dirty_ram_pc_touched_count = 0;
    g_dirty_ram_blocks_run = g_dirty_ram_insns_run = g_dirty_ram_aborts = 0;
    g_dirty_ram_guard_yields = g_dirty_ram_native_handoffs = g_dirty_window_dispatches = 0;
    g_dirty_ram_unsupported_midblock = g_dirty_pump_count = g_dirty_pump_max_gap_insns = 0;
    g_async_rfe_set_count = g_async_rfe_fire_count = g_pczero_count = g_sentinel_reach_dirty = 0;
    g_sentinel_reach_traps = 0;
    g_pczero_latched = 0;
    g_dirty_last_pump_insns = 0;
    g_dirty_ram_last_unsupported_reason = "";
    s_span_lo = s_span_hi = 0;
    s_last_exit_pc = 0;
    s_entry_counter = 0;
    s_ld = {0, 0, 0, 0};
    std::memset(s_ckpt, 0, sizeof s_ckpt);
    s_resume_pending = 0;
    s_watch_site_first = {{}, 0, 0, kNoFrame, 0};
    s_watch_site_second = {{}, 0, 0, kNoFrame, 0};
}

}  // extern "C"
