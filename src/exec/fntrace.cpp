// The dispatch hook every compiled dispatch passes through: mod and
// translator notes, the recent-dispatch and stack-region rings, the armed
// function trace, bail transitions, and detection of the game's start.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/cdrom_regs.h"
#include "core/code_pages.h"
#include "core/core_services.h"
#include "core/debug_hooks.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "exec/mod_hooks.h"
#include "core/state_services.h"
#include "base/env_switches.h"
#include "base/zero_pages.h"

namespace {
uint32_t s_entry_pc;  // low 29 bits; 0 = none
int s_game_started;

uint32_t s_arm[PSX_FNTRACE_ARM_MAX];
uint32_t s_arm_count;
bool s_arm_all;
int s_fntrace_all = -1;  // PSX_FNTRACE_ALL, -1 until read
// False only when nothing can arm the ring (the switch read as off), so the
// usual dispatch makes one test.
bool s_may_record = true;

bool s_have_sp;

// The gates of the record's rarer notes (FNTRACE_GATE_*), each written with
// the flag it stands for, so that the usual dispatch tests one word for
// them all. Own: the game's entry awaited or the stack region unknown; may
// record: the function trace may record. The text gate's writer may run on
// another thread: every write is atomic.
constexpr uint32_t kGateOwn = 8u, kGateMayRecord = 16u;
uint32_t s_gates = kGateOwn | kGateMayRecord;
void set_gates(uint32_t mask, uint32_t bits) {
    uint32_t old = __atomic_load_n(&s_gates, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&s_gates, &old, (old & ~mask) | bits, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED)) {
    }
}
void note_own() {
    const bool own = (!s_game_started && s_entry_pc) || !s_have_sp;
    set_gates(kGateOwn | kGateMayRecord, (own ? kGateOwn : 0u) | (s_may_record ? kGateMayRecord : 0u));
}

void note_arming() {
    s_may_record = s_arm_all || s_arm_count || s_fntrace_all != 0;
    note_own();
}

uint32_t s_last_sp;
uint64_t s_last_bail_gen;

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

// RAM word without going through the bus (no device side effects).
uint32_t ram_word(uint32_t address) {
    if (!g_psx_ram || g_psx_ram_size < 4) return 0;
    uint32_t p = address & 0x1FFFFFFFu & g_psx_ram_mask & ~3u;
    if (p > g_psx_ram_size - 4) return 0;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + p, 4);
    return v;
}

uint32_t current_tcb() {
    uint32_t ptr = ram_word(0x108);
    return ptr ? ram_word(ptr) : 0;
}

bool fntrace_all_on() {
    if (s_fntrace_all < 0) {
        s_fntrace_all = base_env_on("PSX_FNTRACE_ALL") ? 1 : 0;
        note_arming();
    }
    return s_fntrace_all == 1;
}

bool is_armed(uint32_t target) {
    for (uint32_t i = 0; i < s_arm_count; ++i)
        if (s_arm[i] == target) return true;
    return false;
}

void mark_started(CPUState* cpu, uint32_t pc) {
    s_game_started = 1;
    note_own();
    if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook(cpu, pc);
    dirty_ram_clear_image_baseline();
    memory_note_game_entry();
    dirty_ram_load_pc_table();
    cdrom_notify_game_started();
    g_psx_state_hooks->boot_state_capture(cpu);
}
}  // namespace

extern "C" {
PsxDispTailEntry g_disp_tail[PSX_DISP_TAIL_SIZE];
uint64_t g_disp_tail_seq = 0;
PsxSpdomEntry g_spdom_ring[PSX_SPDOM_RING_SIZE];
uint64_t g_spdom_seq = 0;
PsxFntraceEntry* const g_fntrace_ring = base_map_zeroed_array<PsxFntraceEntry>(PSX_FNTRACE_RING_SIZE);
uint64_t g_fntrace_seq = 0;
PsxGameEntryHookFn g_fntrace_game_entry_hook = nullptr;

}  // extern "C"

namespace {
inline void note_tail(uint64_t cycle, uint32_t target, uint32_t ra, uint32_t sp) {
    g_disp_tail[g_disp_tail_seq++ % PSX_DISP_TAIL_SIZE] = {cycle, target, ra, sp};
}
// A dispatch into the kernel's vectors freezes the instruction log.
inline void note_freeze(uint32_t target) {
    if ((target & 0x1FFFFFFFu) < 0x40u) g_insn_log_frozen = 1;
}

// The whole record, in order, for a dispatch that makes any note beyond the
// dispatch tail. Apart, so that the usual dispatch saves no registers.
__attribute__((noinline)) void record_with_notes(CPUState* cpu, uint32_t target) {
    if ((target & 0x1FFFFFFFu) == g_psx_mod_entry_note_pc) g_psx_mod_hooks->on_dispatch(target);

    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    const uint64_t cycle = psx_cycle_count_now();
    note_tail(cycle, target, ra, sp);

    if ((sp ^ s_last_sp) >= 0x10000u || !s_have_sp) {
        if (s_have_sp) {
            uint64_t seq = g_spdom_seq++;
            g_spdom_ring[seq % PSX_SPDOM_RING_SIZE] = {seq,    cycle, s_last_sp,     sp,
                                                       target, ra,    current_tcb(), frame_now()};
        }
        s_have_sp = true;
        note_own();
        s_last_sp = sp;
    }

    if (__atomic_load_n(&g_psx_mod_text_notes, __ATOMIC_RELAXED)) g_psx_mod_hooks->text_on_dispatch(cpu, target);

    if (g_parity_trace_armed) g_debug_hooks->parity_trace_record_dispatch(cpu, target, parity_rw_cb);

    if (g_psx_bail_flattened != s_last_bail_gen) {
        s_last_bail_gen = g_psx_bail_flattened;
        psx_bail_record(g_debug_current_func_addr, sp, target, ra);
    }

    if (!s_game_started && s_entry_pc) fntrace_maybe_mark_game_started(cpu, target);

    const bool was_frozen = g_insn_log_frozen != 0;
    note_freeze(target);

    if (!was_frozen && s_may_record && (s_arm_all || (s_arm_count && is_armed(target)) || fntrace_all_on())) {
        g_fntrace_ring[g_fntrace_seq++ % PSX_FNTRACE_RING_SIZE] = {
            frame_now(),  target,       ra,           cpu->gpr[4], cpu->gpr[5],
            cpu->gpr[6],  cpu->gpr[7],  cpu->gpr[19], sp};
    }
}

}  // namespace

extern "C" {
// Without the straight-line vectorizer the tail's target and ra are two plain
// stores, not packed in a vector register first.
__attribute__((optimize("no-tree-slp-vectorize"))) void fntrace_record(CPUState* cpu, uint32_t target) {
    const uint32_t ra = cpu->gpr[31], sp = cpu->gpr[29];
    // Each test is one that record_with_notes makes before it acts; when
    // none holds, the record is the dispatch tail and the log freeze alone.
    const uint32_t gates = __atomic_load_n(&s_gates, __ATOMIC_RELAXED);
    // The gates: any but may-record, or may-record with the log not frozen.
    // No gate at all, the usual case, is one test.
    if ((target & 0x1FFFFFFFu) == g_psx_mod_entry_note_pc || (sp ^ s_last_sp) >= 0x10000u ||
        g_psx_bail_flattened != s_last_bail_gen || (gates != 0 && (gates != kGateMayRecord || !g_insn_log_frozen)))
        return record_with_notes(cpu, target);
    note_tail(psx_cycle_count_now(), target, ra, sp);
    note_freeze(target);
}

void fntrace_gate_set(uint32_t gate, int on) { set_gates(gate, on ? gate : 0u); }

void fntrace_set_game_range(uint32_t entry_pc) {
    s_entry_pc = entry_pc & 0x1FFFFFFFu;
    s_game_started = 0;
    note_own();
}

int fntrace_is_game_started(void) { return s_game_started; }
void fntrace_restore_game_started(int flag) {
    s_game_started = flag != 0;
    note_own();
}
void fntrace_set_game_started(int started) { fntrace_restore_game_started(started); }

void fntrace_mark_game_started(CPUState* cpu, uint32_t pc) {
    if (!s_game_started) mark_started(cpu, pc);
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t pc) {
    if (s_game_started || !s_entry_pc) return;
    if ((pc & 0x1FFFFFFFu) == s_entry_pc) {
        mark_started(cpu, pc);
        return;
    }
    // Game-text range: both queries answer 0, so this never marks.
    if (g_dirty_ram_text_image.data && psx_game_address_in_text(pc) && psx_game_text_native_ok())
        mark_started(cpu, pc);
}

void fntrace_arm(uint32_t pc) {
    if (pc == 0xFFFFFFFFu) {
        s_arm_all = true;
        note_arming();
        return;
    }
    if (pc == 0) {
        s_arm_count = 0;
        s_arm_all = false;
        note_arming();
        return;
    }
    if (is_armed(pc) || s_arm_count >= PSX_FNTRACE_ARM_MAX) return;
    s_arm[s_arm_count++] = pc;
    note_arming();
}

void fntrace_arm_clear(void) { fntrace_arm(0); }
uint32_t fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(uint32_t index) { return index < s_arm_count ? s_arm[index] : 0; }
void fntrace_clear(void) { g_fntrace_seq = 0; }

void fntrace_arm_from_env(const char* variable) {
    if (!variable) return;
    const char* text = base_env(variable);
    if (!text) return;
    const char* p = text;
    auto is_sep = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';';
    };
    while (*p) {
        while (*p && is_sep(*p)) ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && !is_sep(*p)) ++p;
        size_t len = static_cast<size_t>(p - start);
        char token[32];
        if (len >= sizeof token) continue;  // longer than any number or "all"
        std::memcpy(token, start, len);
        token[len] = 0;
        if (len == 3 && std::tolower(static_cast<unsigned char>(token[0])) == 'a' &&
            std::tolower(static_cast<unsigned char>(token[1])) == 'l' &&
            std::tolower(static_cast<unsigned char>(token[2])) == 'l') {
            fntrace_arm(0xFFFFFFFFu);
            continue;
        }
        char* end = nullptr;
        unsigned long long v = std::strtoull(token, &end, 0);
        if (end == token || *end != 0 || token[0] == '-' || token[0] == '+') continue;
        fntrace_arm(static_cast<uint32_t>(v));
    }
}

// Host functions of the parity trace.
uint32_t parity_host_frame(void) { return frame_now(); }
uint64_t parity_host_cycle(void) { return psx_get_cycle_count(); }
uint32_t parity_rw_cb(CPUState* cpu, uint32_t address) {
    return cpu && cpu->read_word ? cpu->read_word(address) : 0;
}

// Fixed answers: the game-text range is never consulted.
int psx_game_address_in_text(uint32_t) { return 0; }
int psx_game_text_native_ok(void) { return 0; }
int psx_game_text_native_ok_full(void) { return 0; }
int psx_game_source_page_crc32(uint32_t* a, uint32_t* b, uint32_t* c) {
    if (a) *a = 0;
    if (b) *b = 0;
    if (c) *c = 0;
    return 0;
}

void interp_init(void) {}
void interp_break_clear_all(void) {}
void interp_trace_enable(int) {}
int interp_step(CPUState*) { return 0; }
int interp_run(CPUState*, uint32_t) { return 0; }
int interp_hit_breakpoint(void) { return 0; }
int interp_break_remove(uint32_t) { return 0; }
uint32_t interp_trace_count(void) { return 0; }
int interp_break_add(uint32_t) { return -1; }
const void* interp_trace_get(uint32_t) { return nullptr; }
}
