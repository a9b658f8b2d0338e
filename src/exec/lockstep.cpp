// Lockstep verifier: compiled guest code runs for real while the bus records
// its accesses into one trace; the interpreter then re-executes the same
// stretch from a copy of the starting CPU state with its reads answered from
// the trace and its writes compared with it. A block verifier works between
// basic-block leaders, a function verifier between function entry and exit,
// and the shadow check serves the overlay shadow diff. Emulation thread only.
#include "core/memory.h"
#include "exec/lockstep.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "core/debug_hooks.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "exec/abi/psx_abi.h"
#include "exec/interpreter.h"

extern "C" {
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;
int g_ls_dirty_observe = 0;
}

namespace {

constexpr uint32_t kTraceCap = 65536;
constexpr uint32_t kReportEntries = 48;
constexpr int kBlockSteps = 512;
constexpr uint32_t kFuncSteps = 250000;
constexpr uint32_t kLow29 = 0x1FFFFFFFu;
constexpr uint32_t kGuestFloor = 0x10000u;

enum Mismatch { kNoMismatch = 0, kReadAccess = 1, kWriteAccess = 2, kWriteValue = 3 };
// Function verifier kinds (the block verifier's are named by kBlockKinds).
enum FuncKind {
    kFnNone = 0, kFnGpr = 1, kFnHi = 2, kFnLo = 3, kFnPc = 4, kFnWriteVal = 5, kFnReadAddr = 6,
    kFnWriteAddr = 7, kFnExhausted = 8, kFnLeftover = 9, kFnPathCap = 10, kFnUnsupported = 11,
};
constexpr const char* kBlockKinds[] = {"none",      "reg",        "hi",        "lo",
                                       "write-val", "read-addr",  "write-addr", "trace-exhausted",
                                       "compiled-extra-ops", "path-cap"};
constexpr const char* kFuncKinds[] = {"none",      "gpr",        "hi",         "lo",
                                      "pc",        "write-val",  "read-addr",  "write-addr",
                                      "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

struct TraceEntry {
    uint8_t kind;  // 0 read, 1 write
    uint8_t size;
    uint32_t address;
    uint32_t value;
};
TraceEntry s_ls_trace[kTraceCap];

struct Trace {
    uint32_t trace_ops, replay_ops;
    bool overflow, unreplayable, diverged, exhausted;
    int mismatch;
    uint32_t mismatch_pc, addr, expected, actual;
    uint32_t replay_pc;
};
Trace s_t;

struct Divergence {
    int found, kind;
    uint32_t frame, start, pc, addr, expected, actual;
    int reg;
    uint32_t trace_ops, replay_ops, steps;
    int div_idx;
    uint32_t entries;
    TraceEntry trace[kReportEntries];
};

struct BlockVerifier {
    uint32_t lo, hi;
    int record_only, recording;
    uint32_t start_pc;
    CPUState snap;
    uint64_t checked;
    Divergence div;
};
BlockVerifier s_blk;

struct FuncVerifier {
    uint32_t lo, hi;
    int record_only, armed, exception, started;
    uint32_t entry_pc, segment_pc, entry_frame;
    CPUState snap;
    uint64_t segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict, skipped_disabled;
    Divergence div;
};
FuncVerifier s_fn;

enum ShadowState { kShadowIdle = 0, kShadowRecording = 1, kShadowReplaying = 2 };
int s_shadow;
int s_shadow_exception;

uint32_t frame_now() { return uint32_t(s_frame_count); }

void clear_replay() {
    s_t.replay_ops = 0;
    s_t.diverged = s_t.exhausted = false;
    s_t.mismatch = kNoMismatch;
    s_t.mismatch_pc = s_t.addr = s_t.expected = s_t.actual = 0;
}

void clear_trace() {
    s_t.trace_ops = 0;
    s_t.overflow = s_t.unreplayable = false;
    clear_replay();
}

void record(uint8_t kind, uint32_t address, int size, uint32_t value) {
    if (s_t.trace_ops >= kTraceCap) {
        s_t.overflow = true;
        return;
    }
    s_ls_trace[s_t.trace_ops++] = {kind, uint8_t(size), address, value};
}

void latch(int kind, uint32_t address, uint32_t expected, uint32_t actual) {
    if (s_t.diverged) return;
    s_t.diverged = true;
    s_t.mismatch = kind;
    s_t.mismatch_pc = s_t.replay_pc;
    s_t.addr = address;
    s_t.expected = expected;
    s_t.actual = actual;
}

void copy_trace(Divergence& d) {
    d.entries = s_t.trace_ops < kReportEntries ? s_t.trace_ops : kReportEntries;
    std::memcpy(d.trace, s_ls_trace, d.entries * sizeof(TraceEntry));
    d.div_idx = int(s_t.replay_ops);
}

// What a replay touches outside the verifier, put back afterwards.
struct InterpSaved {
    InterpUnsupported unsupported;
    uint32_t last_store_pc, current_func;
    uint64_t aborts, insns;
};
InterpSaved replay_enter() {
    InterpSaved saved{g_interp_unsupported, g_debug_last_store_pc, g_debug_current_func_addr, g_dirty_ram_aborts,
                      g_dirty_ram_insns_run};
    interp_clear_unsupported();
    g_ls_replay_active = 1;
    psx_check_modes_refresh();
    psx_cyc_batch_reroute();
    g_ls_mode = 2;
    psx_store_watch_refresh();
    // The replay steps with exec_one, which takes the extras as settled.
    interp_refresh_extras();
    return saved;
}
void replay_leave(const InterpSaved& saved) {
    g_ls_mode = 0;
    psx_store_watch_refresh();
    g_ls_replay_active = 0;
    psx_check_modes_refresh();
    g_interp_unsupported = saved.unsupported;
    g_debug_last_store_pc = saved.last_store_pc;
    g_debug_current_func_addr = saved.current_func;
    g_dirty_ram_aborts = saved.aborts;
    g_dirty_ram_insns_run = saved.insns;
}

// One interpreter step of the replay; the next pc.
uint32_t replay_step(CPUState& cpu, uint32_t pc) {
    s_t.replay_pc = pc;
    uint32_t next = 0;
    return exec_one(&cpu, pc, &next) ? cpu.pc : next;
}

bool in_window(uint32_t f, uint32_t lo, uint32_t hi) { return f >= lo && f <= hi; }

// Block verifier step 3: replays the recorded block up to leader.
void replay_block(uint32_t leader, uint32_t f) {
    CPUState local = s_blk.snap;
    local.pc = s_blk.start_pc | 0x80000000u;
    clear_replay();
    const InterpSaved saved = replay_enter();
    uint32_t pc = local.pc;
    for (int n = 0; n < kBlockSteps; ++n) {
        pc = replay_step(local, pc);
        if (g_interp_unsupported.set || s_t.diverged || s_t.exhausted) break;
        if ((pc & kLow29) == (leader & kLow29)) break;
    }
    replay_leave(saved);
    ++s_blk.checked;
    if (!s_t.diverged || s_blk.div.found) return;
    Divergence& d = s_blk.div;
    copy_trace(d);
    d.kind = s_t.mismatch == kReadAccess ? 5 : s_t.mismatch == kWriteAccess ? 6 : s_t.mismatch == kWriteValue ? 4 : 7;
    d.found = 1;
    d.frame = f;
    d.start = s_blk.start_pc;
    d.pc = s_t.mismatch_pc;
    d.addr = s_t.addr;
    d.expected = s_t.expected;
    d.actual = s_t.actual;
}

void block_at_leader(uint32_t pc, CPUState* cpu) {
    if (!cpu || s_blk.hi == 0 || s_blk.div.found || g_ls_mode == 2) return;
    const uint32_t f = frame_now();
    if (!in_window(f, s_blk.lo, s_blk.hi)) {
        if (g_ls_mode == 1) {
            g_ls_mode = 0;
            psx_store_watch_refresh();
            s_blk.recording = 0;
        }
        return;
    }
    if (s_blk.recording && g_ls_mode == 1) {
        g_ls_mode = 0;
        psx_store_watch_refresh();
        if (s_blk.record_only) {
            ++s_blk.checked;
        } else {
            replay_block(pc, f);
            if (s_blk.div.found) {
                s_blk.recording = 0;
                return;
            }
        }
    }
    s_blk.recording = 0;
    if (pc >= kGuestFloor && g_ls_dirty_observe == 0 && pc < g_psx_ram_size) {
        s_blk.snap = *cpu;
        s_blk.start_pc = pc;
        clear_trace();
        s_blk.recording = 1;
        g_ls_mode = 1;
        psx_store_watch_refresh();
    }
}

void func_at_leader(uint32_t pc, CPUState* cpu) {
    if (!cpu || s_fn.started || s_fn.div.found || g_ls_mode != 0) return;
    s_fn.snap = *cpu;
    s_fn.segment_pc = pc | 0x80000000u;
    clear_trace();
    s_fn.started = 1;
    g_ls_mode = 1;
    psx_store_watch_refresh();
}

// Function verifier step 4 and 5.
void replay_function(const CPUState& compiled) {
    CPUState local = s_fn.snap;
    local.pc = s_fn.segment_pc;
    const uint32_t end = compiled.pc;
    // Where the replayed function returns to its caller: past it the
    // interpreter runs code the compiled function never ran.
    const uint32_t caller = s_fn.snap.gpr[31] & kLow29;
    clear_replay();
    const InterpSaved saved = replay_enter();
    uint32_t pc = local.pc, steps = 0;
    bool ended = false, capped = false;
    for (;;) {
        if (steps >= kFuncSteps) {
            capped = true;
            break;
        }
        pc = replay_step(local, pc);
        ++steps;
        if (s_t.diverged || s_t.exhausted || g_interp_unsupported.set) break;
        if (end != 0 && (pc & kLow29) == (end & kLow29) && s_t.replay_ops == s_t.trace_ops) {
            ended = true;
            break;
        }
        if (caller != 0 && (pc & kLow29) == caller) {
            // A compiled function that left pc at 0 returned normally.
            ended = end == 0 && s_t.replay_ops == s_t.trace_ops;
            break;
        }
    }
    const InterpUnsupported unsupported = g_interp_unsupported;
    replay_leave(saved);
    ++s_fn.segments_checked;
    if (s_fn.div.found) return;

    int kind = kFnNone, reg = 0;
    uint32_t at = 0, addr = 0, expected = 0, actual = 0;
    if (s_t.diverged) {
        kind = s_t.mismatch == kReadAccess    ? kFnReadAddr
               : s_t.mismatch == kWriteAccess ? kFnWriteAddr
               : s_t.mismatch == kWriteValue  ? kFnWriteVal
                                              : kFnExhausted;
        at = s_t.mismatch_pc;
        addr = s_t.addr;
        expected = s_t.expected;
        actual = s_t.actual;
    } else if (s_t.exhausted) {
        kind = kFnExhausted;
        at = s_t.replay_pc;
        expected = s_t.trace_ops;
        actual = s_t.replay_ops;
    } else if (unsupported.set) {
        kind = kFnUnsupported;
        at = unsupported.pc;
        actual = unsupported.word;
    } else if (capped) {
        kind = kFnPathCap;
        at = pc;
        expected = end;
        actual = pc;
    } else if (s_t.trace_ops != s_t.replay_ops) {
        kind = kFnLeftover;
        at = pc;
        expected = s_t.trace_ops;
        actual = s_t.replay_ops;
    } else if (!ended) {
        kind = kFnPc;
        at = pc;
        expected = pc;
        actual = end;
    } else {
        for (int r = 0; r < 32 && kind == kFnNone; ++r)
            if (local.gpr[r] != compiled.gpr[r]) {
                kind = kFnGpr;
                reg = r;
                expected = local.gpr[r];
                actual = compiled.gpr[r];
            }
        if (kind == kFnNone && local.hi != compiled.hi) {
            kind = kFnHi;
            expected = local.hi;
            actual = compiled.hi;
        } else if (kind == kFnNone && local.lo != compiled.lo) {
            kind = kFnLo;
            expected = local.lo;
            actual = compiled.lo;
        }
        at = pc;
    }
    if (kind == kFnNone) return;
    Divergence& d = s_fn.div;
    copy_trace(d);
    d.found = 1;
    d.kind = kind;
    d.frame = s_fn.entry_frame;
    d.start = s_fn.segment_pc;
    d.pc = at;
    d.addr = addr;
    d.expected = expected;
    d.actual = actual;
    d.reg = reg;
    d.trace_ops = s_t.trace_ops;
    d.replay_ops = s_t.replay_ops;
    d.steps = steps;
}

int print_trace(char* buffer, size_t size, int n, const Divergence& d) {
    for (uint32_t i = 0; i < d.entries; ++i) {
        if (n < 0 || size_t(n) + 48 >= size) break;
        const TraceEntry& e = d.trace[i];
        n += std::snprintf(buffer + n, size - size_t(n), "%s\"%c%d:%08X=%08X\"", i ? "," : "",
                           e.kind ? 'W' : 'R', e.size, e.address, e.value);
    }
    if (n >= 0 && size_t(n) < size) n += std::snprintf(buffer + n, size - size_t(n), "]}");
    return n;
}

const char* kind_name(const char* const* names, size_t count, int kind) {
    return kind >= 0 && size_t(kind) < count ? names[kind] : "none";
}

}  // namespace

extern "C" {

uint32_t ls_read_hook(uint32_t address, int size, uint32_t value) {
    if (g_ls_mode == 1) {
        record(0, address, size, value);
        return value;
    }
    if (g_ls_mode != 2) return value;
    if (s_t.replay_ops >= s_t.trace_ops) {
        s_t.exhausted = true;
        return 0;
    }
    const TraceEntry& e = s_ls_trace[s_t.replay_ops];
    if (e.kind == 0 && e.size == size && e.address == address) {
        ++s_t.replay_ops;
        return e.value;
    }
    latch(kReadAccess, address, address, e.address);
    return 0;
}

void ls_write_hook(uint32_t address, int size, uint32_t value) {
    if (g_ls_mode == 1) {
        record(1, address, size, value);
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_t.replay_ops >= s_t.trace_ops) {
        s_t.exhausted = true;
        return;
    }
    const TraceEntry& e = s_ls_trace[s_t.replay_ops];
    if (e.kind == 1 && e.size == size && e.address == address) {
        if (e.value != value) latch(kWriteValue, address, value, e.value);
        ++s_t.replay_ops;
        return;
    }
    latch(kWriteAccess, address, address, e.address);
}

void ls_shadow_record_unreplayable(uint32_t, uint32_t) {
    if (s_shadow == kShadowRecording) s_t.unreplayable = true;
}

void ls_note_exception_entry(void) {
    if (s_fn.armed) s_fn.exception = 1;
    if (s_shadow == kShadowRecording) s_shadow_exception = 1;
}

void ls_at_leader(uint32_t pc, CPUState* cpu) {
    if (s_fn.armed) func_at_leader(pc, cpu);
    else block_at_leader(pc, cpu);
}

void ls_func_enter(uint32_t address, CPUState* cpu) {
    if (!cpu || s_fn.hi == 0 || s_fn.div.found) return;
    if (g_ls_replay_active || g_ls_mode != 0 || s_fn.armed) {
        ++s_fn.skipped_conflict;
        return;
    }
    if (psx_get_in_exception()) {
        ++s_fn.skipped_irq;
        return;
    }
    const uint32_t f = frame_now();
    if (!in_window(f, s_fn.lo, s_fn.hi)) {
        ++s_fn.skipped_disabled;
        return;
    }
    const uint32_t p = address & kLow29;
    if (p < kGuestFloor || p >= g_psx_ram_size) return;
    s_fn.armed = 1;
    s_fn.entry_pc = s_fn.segment_pc = address;
    s_fn.entry_frame = f;
    s_fn.exception = s_fn.started = 0;
}

void ls_func_exit(uint32_t address, CPUState* cpu, int handled) {
    if (!s_fn.armed) return;
    s_fn.armed = 0;
    g_ls_mode = 0;
    psx_store_watch_refresh();
    if (address != s_fn.entry_pc) ++s_fn.skipped_conflict;
    else if (!s_fn.started || !cpu || !handled) ++s_fn.skipped_unhandled;
    else if (s_fn.exception) ++s_fn.skipped_irq;
    else if (s_t.overflow) ++s_fn.skipped_overflow;
    else if (s_fn.record_only) ++s_fn.segments_checked;
    else replay_function(*cpu);
}

void ls_set_window(uint32_t lo, uint32_t hi) {
    s_blk.lo = lo;
    s_blk.hi = hi;
}
void ls_set_record_only(int on) { s_blk.record_only = on != 0; }
void ls_func_set_window(uint32_t lo, uint32_t hi) {
    s_fn.lo = lo;
    s_fn.hi = hi;
}
void ls_func_set_record_only(int on) { s_fn.record_only = on != 0; }

int ls_get_diverge_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const Divergence& d = s_blk.div;
    int n = std::snprintf(buffer, size,
                          "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"addr\":\"0x%08X\",\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\","
                          "\"reg\":%d,\"blocks_checked\":%llu,\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
                          d.found, kind_name(kBlockKinds, std::size(kBlockKinds), d.kind), d.frame, d.start, d.pc,
                          d.addr, d.expected, d.actual, 0, (unsigned long long)s_blk.checked, s_blk.lo, s_blk.hi,
                          d.div_idx);
    n = print_trace(buffer, size, n, d);
    return n < 0 ? 0 : size_t(n) < size ? n : int(size - 1);
}

int ls_get_func_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const Divergence& d = s_fn.div;
    int n = std::snprintf(
        buffer, size,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        d.found, kind_name(kFuncKinds, std::size(kFuncKinds), d.kind), d.frame, d.start, d.pc, d.addr, d.expected,
        d.actual, d.reg, (unsigned long long)s_fn.segments_checked, (unsigned long long)s_fn.skipped_irq,
        (unsigned long long)s_fn.skipped_overflow, (unsigned long long)s_fn.skipped_unhandled,
        (unsigned long long)s_fn.skipped_conflict, (unsigned long long)s_fn.skipped_disabled, s_fn.lo, s_fn.hi,
        d.trace_ops, d.replay_ops, d.steps, d.div_idx);
    n = print_trace(buffer, size, n, d);
    return n < 0 ? 0 : size_t(n) < size ? n : int(size - 1);
}

int ls_shadow_record_begin(void) {
    if (s_shadow != kShadowIdle || g_ls_mode != 0 || g_ls_replay_active || s_fn.armed || s_blk.recording) return 0;
    clear_trace();
    s_shadow_exception = 0;
    s_shadow = kShadowRecording;
    g_ls_mode = 1;
    psx_store_watch_refresh();
    return 1;
}

int ls_shadow_record_end(uint32_t* trace_ops, int* exception) {
    if (s_shadow != kShadowRecording) return 0;
    g_ls_mode = 0;
    psx_store_watch_refresh();
    s_shadow = kShadowIdle;
    if (trace_ops) *trace_ops = s_t.trace_ops;
    if (exception) *exception = s_shadow_exception;
    return !s_t.overflow && !s_t.unreplayable;
}

int ls_shadow_replay_begin(void) {
    if (s_shadow != kShadowIdle || g_ls_mode != 0 || g_ls_replay_active || s_t.overflow || s_t.unreplayable)
        return 0;
    s_shadow = kShadowReplaying;
    clear_replay();
    g_ls_replay_active = 1;
    psx_check_modes_refresh();
    psx_cyc_batch_reroute();
    g_ls_mode = 2;
    psx_store_watch_refresh();
    return 1;
}

int ls_shadow_replay_end(uint32_t* replay_ops, int* kind, uint32_t* pc, uint32_t* addr, uint32_t* expected,
                         uint32_t* actual) {
    if (s_shadow != kShadowReplaying) return 0;
    g_ls_mode = 0;
    psx_store_watch_refresh();
    g_ls_replay_active = 0;
    psx_check_modes_refresh();
    s_shadow = kShadowIdle;
    if (replay_ops) *replay_ops = s_t.replay_ops;
    if (kind) *kind = s_t.mismatch;
    if (pc) *pc = s_t.mismatch_pc;
    if (addr) *addr = s_t.addr;
    if (expected) *expected = s_t.expected;
    if (actual) *actual = s_t.actual;
    return s_t.replay_ops == s_t.trace_ops && !s_t.diverged && !s_t.exhausted;
}

void ls_shadow_abort(void) {
    g_ls_mode = 0;
    psx_store_watch_refresh();
    g_ls_replay_active = 0;
    psx_check_modes_refresh();
    s_shadow = kShadowIdle;
    s_shadow_exception = 0;
}

void ls_reset(void) {
    ls_shadow_abort();
    s_blk = BlockVerifier{};
    s_fn = FuncVerifier{};
    clear_trace();
    g_ls_suppress_record = 0;
    psx_check_modes_refresh();
    g_ls_dirty_observe = 0;
}

}  // extern "C"
