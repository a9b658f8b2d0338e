// Guest cycle charging, which generated code and every runtime unit that
// executes guest instructions compile in (exec/abi/psx_abi.h includes this
// header for generated code): the per-instruction charge and its batch,
// cycle-charged guest loads and their load-delay timing; then the multiply/
// divide and GTE stall models and the windows that run guest code without
// advancing guest time. Emulation thread only.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"

#if defined(__GNUC__)
#define PSX_ABI_LIKELY(x) __builtin_expect(!!(x), 1)
#define PSX_ABI_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define PSX_ABI_COLD static __attribute__((noinline, cold, unused))
#define PSX_ABI_HOT static inline __attribute__((always_inline, unused))
#define PSX_ABI_OUTLINE static __attribute__((noinline, unused))
#else
#define PSX_ABI_LIKELY(x) (x)
#define PSX_ABI_UNLIKELY(x) (x)
#define PSX_ABI_COLD static inline
#define PSX_ABI_HOT static inline
#define PSX_ABI_OUTLINE static inline
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Guest cycle charging. Generated code and every runtime unit that executes
// guest instructions compile in these definitions; all state lives in the
// exported globals below and in CPUState.

extern uint32_t g_psx_gcs_recip_q16;  // 1 / guest cycle scale, 16.16; 0x10000 = no scaling
extern uint32_t g_psx_gcs_frac;       // carried fraction of scaled charges
extern int g_psx_gcs_batch;           // batch charges while a scale other than 1 is in force
extern int g_ls_mode;                 // lockstep verifier: 0 off, 1 recording, 2 replaying
extern int g_ls_replay_active;
extern int g_ds_recording;
extern uint32_t g_dma_cpu_read_wait;
extern int g_psx_load_delay;          // -1 undecided, else the load-delay model switch
extern int g_ram_read_watch_active;

void psx_devices_service_to_now(void);
int psx_load_delay_enabled(void);
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t rt, uint32_t source_mask);
void debug_server_trace_ram_read_watch(uint32_t phys, uint32_t value);

// Adds x to the counter and services devices when due ("charging directly").
static inline void psx_cyc_charge_direct(uint32_t x) {
    if (PSX_ABI_UNLIKELY(g_ls_replay_active | g_event_step_conservative)) {
        psx_advance_cycles_slow(x);
        return;
    }
    psx_cycle_count += x;
    if (!psx_in_device_service &&
        (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

// Size at which a batch opened now must be folded: the distance to the next
// service point, at most 64; 1 when the deadline has passed.
PSX_ABI_HOT uint32_t psx_cyc_batch_limit_now(void) {
    uint64_t c = psx_cycle_count, d = psx_next_service_cycle;
    if (d <= c) return 1u;
    return d - c < 64u ? (uint32_t)(d - c) : 64u;
}

// Applies the guest cycle scale; returns the whole cycles due now.
static inline uint32_t psx_cyc_scale(uint32_t n) {
    uint64_t x = (uint64_t)g_psx_gcs_recip_q16 * n + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(x & 0xFFFFu);
    x >>= 16;
    return x > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)x;
}

PSX_ABI_COLD void psx_cyc_charge_scaled(uint32_t n) {
    if (!g_psx_gcs_batch) {
        psx_cpu_charge(n);
        return;
    }
    n = psx_cyc_scale(n);
    if (n == 0) return;
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    uint32_t b = g_psx_cyc_batch, s = b + n;
    if (s < b) {
        psx_advance_cycles(n);
        return;
    }
    uint32_t limit = b ? g_psx_cyc_batch_limit : (g_psx_cyc_batch_limit = psx_cyc_batch_limit_now());
    if (s < limit) g_psx_cyc_batch = s;
    else psx_advance_cycles(n);
}

PSX_ABI_COLD void psx_cyc_charge_cold(uint32_t n) {
    if (g_psx_gcs_recip_q16 != 0x10000u) {
        psx_cyc_charge_scaled(n);
        return;
    }
    if (g_ls_replay_active | g_event_step_conservative) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    uint32_t* acc = g_psx_cyc_local_acc;
    if (acc) {
        uint32_t v = *acc + n;
        if (v >= *acc && v < 0x10000000u) {
            *acc = v;
            return;
        }
        uint32_t d = *acc;
        *acc = 0;
        g_psx_cyc_local_acc = 0;
        if (d) psx_advance_cycles(d);  // folds the pending batch first
        g_psx_cyc_local_acc = acc;
        *acc = n;
        return;
    }
    uint32_t b = g_psx_cyc_batch, s = b + n;
    if (s < b) {
        psx_advance_cycles(n);  // old batch to the counter, then n
        return;
    }
    if (g_psx_cyc_bb_defer >= 1) {
        g_psx_cyc_batch = s;
        return;
    }
    if (b == 0) {
        uint32_t limit = psx_cyc_batch_limit_now();
        g_psx_cyc_batch_limit = limit;
        if (n < limit) g_psx_cyc_batch = n;
        else psx_cyc_charge_direct(n);
        return;
    }
    if (s < g_psx_cyc_batch_limit) g_psx_cyc_batch = s;
    else psx_advance_cycles(n);  // clears the batch and charges b + n
}

// Lockstep replay, conservative stepping and the device service send every
// charge past the batch. Rather than test them per charge, whoever sets one
// calls this: a zero limit sends the open batch's next charge to the full
// rules, which test them (and nothing opens a batch while one is set).
static inline void psx_cyc_batch_reroute(void) {
    if (g_ls_replay_active | g_event_step_conservative | psx_in_device_service) g_psx_cyc_batch_limit = 0;
}

// The per-instruction charge: with a batch open under its limit it is one
// addition and one comparison (plus a test of the scale and of generated
// code's own accumulator, which generated code may set itself); everything
// else takes the full rules in psx_cyc_charge_cold.
PSX_ABI_HOT void psx_cyc_charge(uint32_t n) {
    uint32_t b = g_psx_cyc_batch, s = b + n;
    if (PSX_ABI_LIKELY(s < g_psx_cyc_batch_limit && b != 0 && s >= b &&
                       g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc)) {
        g_psx_cyc_batch = s;
        return;
    }
    psx_cyc_charge_cold(n);
}

// A load's access takes two more cycles when no load was pending, that is
// when the slot it retires (read_fudge) is 32.
static inline uint32_t psx_cyc_no_pending_extra(uint32_t slot) { return (slot >> 4) & 2u; }

// Start of a load's timing: the instruction's base cycle, the source
// registers' dependencies and the retirement of the pending load.
static inline void psx_cyc_load_begin(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    // Indexes are clamped to the 33 entries; in a consistent state they
    // never exceed 32.
    uint8_t* absorb = cpu->read_absorb;
    uint32_t which = cpu->read_absorb_which;
    if (which > 32) which = 32;
    if (absorb[which]) --absorb[which];
    else psx_cyc_charge(1);
    for (uint32_t m = source_mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    uint32_t w = cpu->ld_which;
    if (w == rt) w = 0;
    if (w > 32) w = 32;
    absorb[w] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)w;
    which |= w & 31;
    absorb[which > 32 ? 32 : which] = 0;
    cpu->read_absorb_which = 0;
    cpu->ld_which = 32;
}

// The access of a load with the given latency: two more cycles when no load
// was pending. The new load becomes pending only after the charge, so a
// device service run by it sees none.
static inline void psx_cyc_load_access(CPUState* cpu, uint32_t rt, uint32_t latency) {
    cpu->ld_absorb = latency;
    psx_cyc_charge(latency + psx_cyc_no_pending_extra(cpu->read_fudge));
    cpu->ld_which = (uint8_t)rt;
}

// Load-delay timing of one load into rt from main RAM (latency 5), step by
// step: the base cycle's charge, then the access's.
static inline void psx_cyc_load_timing_steps(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    psx_cyc_load_begin(cpu, rt, source_mask);
    psx_cyc_load_access(cpu, rt, 5u);
}

// The state changes of that timing, for a caller that has worked out the
// charges itself: base is 1 when the base cycle is charged (entry `which`
// is 0), w the retired slot (ld_which, or 0 when it equals rt). The caller
// has checked that read_absorb_which is below 32; ld_which is at most 32
// in every consistent state (every writer stores a register, 0-31, or 32,
// and a state file with a larger value is refused).
PSX_ABI_HOT void psx_cyc_load_timing_commit(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t which,
                                              uint32_t w, uint32_t base) {
    uint8_t* absorb = cpu->read_absorb;
    uint32_t ld_absorb = cpu->ld_absorb;
    if (!base) --absorb[which];
    for (uint32_t m = source_mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    absorb[w] = (uint8_t)ld_absorb;
    absorb[(which | w) & 31u] = 0;
    cpu->read_fudge = (uint8_t)w;
    cpu->read_absorb_which = 0;
    cpu->ld_which = (uint8_t)rt;
    cpu->ld_absorb = 5u;
}

// The state changes of that timing in the usual case, a load after a load:
// entry 0 is consumed (read_absorb_which 0) and a register is pending
// (w below 32). The retired slot ends at 0 and read_absorb_which stays 0,
// so the full commit's other stores change nothing.
PSX_ABI_HOT void psx_cyc_load_timing_commit0(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t w,
                                             uint32_t base) {
    uint8_t* absorb = cpu->read_absorb;
    if (!base) --absorb[0];
    for (uint32_t m = source_mask & ~1u; m; m &= m - 1) absorb[__builtin_ctz(m)] = 0;
    absorb[w] = 0;
    cpu->read_fudge = (uint8_t)w;
    cpu->ld_which = (uint8_t)rt;
    cpu->ld_absorb = 5u;
}

// Whether none of the full charging rules' other cases applies: scale,
// local accumulator, replay, conservative stepping, device service, block
// deferral.
static inline int psx_cyc_load_timing_plain(void) {
    return g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc &&
           !(g_ls_replay_active | g_event_step_conservative | psx_in_device_service) && g_psx_cyc_bb_defer < 1;
}

// The access's charge folding a batch of b1 cycles into the counter, as
// psx_advance_cycles does with b1 below a limit of at most 64 (no
// overflow). The new load is pending only after the charge, so a device
// service run by it sees none.
static inline void psx_cyc_load_timing_fold(CPUState* cpu, uint32_t rt, uint32_t b1, uint32_t access) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    cpu->ld_which = 32;
    psx_cyc_charge_direct(b1 + access);
    cpu->ld_which = (uint8_t)rt;
}

// Whether a batch is open and n more cycles keep it below its limit with
// no scale or local accumulator in the way; s is then the new batch.
PSX_ABI_HOT int psx_cyc_batch_fits(uint32_t n, uint32_t* s) {
    // b != 0, no overflow and b + n below the limit, in one comparison.
    uint64_t t = (uint64_t)(uint32_t)(g_psx_cyc_batch - 1u) + (n + 1u);
    *s = (uint32_t)t;
    return t < g_psx_cyc_batch_limit && g_psx_gcs_recip_q16 == 0x10000u && !g_psx_cyc_local_acc;
}

// Load-delay timing at the batch's edge, when psx_cyc_load_timing_plain
// holds: two outcomes are known beforehand. With no batch open, both
// charges open one and stay in it when their sum is below the new limit;
// with a batch open that the base cycle still fits but the access does
// not, the access's charge folds the batch into the counter. Returns 0
// when neither applies. usual: the case of psx_cyc_load_timing_commit0.
PSX_ABI_HOT int psx_cyc_load_timing_edge(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t which,
                                         uint32_t w, uint32_t base, uint32_t access, int usual) {
    uint32_t b = g_psx_cyc_batch, b1 = b + base, limit = g_psx_cyc_batch_limit;
    if (b == 0) {
        limit = psx_cyc_batch_limit_now();
        if (base + access >= limit) return 0;
    } else if (b1 < b || b1 >= limit || b1 + access < limit) {
        return 0;
    }
    if (usual) psx_cyc_load_timing_commit0(cpu, rt, source_mask, w, base);
    else psx_cyc_load_timing_commit(cpu, rt, source_mask, which, w, base);
    if (b == 0) {
        g_psx_cyc_batch_limit = limit;
        g_psx_cyc_batch = base + access;
    } else {
        psx_cyc_load_timing_fold(cpu, rt, b1, access);
    }
    return 1;
}

// Load-delay timing off the inline path: the batch's edge, else step by step.
PSX_ABI_OUTLINE void psx_cyc_load_timing_slow(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    uint32_t which = cpu->read_absorb_which, w = cpu->ld_which;
    if (which < 32u && psx_cyc_load_timing_plain()) {
        if (w == rt) w = 0;
        uint32_t base = cpu->read_absorb[which] == 0;
        if (psx_cyc_load_timing_edge(cpu, rt, source_mask, which, w, base, 5u + psx_cyc_no_pending_extra(w), 0))
            return;
    }
    psx_cyc_load_timing_steps(cpu, rt, source_mask);
}

// psx_cyc_load_timing_slow in the usual case, with w and base worked out.
PSX_ABI_OUTLINE void psx_cyc_load_timing_slow0(CPUState* cpu, uint32_t rt, uint32_t source_mask, uint32_t w,
                                               uint32_t base) {
    if (psx_cyc_load_timing_plain() && psx_cyc_load_timing_edge(cpu, rt, source_mask, 0, w, base, 5u, 1)) return;
    psx_cyc_load_timing_steps(cpu, rt, source_mask);
}

// Load-delay timing of one load into rt from main RAM. While a batch is
// open and both charges fit it, neither can run a device service or reach
// the counter, so the order of the steps cannot be observed: the state
// changes and the batch grows by the sum (base cycle + 5, + 2 when no
// load was pending) at once. Everything else, including read_absorb_which
// at 32 or more (entry 32, as after start-up until the first load or
// cache miss), takes psx_cyc_load_timing_slow.
static inline void psx_cyc_load_timing(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    uint32_t which = cpu->read_absorb_which, w = cpu->ld_which, s;
    if (PSX_ABI_LIKELY((which | (w >> 5)) == 0)) {
        uint32_t base = cpu->read_absorb[0] == 0;
        if (w == rt) w = 0;
        if (PSX_ABI_LIKELY(psx_cyc_batch_fits(5u + base, &s))) {
            psx_cyc_load_timing_commit0(cpu, rt, source_mask, w, base);
            g_psx_cyc_batch = s;
            return;
        }
        psx_cyc_load_timing_slow0(cpu, rt, source_mask, w, base);
        return;
    }
    if (which < 32u) {
        uint32_t base = cpu->read_absorb[which] == 0;
        if (w == rt) w = 0;
        if (PSX_ABI_LIKELY(psx_cyc_batch_fits(5u + psx_cyc_no_pending_extra(w) + base, &s))) {
            psx_cyc_load_timing_commit(cpu, rt, source_mask, which, w, base);
            g_psx_cyc_batch = s;
            return;
        }
    }
    psx_cyc_load_timing_slow(cpu, rt, source_mask);
}

// Whether loads may take the main-RAM fast path at all (no DMA read wait,
// lockstep mode or recording)...
PSX_ABI_HOT int psx_cyc_load_switches_ok(void) { return !g_dma_cpu_read_wait && !g_ls_mode && !g_ds_recording; }

// ...and whether a load at address may (main RAM, not through KSEG2).
PSX_ABI_HOT int psx_cyc_load_address_ok(uint32_t address) {
    return address < 0xC0000000u && (address & 0x1FFFFFFFu) < 0x800000u;
}
static inline int psx_cyc_load_fast_ok(uint32_t address) {
    return psx_cyc_load_address_ok(address) && psx_cyc_load_switches_ok();
}

// The load-delay model's charge for a fast RAM load (the switch is read once).
static inline void psx_cyc_load_delay_charge(CPUState* cpu, uint32_t rt, uint32_t source_mask) {
    int model = g_psx_load_delay;
    if (PSX_ABI_LIKELY(model > 0)) psx_cyc_load_timing(cpu, rt, source_mask);
    else if (PSX_ABI_UNLIKELY(model < 0) && psx_load_delay_enabled()) psx_cyc_load_timing_slow(cpu, rt, source_mask);
}

PSX_ABI_HOT uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t address, uint32_t rt,
                                         uint32_t source_mask) {
    if (PSX_ABI_UNLIKELY(!psx_cyc_load_fast_ok(address)))
        return psx_cyc_load_word_slow(cpu, address, rt, source_mask);
    psx_cyc_load_delay_charge(cpu, rt, source_mask);
    uint32_t p = address & 0x1FFFFFFFu & g_psx_ram_mask;
    uint32_t v;
    __builtin_memcpy(&v, g_psx_ram + p, 4);
    if (PSX_ABI_UNLIKELY(g_ram_read_watch_active)) debug_server_trace_ram_read_watch(p, v);
    return v;
}

// Returns the halfword zero-extended (the caller sign-extends for LH).
static inline uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t address, uint32_t rt,
                                         uint32_t source_mask) {
    if (PSX_ABI_UNLIKELY(!psx_cyc_load_fast_ok(address)))
        return psx_cyc_load_half_slow(cpu, address, rt, source_mask);
    psx_cyc_load_delay_charge(cpu, rt, source_mask);
    uint32_t p = address & 0x1FFFFFFFu & g_psx_ram_mask;
    uint16_t v;
    __builtin_memcpy(&v, g_psx_ram + p, 2);
    if (PSX_ABI_UNLIKELY(g_ram_read_watch_active)) debug_server_trace_ram_read_watch(p, v);
    return v;
}

// Load timing switches, -1 until read from the environment (PSX_LOAD_DELAY,
// g_psx_load_delay, is declared above).
extern int g_psx_mmio_wait;     // PSX_MMIO_WAIT: off when it begins with "0"
extern int g_psx_mmio_wait_ref; // PSX_MMIO_WAIT for the reference table, by the switch's own rule
extern int g_psx_poll_proof;    // PSX_POLL_PROOF: extra cycles per RAM load
// Forgets the cached switches so that they are read again.
void psx_load_timing_env_reset(void);
// PSX_POLL_PROOF's extra cycles, read from the environment when undecided.
uint32_t psx_poll_proof_cycles(void);

// Loads: rt is the target register (0-31), src_mask the registers the
// instruction reads. The value is returned zero-extended.
void psx_cyc_base(CPUState* cpu);
// The bus's wait states for a load of `width` bytes at physical address p.
uint32_t psx_cyc_wait_states(uint32_t p, uint32_t width);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t src_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);

// Stall models.
uint32_t psx_mult_latency_s(int32_t operand);
uint32_t psx_mult_latency_u(uint32_t operand);
// Their rule, inline for the interpreter's multiplies: by the magnitude of
// the first operand (its own value, or its complement when negative).
PSX_ABI_HOT uint32_t psx_mult_latency_of(uint32_t magnitude) {
    return magnitude >= (1u << 20) ? 14u : magnitude >= (1u << 11) ? 10u : 7u;
}
void psx_muldiv_set(CPUState* cpu, uint32_t cycles);
void psx_muldiv_stall(CPUState* cpu);
void psx_gte_set(CPUState* cpu, uint32_t cycles);
void psx_gte_read(CPUState* cpu, uint32_t rt);
void psx_gte_stall(CPUState* cpu);

// Clock state saved by a freeze or uncharged window.
typedef struct PsxCycleFreezeState {
    uint64_t cycle_count;
    uint64_t next_service;
    uint64_t fast_limit;
    uint32_t batch;
    uint32_t batch_limit;
    uint32_t* local_acc;
    uint32_t local_acc_value;
    int32_t in_service;
    int32_t bb_defer;
    uint32_t gcs_frac;
    int32_t gcs_gate_open;
    int32_t gcs_ram_gate_match;
} PsxCycleFreezeState;

typedef void (*PsxCycleOverrunFn)(void);
int psx_cycle_freeze_begin(PsxCycleFreezeState* st, uint64_t budget, PsxCycleOverrunFn overrun);
void psx_cycle_freeze_end(PsxCycleFreezeState* st);
int psx_cycle_uncharged_begin(PsxCycleFreezeState* st, uint64_t budget);
uint64_t psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PsxCycleFreezeState* st);

#ifdef __cplusplus
}
#endif
