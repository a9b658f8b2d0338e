// Overlay shadow diff: a selected call runs first in the interpreter for real
// while the lockstep shadow records its bus accesses, then natively on a copy
// of the starting state with its accesses answered from that record and the
// cycle counter, instruction cache and GTE side effects replayed. Every
// difference between the two states becomes a divergence record; the game
// keeps the interpreter's result. Emulation thread only; every global a run
// changes is put back, on the escape path too.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/mmio.h"
#include "core/scheduler.h"
#include "exec/abi/machine_entry.h"
#include "exec/gte.h"
#include "exec/lockstep.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "exec/shadow_diff.h"

using namespace ovl;

namespace {

constexpr int kRecordCap = 512;
constexpr int kRecordsPerEntry = 16;
constexpr int kContinuationRounds = 8192;
constexpr int32_t kMaxPasses = 32;
constexpr int32_t kNoReg = 255;

enum Kind {
    kGpr = 0, kPc = 1, kHi = 3, kLo = 4, kCop0 = 5, kGteData = 6, kGteCtrl = 7, kMulDivReady = 8, kGteReady = 9,
    kReadAbsorb = 10, kReadAbsorbWhich = 11, kReadFudge = 12, kLdWhich = 13, kLdAbsorb = 14, kCycles = 15,
    kNotReplayed = 16, kThreadSwitch = 18,
};

struct OverlayShadowDivergence {
    uint64_t seq;
    uint32_t addr;
    int32_t kind;
    int32_t index;
    uint64_t cycle_native;
    uint64_t cycle_interp;
    uint32_t trace_ops, replay_ops, trace_kind, trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi, lo;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};

struct Capture {
    int captured;
    uint32_t entry;
    uint32_t native[32], interp[32];
    uint32_t hi_native, hi_interp, lo_native, lo_interp;
};

// What a run changes and puts back.
struct Saved {
    OverlayCiSaved ci;
    int native_exec, mmio_watch, exec_phase;
    int32_t call_bail;
    uint32_t func_addr;
};

struct Run {
    bool active = false;
    int native_cand = -1;
    uint64_t epoch = 0;
    int thread_switch = 0;
    Saved saved{};
};

struct Counters {
    uint64_t calls, divergences, skipped;
    uint32_t escapes, escapes_native;
};

Run s_run;
Counters s_count;
OverlayShadowDivergence s_sdiv[kRecordCap];
int s_sdiv_count;
Capture s_capture;

constexpr const char* kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

bool in_ranges(const OverlayCandidate& c, uint32_t p) {
    for (int r = 0; r < c.nranges; ++r)
        if (p >= c.range_start[r] && p - c.range_start[r] < c.range_len[r]) return true;
    return false;
}

bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
    for (int i = 0; i < a.nranges; ++i)
        for (int j = 0; j < b.nranges; ++j) {
            const uint64_t a0 = a.range_start[i], a1 = a0 + a.range_len[i];
            const uint64_t b0 = b.range_start[j], b1 = b0 + b.range_len[j];
            if (a0 < b1 && b0 < a1) return true;
        }
    return false;
}

Saved save() {
    return {overlay_loader_ci_save(), g_native_exec, g_shadow_mmio_watch, g_exec_phase, g_psx_call_bail,
            g_debug_current_func_addr};
}

// The native switch and the check points' suppression.
void restore_switches(const Saved& v) {
    g_native_exec = v.native_exec;
    overlay_loader_ci_restore(v.ci);
}

void restore_all(const Saved& v) {
    restore_switches(v);
    g_shadow_mmio_watch = v.mmio_watch;
    psx_exec_phase_set(v.exec_phase);
    g_psx_call_bail = v.call_bail;
    g_debug_current_func_addr = v.func_addr;
}

void flush_pending() {
    if (PsxOverlayFlushFn f = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        psx_store_watch_refresh();
        f(0, 0);
    }
}

// Step 5b: the native function on the scratch state, then its continuations.
void run_native(OverlayCandidate& c, int ci, CPUState& scratch, uint32_t return_pc) {
    s_run.native_cand = ci;
    const PsxOverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
    if (saved_flush) saved_flush(0, 0);
    g_overlay_flush_pending_cycles = c.dll >= 0 && c.dll < kLoadedCap ? g_dll_flush[c.dll] : nullptr;
    psx_store_watch_refresh();
    const int phase = g_exec_phase;
    psx_exec_phase_set(PSX_EXEC_PHASE_NATIVE);
    c.native(&scratch);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    g_overlay_flush_pending_cycles = saved_flush;
    psx_store_watch_refresh();
    psx_exec_phase_set(phase);
    for (int round = 0; round < kContinuationRounds; ++round) {
        const uint32_t next = scratch.pc;
        if (next == 0 || next == return_pc || g_psx_call_bail) break;
        scratch.pc = 0;
        psx_exec_phase_set(PSX_EXEC_PHASE_STATIC);
        psx_dispatch_call(&scratch, next, return_pc);
        psx_exec_phase_set(phase);
    }
    s_run.native_cand = -1;
}

struct Diff {
    int32_t kind = -1, index = -1, reg = kNoReg, hi = 0, lo = 0;
    uint32_t native = 0, interp = 0;
    bool found() const { return kind >= 0; }
    void set(int32_t k, int32_t i, uint32_t n, uint32_t v) {
        if (found()) return;
        kind = k;
        index = i;
        native = n;
        interp = v;
    }
    template <typename T>
    void words(int32_t k, const T* n, const T* v, int count) {
        for (int i = 0; i < count && !found(); ++i)
            if (n[i] != v[i]) set(k, i, uint32_t(n[i]), uint32_t(v[i]));
    }
};

// A call that returned leaves pc at 0 (native) or at the return address
// (interpreter): both read as 0.
uint32_t returned_pc(uint32_t pc, uint32_t return_pc) { return pc == return_pc ? 0 : pc; }

Diff compare(const CPUState& n, const CPUState& v, uint32_t return_pc, uint64_t native_cycles,
             uint64_t interp_cycles) {
    Diff d;
    if (returned_pc(n.pc, return_pc) != returned_pc(v.pc, return_pc)) d.set(kPc, -1, n.pc, v.pc);
    d.words(kGpr, n.gpr, v.gpr, 32);
    if (d.kind == kGpr) d.reg = d.index;
    if (!d.found() && n.hi != v.hi) {
        d.set(kHi, -1, n.hi, v.hi);
        d.hi = 1;
    }
    if (!d.found() && n.lo != v.lo) {
        d.set(kLo, -1, n.lo, v.lo);
        d.lo = 1;
    }
    d.words(kCop0, n.cop0, v.cop0, 32);
    d.words(kGteData, n.gte_data, v.gte_data, 32);
    d.words(kGteCtrl, n.gte_ctrl, v.gte_ctrl, 32);
    if (n.muldiv_ready_cycle != v.muldiv_ready_cycle)
        d.set(kMulDivReady, -1, uint32_t(n.muldiv_ready_cycle), uint32_t(v.muldiv_ready_cycle));
    if (n.gte_ready_cycle != v.gte_ready_cycle)
        d.set(kGteReady, -1, uint32_t(n.gte_ready_cycle), uint32_t(v.gte_ready_cycle));
    d.words(kReadAbsorb, n.read_absorb, v.read_absorb, 33);
    if (n.read_absorb_which != v.read_absorb_which) d.set(kReadAbsorbWhich, -1, n.read_absorb_which, v.read_absorb_which);
    if (n.read_fudge != v.read_fudge) d.set(kReadFudge, -1, n.read_fudge, v.read_fudge);
    if (n.ld_which != v.ld_which) d.set(kLdWhich, -1, n.ld_which, v.ld_which);
    if (n.ld_absorb != v.ld_absorb) d.set(kLdAbsorb, -1, n.ld_absorb, v.ld_absorb);
    if (native_cycles != interp_cycles) d.set(kCycles, -1, uint32_t(native_cycles), uint32_t(interp_cycles));
    return d;
}

struct ReplayResult {
    bool clean = false;
    uint32_t trace_ops = 0, replay_ops = 0, pc = 0, addr = 0, expected = 0, actual = 0;
    int kind = 0;
    uint64_t native_end = 0;
};

void note_divergence(OverlayCandidate& c, const CPUState& native, const CPUState& interp, const Diff& d,
                     const ReplayResult& rr, uint64_t native_cycles, uint64_t interp_cycles) {
    c.device_touch = 1;
    c.diff_passes = 0;
    ++s_count.divergences;
    if (s_run.thread_switch && c.state != kCandBlacklisted) {
        c.state = kCandBlacklisted;
        if (g_valid_count > 0) --g_valid_count;
        msg("blacklist shadow scheduler divergence 0x%08X", c.addr);
    }
    if (!s_capture.captured) {
        s_capture.captured = 1;
        s_capture.entry = c.addr;
        std::memcpy(s_capture.native, native.gpr, sizeof s_capture.native);
        std::memcpy(s_capture.interp, interp.gpr, sizeof s_capture.interp);
        s_capture.hi_native = native.hi;
        s_capture.hi_interp = interp.hi;
        s_capture.lo_native = native.lo;
        s_capture.lo_interp = interp.lo;
    }
    int of_entry = 0;
    for (int i = 0; i < s_sdiv_count; ++i) of_entry += s_sdiv[i].addr == c.addr;
    if (s_sdiv_count >= kRecordCap || of_entry >= kRecordsPerEntry) return;
    s_sdiv[s_sdiv_count++] = {s_count.calls, c.addr,     d.kind,         d.index,       native_cycles,
                              interp_cycles, rr.trace_ops, rr.replay_ops, uint32_t(rr.kind), rr.pc,
                              rr.addr,       rr.expected, rr.actual,     d.reg,         d.native,
                              d.interp,      d.hi,         d.lo,          -1,            0,
                              0};
}

void escape_cleanup() {
    const bool native = s_run.native_cand >= 0;
    if (native) {
        OverlayCandidate& c = g_cand[s_run.native_cand];
        c.device_touch = 1;
        c.diff_passes = 0;
    }
    gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_count.escapes;
    if (native) {
        ++s_count.escapes_native;
        gte_precision_speculative_end();
    }
    restore_all(s_run.saved);
    s_run.native_cand = -1;
    s_run.active = false;
    g_overlay_shadow_active = 0;
}

// Bounded appends: a piece is written whole or not at all.
struct Out {
    char* buf;
    int size, len = 0;
    bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= size) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size_t(size - len), fmt, ap);
        va_end(ap);
        if (n < 0 || n >= size - len) {
            buf[len] = 0;
            return false;
        }
        len += n;
        return true;
    }
};

}  // namespace

int cand_selected_for_diff(int ci) {
    const uint32_t d = diff_address() & 0x1FFFFFFFu;
    if (d == 0) return 1;
    const OverlayCandidate& c = g_cand[ci];
    if (c.addr == d || in_ranges(c, d)) return 1;
    for (int k = idx_find(d); k >= 0; k = g_cand[k].next)
        if (g_cand[k].addr == d && ranges_overlap(g_cand[k], c)) return 1;
    return 0;
}

int overlay_shadow_native_candidate() { return s_run.native_cand; }

int run_shadow_diff(CPUState* cpu, int ci, uint32_t pc) {
    OverlayCandidate& c = g_cand[ci];
    // 1: in the shadow, with the check points quiet and native runs off.
    s_run.active = true;
    g_overlay_shadow_active = 1;
    s_run.epoch = psx_exception_setjmp_epoch();
    s_run.saved = save();
    OverlayCiPolicy quiet = s_run.saved.ci.policy;
    quiet.suppress = true;
    quiet.rate = 0;
    overlay_loader_set_ci_policy(quiet);
    g_native_exec = 0;
    s_run.thread_switch = 0;

    // 2, 3: the interpreter's run, recorded.
    const CPUState start = *cpu;
    const uint64_t t0 = psx_get_cycle_count();
    bool recorded = false;
    if (psx_icache_shadow_record_begin()) {
        recorded = ls_shadow_record_begin() != 0;
        if (!recorded) psx_icache_shadow_abort();
    }
    const int ran = dirty_ram_dispatch(cpu, pc, start.gpr[31]);
    ReplayResult rr;
    int exception = 0;
    const bool replayable = recorded && ls_shadow_record_end(&rr.trace_ops, &exception) != 0;
    ++s_count.calls;
    const CPUState interp = *cpu;
    const uint64_t interp_end = psx_get_cycle_count();

    // 4: nothing to replay; the interpreter's result stands. A target the
    // interpreter declined did not run at all: the caller runs it.
    if (!ran || !replayable || exception) {
        if (ran) ++s_count.skipped;
        else --s_count.calls;
        psx_icache_shadow_abort();
        restore_switches(s_run.saved);
        s_run.active = false;
        g_overlay_shadow_active = 0;
        return ran;
    }

    // 5: the native run against the record.
    CPUState scratch = start;
    bool gte_began = false;
    rr.native_end = t0;
    if (ls_shadow_replay_begin()) {
        if (psx_icache_shadow_replay_begin()) {
            if (psx_cycle_replay_begin(t0)) {
                if (gte_replay_side_effects_begin()) {
                    gte_began = true;
                    // Under a tier hold the check counts the blocked dispatch.
                    if (tier_native_allowed(pc)) run_native(c, ci, scratch, start.gpr[31]);
                    gte_replay_side_effects_end();
                }
                rr.native_end = psx_cycle_replay_end();
            }
            psx_icache_shadow_replay_end();
        }
        rr.clean = ls_shadow_replay_end(&rr.replay_ops, &rr.kind, &rr.pc, &rr.addr, &rr.expected, &rr.actual) != 0;
    }

    // 6
    psx_icache_shadow_abort();
    const Saved& v = s_run.saved;
    g_debug_current_func_addr = v.func_addr;
    g_psx_call_bail = v.call_bail;
    OverlayCiSaved counts = overlay_loader_ci_save();
    counts.rate_counter = v.ci.rate_counter;
    counts.suppressed = v.ci.suppressed;
    overlay_loader_ci_restore(counts);

    // 7, 8
    const uint64_t native_cycles = rr.native_end - t0, interp_cycles = interp_end - t0;
    Diff d;
    if (!rr.clean || !gte_began) d.set(kNotReplayed, -1, 0, 0);
    else d = compare(scratch, interp, start.gpr[31], native_cycles, interp_cycles);
    if (!d.found() && s_run.thread_switch) d.set(kThreadSwitch, -1, 0, 0);
    if (!d.found()) {
        if (c.diff_passes < kMaxPasses) ++c.diff_passes;
    } else {
        note_divergence(c, scratch, interp, d, rr, native_cycles, interp_cycles);
    }
    restore_switches(v);
    s_run.active = false;
    g_overlay_shadow_active = 0;
    return 1;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_entry) {
    if (calls) *calls = s_count.calls;
    if (divergences) *divergences = s_count.divergences;
    if (first_entry) *first_entry = s_capture.captured ? s_capture.entry : 0;
}

int overlay_loader_dump_shadow(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    Out o{buffer, size};
    // Room for the closing "]}" whatever is left out.
    o.size = size > 2 ? size - 2 : 0;
    const bool head = o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          diff_mode(), (unsigned long long)s_count.calls, (unsigned long long)s_count.divergences,
          (unsigned long long)s_count.skipped, (unsigned long long)dispatch_counters().interior_gated,
          g_overlay_shadow_active, g_native_exec, s_count.escapes, s_count.escapes_native);
    if (!head) return 0;
    for (int i = 0; i < s_sdiv_count && o.len + 200 < size; ++i) {
        const OverlayShadowDivergence& r = s_sdiv[i];
        o.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
              "\"replay_ops\":%u,\"trace_kind\":%u,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
              "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
              i ? "," : "", (unsigned long long)r.seq, r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp,
              r.hi, r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp, (unsigned long long)r.cycle_native,
              (unsigned long long)r.cycle_interp, r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr,
              r.trace_expected, r.trace_actual);
    }
    o.size = size;
    o.put("]}");
    return o.len;
}

int overlay_loader_dump_shadow_detail(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    buffer[0] = 0;
    Out o{buffer, size};
    const Capture& c = s_capture;
    // Room for the hi and lo objects and the closing brace.
    constexpr int kTail = 112;
    o.size = size > kTail ? size - kTail : 0;
    if (!o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", c.captured, c.entry)) return 0;
    bool first = true;
    for (int r = 0; r < 32; ++r) {
        if (c.native[r] == c.interp[r]) continue;
        if (o.put("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",", r,
                  kRegNames[r], c.native[r], c.interp[r]))
            first = false;
    }
    o.size = size;
    o.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          c.hi_native, c.hi_interp, c.lo_native, c.lo_interp);
    return o.len;
}

void overlay_shadow_reset() {
    s_run = Run{};
    s_count = Counters{};
    s_sdiv_count = 0;
    s_capture = Capture{};
}

int psx_overlay_shadow_diff_active() { return g_overlay_shadow_active; }

extern "C" {

int overlay_loader_shadow_native_thread_switch_bail(void) {
    if (s_run.native_cand < 0) return 0;
    s_run.thread_switch = 1;
    g_psx_call_bail = 1;
    return 1;
}

void overlay_loader_shadow_escape_fixup(uint64_t epoch) {
    flush_pending();
    if (s_run.active && s_run.epoch >= epoch) escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    flush_pending();
    if (s_run.active) escape_cleanup();
}

}  // extern "C"
