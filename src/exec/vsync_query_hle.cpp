// VSync-query high-level emulation (see exec/abi/psx_vsync_query_hle.h).
// The routine is replayed step by step with the interpreter's timing so that
// cycles, interrupt boundaries and the caller-visible state are those of
// running it. Emulation thread only.
#include "exec/abi/psx_vsync_query_hle.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/cdrom_regs.h"
#include "core/debug_hooks.h"
#include "core/exec_services.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/machine_entry.h"
#include "exec/interpreter.h"

namespace {

constexpr uint32_t kGpuStat = 0x1F801814u;
constexpr uint32_t kTimer1Counter = 0x1F801110u;
constexpr uint32_t kRoutineHi = 0x80090000u;
// Fast-forward bounds: nearer events are not worth it; farther ones would
// skip more than a frame or two of guest time.
constexpr uint32_t kHorizonMin = 65;
constexpr uint32_t kHorizonMax = 1200000;

enum : uint32_t { V0 = 2, V1 = 3, A0 = 4, S0 = 16, S1 = 17, SP = 29, RA = 31 };
constexpr uint32_t bit(uint32_t r) { return 1u << r; }

struct Config {
    uint32_t func = 0, counter = 0, gpustat_ptr = 0, timer1_ptr = 0, timer1_cache = 0;
};
struct SiteList {
    uint32_t pcs[PSX_VSYNC_QUERY_HLE_SITE_CAP];
    int count = 0;
    bool contains(uint32_t pc) const { return std::find(pcs, pcs + count, pc) != pcs + count; }
    void add(uint32_t pc) {
        if (pc == 0 || count >= PSX_VSYNC_QUERY_HLE_SITE_CAP || contains(pc)) return;
        pcs[count++] = pc;
    }
};
struct Stats {
    uint64_t calls = 0, handled = 0, fallback_mode = 0, fallback_diagnostic = 0, fallback_layout = 0;
    uint64_t horizon_hits = 0, horizon_cycles = 0, extra_hits = 0, extra_cycles = 0;
};

Config s_cfg;
SiteList s_primary, s_extra;
Stats s_stats;
int s_enabled = 1, s_horizon = 1, s_extra_horizon = 1, s_horizon_any = 0;

// One instruction's timing step with no load destination.
inline void step(CPUState* cpu, uint32_t regs) { interp_cyc_step(cpu, regs, 32); }

// A word load: the step, then the load's own timing, as the interpreter runs LW.
inline uint32_t load(CPUState* cpu, uint32_t base, uint32_t rt, uint32_t address) {
    step(cpu, bit(base));
    return psx_cyc_load_word(cpu, address, rt, bit(base));
}

inline void device_load(CPUState* cpu, uint32_t base, uint32_t rt, uint32_t address) {
    step(cpu, bit(base));
    psx_cyc_load_word_timing_only(cpu, address, rt, bit(base));
}

inline void store(CPUState* cpu, uint32_t pc, uint32_t reg, uint32_t address) {
    step(cpu, bit(SP) | bit(reg));
    g_debug_last_store_pc = pc;
    cpu->write_word(address, cpu->gpr[reg]);
}

inline void fetch(CPUState* cpu, uint32_t pc) { psx_icache_fetch(cpu, pc); }

inline void interrupt_check(CPUState* cpu, uint32_t pc) {
    cpu->pc = pc;
    psx_check_interrupts_at(cpu, pc);
}

void event_horizon(bool primary, bool extra) {
    if (!s_horizon || !cdrom_load_in_progress()) return;
    if (!(s_horizon_any || primary || (s_extra_horizon && extra))) return;
    uint32_t l = cycles_to_next_event();
    if (l <= 64) {
        const uint32_t cd = cdrom_cycles_to_irq(4u);
        if (cd != 0xFFFFFFFFu && cd >= kHorizonMin) l = cd;
    }
    if (l < kHorizonMin || l > kHorizonMax) return;
    psx_advance_cycles(l);
    if (!primary && extra) {
        ++s_stats.extra_hits;
        s_stats.extra_cycles += l;
    } else {
        ++s_stats.horizon_hits;
        s_stats.horizon_cycles += l;
    }
}

// The routine, instruction by instruction (S = its entry).
void run_routine(CPUState* cpu, const Config& c) {
    uint32_t* r = cpu->gpr;
    const uint32_t s = c.func;
    fetch(cpu, s);
    step(cpu, bit(V0));
    r[V0] = kRoutineHi;
    r[V0] = load(cpu, V0, V0, c.gpustat_ptr);
    step(cpu, bit(V1));
    r[V1] = kRoutineHi;
    r[V1] = load(cpu, V1, V1, c.timer1_ptr);

    fetch(cpu, s + 0x10);
    step(cpu, bit(SP));
    r[SP] -= 32;
    store(cpu, s + 0x14, RA, r[SP] + 24);
    store(cpu, s + 0x18, S1, r[SP] + 20);
    store(cpu, s + 0x1C, S0, r[SP] + 16);

    // The device reads: their wait states and delay only; the values never
    // reach the caller (s0 and s1 are restored, v0 replaced).
    fetch(cpu, s + 0x20);
    device_load(cpu, V0, S0, kGpuStat);
    r[S0] = 0;
    device_load(cpu, V1, V0, kTimer1Counter);
    r[V0] = 0;
    step(cpu, bit(V1));
    r[V1] = kRoutineHi;
    r[V1] = load(cpu, V1, V1, c.timer1_cache);

    fetch(cpu, s + 0x30);
    step(cpu, 0);
    step(cpu, bit(V0) | bit(V1));
    r[V0] -= r[V1];
    step(cpu, bit(A0));
    step(cpu, bit(V0) | bit(S1));
    r[S1] = r[V0] & 0xFFFFu;

    interrupt_check(cpu, s + 0x40);
    fetch(cpu, s + 0x40);
    step(cpu, bit(V0));
    r[V0] = kRoutineHi;
    r[V0] = load(cpu, V0, V0, c.counter);
    step(cpu, 0);
    step(cpu, 0);

    interrupt_check(cpu, s + 0x130);
    fetch(cpu, s + 0x130);
    r[RA] = load(cpu, SP, RA, r[SP] + 24);
    r[S1] = load(cpu, SP, S1, r[SP] + 20);
    r[S0] = load(cpu, SP, S0, r[SP] + 16);
    step(cpu, bit(SP));
    r[SP] += 32;

    fetch(cpu, s + 0x140);
    step(cpu, bit(RA));
    step(cpu, 0);
    interrupt_check(cpu, r[RA]);
    cpu->pc = r[RA];
}

}  // namespace

extern "C" {

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    s_cfg = {func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr};
}

int psx_vsync_query_hle_try(CPUState* cpu, uint32_t pc) {
    if (s_cfg.func == 0 || s_cfg.func != pc) return 0;
    return psx_vsync_query_hle_enter(cpu, s_cfg.func, s_cfg.counter, s_cfg.gpustat_ptr, s_cfg.timer1_ptr,
                                     s_cfg.timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    ++s_stats.calls;
    if (!s_enabled || cpu->gpr[A0] != 0xFFFFFFFFu) {
        ++s_stats.fallback_mode;
        return 0;
    }
    if (g_precise_mode) {
        ++s_stats.fallback_diagnostic;
        return 0;
    }
    if (cpu->read_word(gpustat_ptr_addr) != kGpuStat || cpu->read_word(timer1_ptr_addr) != kTimer1Counter) {
        ++s_stats.fallback_layout;
        return 0;
    }
    ++s_stats.handled;
    const uint32_t ra = cpu->gpr[RA];
    const bool primary = s_primary.contains(ra);
    const bool extra = !primary && s_extra.contains(ra);
    event_horizon(primary, extra);
    run_routine(cpu, {func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, timer1_cache_addr});
    return 1;
}

void psx_vsync_query_hle_set_enabled(int on) { s_enabled = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_horizon = on ? 1 : 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_extra_horizon = on ? 1 : 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_horizon_any = on ? 1 : 0; }
void psx_vsync_query_hle_add_event_horizon_site(uint32_t pc) { s_primary.add(pc); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t pc) { s_extra.add(pc); }
int psx_vsync_query_hle_event_horizon_count(void) { return s_primary.count; }
int psx_vsync_query_hle_extra_event_horizon_count(void) { return s_extra.count; }

void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_stats.horizon_hits + s_stats.extra_hits;
    if (cycles) *cycles = s_stats.horizon_cycles + s_stats.extra_cycles;
}

int psx_vsync_query_hle_stats_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const Stats& t = s_stats;
    const int n = std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%" PRIu64
        ",\"handled\":%" PRIu64 ",\"fallback_mode\":%" PRIu64 ",\"fallback_diagnostic\":%" PRIu64
        ",\"fallback_layout\":%" PRIu64 ",\"horizon_sites\":%u,\"horizon_hits\":%" PRIu64 ",\"horizon_cycles\":%" PRIu64
        ",\"extra_horizon_sites\":%u,\"extra_horizon_hits\":%" PRIu64 ",\"extra_horizon_cycles\":%" PRIu64,
        s_enabled, s_horizon, s_extra_horizon, s_horizon_any, t.calls, t.handled, t.fallback_mode,
        t.fallback_diagnostic, t.fallback_layout, unsigned(s_primary.count), t.horizon_hits, t.horizon_cycles,
        unsigned(s_extra.count), t.extra_hits, t.extra_cycles);
    if (n < 0) return 0;
    return int(std::min<size_t>(size_t(n), size - 1));
}

void psx_vsync_query_hle_reset_for_tests(void) {
    s_cfg = {};
    s_primary = {};
    s_extra = {};
    s_stats = {};
    s_enabled = s_horizon = s_extra_horizon = 1;
    s_horizon_any = 0;
}

}  // extern "C"
