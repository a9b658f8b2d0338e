// SYSCALL, BREAK, overflow, unaligned accesses and dispatches to code that
// does not exist. The kernel's critical-section and thread-change services
// run here in the host instead of in the BIOS exception handler. Fatal traps
// write psx_crash.txt first, then halt.
//
// These run between the run loop's or a handler's jump point and an escape:
// no object with a destructor and no lock on these frames (fixed buffers
// only).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core_services.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/debug_hooks.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "core/frame_counter.h"
#include "exec/abi/psx_abi.h"
#include "base/env_switches.h"

namespace {

int s_syscall_model = -1;   // 1: every SYSCALL is a guest exception
int s_critical_model = -1;  // 1: syscalls 1 and 2 are guest exceptions
int s_fail_fast = -1;

bool env_equals(const char* name, const char* value) {
    const char* v = base_env(name);
    return v && std::strcmp(v, value) == 0;
}

bool syscall_model_guest() {
    if (s_syscall_model < 0) s_syscall_model = env_equals("PSX_SYSCALL_MODEL", "guest-exception") ? 1 : 0;
    return s_syscall_model != 0;
}

bool critical_model_exception() {
    if (s_critical_model < 0) s_critical_model = env_equals("PSX_CRITICAL_SECTION_MODEL", "exception") ? 1 : 0;
    return s_critical_model != 0;
}

bool fail_fast_unknown() {
    if (s_fail_fast < 0) {
        s_fail_fast = base_env_on("PSX_FAIL_FAST_UNKNOWN_DISPATCH", true) ? 1 : 0;
    }
    return s_fail_fast != 0;
}

inline uint32_t push_sr(uint32_t sr) { return (sr & ~0x3Fu) | ((sr & 0x0Fu) << 2); }
inline uint32_t rd(CPUState* cpu, uint32_t a) { return cpu->read_word ? cpu->read_word(a) : psx_read_word(a); }

struct BreakStats {
    uint32_t count, first_pc, first_code;
};
BreakStats s_break;
int s_unaligned_hits;
uint64_t s_sentinel_reaches;
uint64_t s_async_rfe_resumes;

struct BailRecord {
    uint32_t ret_addr, wild_pc, site_sp, guest_sp;
    uint64_t count;
    uint32_t frame;
    uint8_t in_use;
};
constexpr uint32_t kBailSlots = 1024;
BailRecord s_bail[kBailSlots];
uint32_t s_bail_distinct;
struct {
    uint32_t ret_addr, wild_pc, site_sp, guest_sp, frame, in_exception;
    bool set;
} s_bail_first;

struct {
    bool latched;
    uint32_t site, pc, prev_ra, frame, in_exception, sp;
} s_trip;

[[noreturn]] void crash_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void crash_fmt(const char* fmt, ...) {
    char msg[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, ap);
    va_end(ap);
    trap_crash(msg);
}

// Appends to a fixed report buffer; output beyond its size is dropped.
struct Report {
    char* buf;
    size_t cap;
    size_t len;
};
void rep(Report& r, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void rep(Report& r, const char* fmt, ...) {
    if (r.len + 1 >= r.cap) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(r.buf + r.len, r.cap - r.len, fmt, ap);
    va_end(ap);
    if (n > 0) r.len = (r.len + size_t(n) < r.cap) ? r.len + size_t(n) : r.cap - 1;
}

void ram_scan(Report& r, uint32_t target) {
    rep(r, "\n  RAM scan for 0x%08X:\n", target);
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t size = memory_get_ram_bytes();
    int found = 0;
    for (uint32_t off = 0; ram && off + 4 <= size && found < 16; off += 4) {
        uint32_t w;
        std::memcpy(&w, ram + off, 4);
        if (w == target) {
            rep(r, "    RAM[0x%08X] = 0x%08X\n", off + 0x80000000u, w);
            found++;
        }
    }
    if (!found) rep(r, "    (not found in live PSX RAM)\n");
}

int guest_exception_syscall(CPUState* cpu) {
    if (psx_get_in_exception()) {
        char msg[128];
        std::snprintf(msg, sizeof(msg), "Guest syscall exception model: nested synchronous IRQ entry unsupported at %08X",
                      cpu->pc);
        std::fprintf(stderr, "%s\n", msg);
        trap_crash(msg);
    }
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    bool bev = (sr & 0x400000u) != 0;
    cpu->cop0[PSX_COP0_EPC] = cpu->pc;
    sr = push_sr(sr);
    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
    cause = (source_gpu_runtime_active() ? (cause & 0xFF00u) : (cause & 0x7FFFFF83u)) | 0x20u;
    cpu->pc = bev ? 0xBFC00180u : 0x80000080u;
    return 1;
}

void change_thread_in_handler(CPUState* cpu, uint32_t nt) {
    uint32_t t = psx_sched_current_tcb(cpu);
    g_debug_hooks->log_thread_event(24, cpu, t, nt, cpu->pc);
    if (nt == t) {
        psx_sched_note_handler_same_tcb();
        psx_sched_refuse(cpu);
        return;
    }
    if (psx_sched_tcb_valid(cpu, t) && psx_sched_tcb_valid(cpu, nt) && psx_hle_scheduler_enabled() &&
        psx_exception_nest_depth() == 1) {
        if (overlay_loader_shadow_native_thread_switch_bail()) return;
        psx_sched_note_handler_switch(cpu->cop0[PSX_COP0_EPC], nt);
        psx_save_context_to_tcb(cpu, t, cpu->pc + 4);
        cpu->write_word(t + 0x98, (cpu->cop0[PSX_COP0_CAUSE] & 0xFFFFFF83u) | 0x20u);
        cpu->write_word(t + 0x08 + 4 * 2, 1);
        psx_sched_set_current_tcb(cpu, nt);
        psx_note_changethread_in_handler_switch();
        g_debug_hooks->log_thread_event(34, cpu, t, nt, cpu->pc);
        psx_sched_refuse(cpu);
        return;
    }
    psx_sched_note_handler_rejected();
    psx_sched_refuse(cpu);
}

}  // namespace

extern "C" {

uint32_t g_pc0_reason = 0;

void trap_crash(const char* message) {
    if (FILE* f = std::fopen("psx_crash.txt", "w")) {
        std::fputs(message ? message : "", f);
        std::fputc('\n', f);
        std::fclose(f);
    }
    psx_fatal_halt(message);
}

void psx_load_value_commit(CPUState* cpu) {
    if (cpu->load_delay_reg) cpu->gpr[cpu->load_delay_reg & 31] = cpu->load_delay_value;
    cpu->load_delay_reg = 0;
    cpu->load_delay_value = 0;
    cpu->gpr[0] = 0;
}

int psx_guest_syscalls_active(void) { return syscall_model_guest() ? 1 : 0; }

void psx_save_critical_context(CPUState* cpu, uint32_t resume_pc, int mode) {
    if (!cpu->read_word || !cpu->write_word) return;
    uint32_t t = psx_sched_current_tcb(cpu);
    if (!psx_sched_tcb_valid(cpu, t)) return;
    psx_save_context_to_tcb(cpu, t, resume_pc);
    uint32_t sr_word = cpu->read_word(t + 0x94);
    if (mode == 1) {
        uint32_t live = cpu->cop0[PSX_COP0_SR];
        cpu->write_word(t + 0x94, sr_word & ~0x404u);
        cpu->write_word(t + 0x08 + 4 * 2, (live & 0x401u) == 0x401u ? 1u : 0u);
    } else {
        cpu->write_word(t + 0x94, sr_word | 0x404u);
    }
    cpu->write_word(t + 0x98, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
}

int psx_syscall(CPUState* cpu) {
    psx_load_value_commit(cpu);
    uint32_t fn = cpu->gpr[4];
    if (syscall_model_guest() || (critical_model_exception() && (fn == 1 || fn == 2)))
        return guest_exception_syscall(cpu);
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    switch (fn) {
    case 1: {
        psx_save_critical_context(cpu, cpu->pc + 4, 1);
        uint32_t prev = sr & 1u;
        sr &= ~1u;
        cpu->gpr[2] = prev;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    }
    case 2: {
        if (cpu->read_word && cpu->write_word) {
            uint32_t t = psx_sched_current_tcb(cpu);
            if (psx_sched_tcb_valid(cpu, t)) {
                psx_save_context_to_tcb(cpu, t, cpu->pc + 4);
                cpu->write_word(t + 0x94, cpu->read_word(t + 0x94) | 0x404u);
                cpu->write_word(t + 0x98, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | 0x20u);
            }
        }
        sr |= 0x401u;
        g_pc0_reason = 3;
        cpu->pc = 0;
        return 0;
    }
    case 3:
        if (psx_get_in_exception()) {
            change_thread_in_handler(cpu, cpu->gpr[5]);
            return 1;
        }
        g_debug_hooks->log_thread_event(20, cpu, psx_sched_current_tcb(cpu), cpu->gpr[5], cpu->pc);
        return psx_sched_change_thread(cpu, cpu->gpr[5]);
    default:
        break;
    }
    if (rd(cpu, 0x80000080u) == 0) crash_fmt("SYSCALL %u with no handler @ PC=0x%08X", fn, cpu->pc);
    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
    cause = (cause & ~0x7Cu) | 0x20u;
    cpu->cop0[PSX_COP0_EPC] = cpu->pc;
    bool bev = (sr & 0x400000u) != 0;
    sr = push_sr(sr);
    psx_kernel_dispatch(cpu, bev ? 0xBFC00180u : 0x80000080u);
    return 1;
}

void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
    psx_load_value_commit(cpu);
    crash_fmt("BREAK @ PC=0x%08X, code=0x%05X", pc, code);
}

int psx_game_break(CPUState* cpu, uint32_t code, uint32_t pc, int no_vector) {
    psx_cyc_batch_flush();
    if (!no_vector && psx_break_enter_guest_vector(cpu, pc)) return 1;
    psx_break(cpu, code, pc);
    return 0;  // not reached: the report halts
}

int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc) {
    psx_load_value_commit(cpu);
    uint32_t& sr = cpu->cop0[PSX_COP0_SR];
    if ((sr & 0x400000u) || psx_get_in_exception()) return 0;
    uint32_t w1 = rd(cpu, 0x80000080u), w2 = rd(cpu, 0x80000084u), w3 = rd(cpu, 0x80000088u);
    if ((w1 >> 26) != 15) return 0;
    uint32_t x = (w1 >> 16) & 31u;
    uint32_t op2 = w2 >> 26;
    if ((op2 != 13 && op2 != 9) || ((w2 >> 21) & 31u) != x || ((w2 >> 16) & 31u) != x) return 0;
    if ((w3 & 0xFC1FFFFFu) != 8 || ((w3 >> 21) & 31u) != x) return 0;
    uint32_t target = w1 << 16;
    if (op2 == 9) target += uint32_t(int32_t(int16_t(w2 & 0xFFFFu)));
    uint32_t page = target & 0x1FFF0000u;
    if (page < 0x00010000u || page > 0x001F0000u) return 0;
    uint32_t& cause = cpu->cop0[PSX_COP0_CAUSE];
    cause = (source_gpu_runtime_active() ? (cause & 0xFF00u) : (cause & 0x7FFFFF83u)) | 0x24u;
    cpu->cop0[PSX_COP0_EPC] = pc;
    sr = push_sr(sr);
    cpu->pc = 0x80000080u;
    if (s_break.count == 0) {
        uint32_t insn = 0;
        psx_peek_word(pc, &insn);
        s_break.first_pc = pc;
        s_break.first_code = (insn >> 6) & 0xFFFFFu;
    }
    if (s_break.count != 0xFFFFFFFFu) s_break.count++;
    return 1;
}

void psx_break_guest_vector_stats(uint32_t out[3]) {
    if (!out) return;
    out[0] = s_break.count;
    out[1] = s_break.first_pc;
    out[2] = s_break.first_code;
}

void psx_arith_overflow(CPUState* cpu) { crash_fmt("OVERFLOW @ PC=0x%08X", cpu->pc); }

void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc) {
    char buf[1024];
    Report r{buf, sizeof(buf), 0};
    buf[0] = 0;
    s_unaligned_hits++;
    rep(r, "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n  Callback table at 0x800DFEE0:",
        addr, pc, cpu->gpr[31], cpu->gpr[2], cpu->gpr[4], cpu->gpr[25], s_unaligned_hits);
    for (int i = 0; i <= 10; i++) rep(r, " [%d]=0x%08X", i, rd(cpu, 0x800DFEE0u + 4u * uint32_t(i)));
    rep(r, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X", rd(cpu, 0x800DFF0Cu), cpu->gpr[16], cpu->gpr[17],
        cpu->gpr[18]);
    trap_crash(buf);
}

void psx_unknown_dispatch(CPUState* cpu, uint32_t a, uint32_t p) {
    if (a == PSX_EXC_SENTINEL) {
        if (psx_get_in_exception()) {
            cpu->pc = 0;
            psx_exception_longjmp();
        }
        s_sentinel_reaches++;
        if (g_async_rfe_resume_pc) {
            s_async_rfe_resumes++;
            cpu->pc = g_async_rfe_resume_pc;
            return;
        }
    } else if (a == 0) {
        g_pc0_reason = 4;
        cpu->pc = 0;
        return;
    }
    if (p == 0x00000E10u) {
        cpu->pc = 0;
        return;
    }
    if (a & 3) {
        static char buf[16384];
        Report r{buf, sizeof(buf), 0};
        buf[0] = 0;
        rep(r,
            "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
            "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n"
            "  $a0:          0x%08X\n  $a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n"
            "  COP0_EPC:     0x%08X\n  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
            a, a & ~3u, p, cpu->pc, cpu->gpr[31], cpu->gpr[25], cpu->gpr[2], cpu->gpr[4], cpu->gpr[5], cpu->gpr[6],
            cpu->gpr[7], cpu->cop0[PSX_COP0_EPC], cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]);
        uint64_t total = crash_trace_dispatch_seq_get();
        uint64_t n = total < 32 ? total : 32;
        rep(r, "\n  dispatch_tail (last %d of %llu):\n", int(n), (unsigned long long)total);
        for (uint64_t k = 0; k < n; k++)
            rep(r, "    [%3d] 0x%08X\n", int(k), crash_trace_dispatch_ring_get(total - n + k));
        ram_scan(r, a);
        if ((a & ~3u) != a) ram_scan(r, a & ~3u);
        std::fputs(buf, stderr);
        trap_crash(buf);
    }
    // Stub recognition: small trampolines whose target can be computed.
    uint32_t w1 = rd(cpu, a), w2 = rd(cpu, a + 4), w3 = rd(cpu, a + 8);
    uint32_t op1 = w1 >> 26;
    if (op1 == 2) {
        cpu->pc = (a & 0xF0000000u) | ((w1 & 0x03FFFFFFu) << 2);
        return;
    }
    if ((w1 & 0xFC1FFFFFu) == 8) {
        cpu->pc = cpu->gpr[(w1 >> 21) & 31u];
        return;
    }
    uint32_t x = (w1 >> 16) & 31u;
    auto is_jr = [](uint32_t w, uint32_t reg) { return (w & 0xFC1FFFFFu) == 8 && ((w >> 21) & 31u) == reg; };
    if (op1 == 9 && ((w1 >> 21) & 31u) == 0 && x && is_jr(w2, x)) {
        cpu->pc = uint32_t(int32_t(int16_t(w1 & 0xFFFFu)));
        if ((w3 >> 26) == 9 && ((w3 >> 21) & 31u) == 0) {
            uint32_t y = (w3 >> 16) & 31u;
            if (y) cpu->gpr[y] = uint32_t(int32_t(int16_t(w3 & 0xFFFFu)));
        }
        return;
    }
    if (op1 == 15 && x) {
        uint32_t op2 = w2 >> 26;
        if ((op2 == 13 || op2 == 9) && ((w2 >> 21) & 31u) == x && ((w2 >> 16) & 31u) == x) {
            uint32_t target = op2 == 13 ? ((w1 << 16) | (w2 & 0xFFFFu))
                                        : ((w1 << 16) + uint32_t(int32_t(int16_t(w2 & 0xFFFFu))));
            if (is_jr(w3, x)) {
                cpu->pc = target;
                return;
            }
            // Jump table: sll d, s, 2; addu x, x, d; lw x, 0(x); jr x.
            uint32_t w4 = rd(cpu, a + 12), w5 = rd(cpu, a + 16), w6 = rd(cpu, a + 20);
            bool sll = (w3 & 0xFFE0003Fu) == 0 && ((w3 >> 6) & 31u) == 2;
            uint32_t d = (w3 >> 11) & 31u, sreg = (w3 >> 16) & 31u;
            uint32_t f4 = w4 & 0x3Fu;
            bool add = (w4 >> 26) == 0 && (f4 == 0x20 || f4 == 0x21) && ((w4 >> 11) & 31u) == x &&
                       ((((w4 >> 21) & 31u) == x && ((w4 >> 16) & 31u) == d) ||
                        (((w4 >> 21) & 31u) == d && ((w4 >> 16) & 31u) == x));
            bool lw = (w5 & 0xFFFF0000u) == (0x8C000000u | (x << 21) | (x << 16));
            bool jr = is_jr(w6, x) || (w6 == 0 && is_jr(rd(cpu, a + 24), x));
            if (sll && add && lw && jr) {
                cpu->pc = rd(cpu, target + cpu->gpr[sreg] * 4u);
                return;
            }
        }
    }
    g_debug_hooks->unknown_dispatch_record(a, p, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    if (fail_fast_unknown()) {
        psx_crash_trace_dump("fail_fast_unknown_dispatch");
        crash_fmt("FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
                  "psx_last_run_report.json\n(didezoiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                  "didezoiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  a, p, cpu->gpr[31], cpu->gpr[4], cpu->gpr[5]);
    }
    g_pc0_reason = 4;
    cpu->pc = 0;
}

uint64_t psx_unknown_dispatch_sentinel_reaches(void) { return s_sentinel_reaches; }

uint32_t traps_parity_rw(CPUState* cpu, uint32_t addr) { return rd(cpu, addr); }

uint64_t g_psx_bail_flattened = 0;

void psx_bail_record(uint32_t ret_addr, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp) {
    if (!s_bail_first.set) {
        s_bail_first = {ret_addr, wild_pc, site_sp, guest_sp, uint32_t(s_frame_count),
                        uint32_t(psx_get_in_exception()), true};
    }
    uint32_t h = ((ret_addr * 433u) ^ (wild_pc * 567u)) & (kBailSlots - 1);
    for (uint32_t k = 0; k < 16; k++) {
        BailRecord& b = s_bail[(h + k) & (kBailSlots - 1)];
        if (b.in_use && b.ret_addr == ret_addr && b.wild_pc == wild_pc) {
            b.count++;
            return;
        }
        if (!b.in_use) {
            b = {ret_addr, wild_pc, site_sp, guest_sp, 1, uint32_t(s_frame_count), 1};
            s_bail_distinct++;
            return;
        }
    }
    s_bail[h].count++;
}

void psx_bail_ledger_top(uint32_t* ret_addr, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp,
                         uint64_t* count, uint32_t* distinct) {
    const BailRecord* best = nullptr;
    for (const BailRecord& b : s_bail)
        if (b.in_use && (!best || b.count > best->count)) best = &b;
    if (ret_addr) *ret_addr = best ? best->ret_addr : 0;
    if (wild_pc) *wild_pc = best ? best->wild_pc : 0;
    if (site_sp) *site_sp = best ? best->site_sp : 0;
    if (guest_sp) *guest_sp = best ? best->guest_sp : 0;
    if (count) *count = best ? best->count : 0;
    if (distinct) *distinct = s_bail_distinct;
}

void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site) {
    if (s_trip.latched || prev_ra == 1 || cpu->gpr[31] != 1) return;
    s_trip = {true, site, pc, prev_ra, uint32_t(s_frame_count), uint32_t(psx_get_in_exception()), cpu->gpr[29]};
}

int psx_ra_tripwire_get(uint32_t* site, uint32_t* pc, uint32_t* prev_ra) {
    if (!s_trip.latched) return 0;
    if (site) *site = s_trip.site;
    if (pc) *pc = s_trip.pc;
    if (prev_ra) *prev_ra = s_trip.prev_ra;
    return 1;
}

void psx_traps_reset(void) {
    std::memset(s_bail, 0, sizeof(s_bail));
    s_bail_distinct = 0;
    std::memset(&s_bail_first, 0, sizeof(s_bail_first));
    std::memset(&s_trip, 0, sizeof(s_trip));
    std::memset(&s_break, 0, sizeof(s_break));
    s_unaligned_hits = 0;
}

}  // extern "C"
