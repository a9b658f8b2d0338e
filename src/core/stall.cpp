// Stall models (multiply/divide unit, GTE) and the windows that run guest
// code without advancing guest time.
#include <algorithm>

#include "core/exceptions.h"
#include "core/memory.h"
#include "core/core_services.h"
#include "core/guest_cycle_scale.h"
#include "core/scheduler.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/cpu_timing.h"
#include "core/render_pass.h"

namespace {

// GTE command latency by the command's low 6 bits.
constexpr uint8_t PSX_GTE_LAT_M1[64] = {
    14, 14, 0,  0,  0,  0,  7,  0,  0,  0,  0,  0, 5,  0, 0,  0,   // 0x00
    7,  7,  7,  18, 12, 0,  43, 0,  0,  0,  7,  16, 10, 0, 13, 0,   // 0x10
    29, 0,  0,  0,  0,  0,  0,  0,  4,  7,  16, 0,  0,  4, 4,  0,   // 0x20
    22, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  4, 4,  38,  // 0x30
};

constexpr uint64_t kFrozenServiceSpan = PSX_SERVICE_MAX_SPAN;

inline void charge_unscaled(uint64_t n) {
    while (n) {
        const uint32_t part = uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu));
        psx_advance_cycles(part);
        n -= part;
    }
}

void save_clock(PsxCycleFreezeState* st) {
    st->cycle_count = psx_cycle_count;
    st->next_service = psx_next_service_cycle;
    st->fast_limit = g_psx_cycle_fast_limit;
    st->batch = g_psx_cyc_batch;
    st->batch_limit = g_psx_cyc_batch_limit;
    st->local_acc = g_psx_cyc_local_acc;
    st->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0;
    st->in_service = psx_in_device_service;
    st->bb_defer = g_psx_cyc_bb_defer;
    PsxGuestCycleScaleState g;
    psx_guest_cycle_scale_snapshot(&g);
    st->gcs_frac = g_psx_gcs_frac;
    st->gcs_gate_open = int32_t(g.gate_open);
    st->gcs_ram_gate_match = int32_t(g.ram_gate_match);
}

void restore_batch(const PsxCycleFreezeState* st) {
    g_psx_cyc_batch = st->batch;
    g_psx_cyc_batch_limit = st->batch_limit;
    g_psx_cyc_local_acc = st->local_acc;
    if (st->local_acc) *st->local_acc = st->local_acc_value;
    psx_in_device_service = st->in_service;
    psx_cyc_batch_reroute();
    g_psx_cyc_bb_defer = st->bb_defer;
}

}  // namespace

uint32_t psx_gte_cmd_latency(uint32_t cmd) { return PSX_GTE_LAT_M1[cmd & 0x3F]; }

extern "C" {

uint32_t psx_mult_latency_s(int32_t operand) { return psx_mult_latency_of(uint32_t(operand ^ (operand >> 31))); }

uint32_t psx_mult_latency_u(uint32_t operand) { return psx_mult_latency_of(operand); }

void psx_muldiv_set(CPUState* cpu, uint32_t cycles) {
    psx_cyc_batch_flush();
    cpu->muldiv_ready_cycle = psx_cycle_count + psx_gcs_scale_cycles(cycles);
}

void psx_muldiv_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    const uint64_t now = psx_cycle_count;
    if (now >= cpu->muldiv_ready_cycle) return;
    if (cpu->muldiv_ready_cycle == now + 1) {
        // One cycle is covered by the instruction's own issue.
        cpu->muldiv_ready_cycle = now;
        return;
    }
    const uint64_t c = cpu->muldiv_ready_cycle - now;
    uint8_t& a = cpu->read_absorb[cpu->read_absorb_which & 31];
    a = a > c ? uint8_t(a - c) : 0;
    charge_unscaled(c);
}

void psx_gte_set(CPUState* cpu, uint32_t cycles) {
    psx_cyc_batch_flush();
    // A new command waits for the previous one.
    if (cpu->gte_ready_cycle > psx_cycle_count) charge_unscaled(cpu->gte_ready_cycle - psx_cycle_count);
    cpu->gte_ready_cycle = psx_cycle_count + psx_gcs_scale_cycles(cycles);
}

void psx_gte_read(CPUState* cpu, uint32_t rt) {
    psx_cyc_batch_flush();
    if (cpu->gte_ready_cycle > psx_cycle_count) {
        const uint64_t s = cpu->gte_ready_cycle - psx_cycle_count;
        cpu->ld_absorb = uint32_t(std::min<uint64_t>(s, 0xFFFFFFFFu));
        charge_unscaled(s);
    } else {
        cpu->ld_absorb = 0;
    }
    cpu->ld_which = uint8_t(rt);
}

void psx_gte_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    if (cpu->gte_ready_cycle > psx_cycle_count) charge_unscaled(cpu->gte_ready_cycle - psx_cycle_count);
}

int psx_cycle_freeze_begin(PsxCycleFreezeState* st, uint64_t budget, PsxCycleOverrunFn overrun) {
    if (!st || g_psx_guest_time_frozen) return 0;
    save_clock(st);
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    g_psx_freeze_start_cycle = psx_cycle_count;
    g_psx_freeze_budget = budget;
    g_psx_freeze_overrun_cb = overrun;
    g_psx_render_pass_active = 1;
    psx_store_watch_refresh();
    g_psx_guest_time_frozen = 1;
    psx_check_modes_refresh();
    psx_next_service_cycle = psx_cycle_count + kFrozenServiceSpan;
    g_psx_cycle_fast_limit = 0;
    return 1;
}

void psx_cycle_freeze_end(PsxCycleFreezeState* st) {
    g_psx_render_pass_active = 0;
    psx_store_watch_refresh();
    g_psx_guest_time_frozen = 0;
    psx_check_modes_refresh();
    g_psx_freeze_budget = 0;
    g_psx_freeze_overrun_cb = nullptr;
    if (!st) return;
    psx_cycle_count = st->cycle_count;
    psx_next_service_cycle = st->next_service;
    g_psx_cycle_fast_limit = st->fast_limit;
    restore_batch(st);
    const PsxGuestCycleScaleState g = {st->gcs_frac, uint32_t(st->gcs_gate_open), uint32_t(st->gcs_ram_gate_match)};
    psx_guest_cycle_scale_restore(&g);
}

int psx_cycle_uncharged_begin(PsxCycleFreezeState* st, uint64_t budget) {
    if (!st || g_psx_guest_time_frozen) return 0;
    // Frozen, a store cannot bring up the devices that owe a DMA's reads.
    if (g_psx_store_watch & PSX_STORE_WATCH_DMA_AHEAD) psx_devices_catch_up();
    save_clock(st);
    g_psx_freeze_overrun_cb = nullptr;
    g_psx_freeze_uncharged = 1;
    g_psx_freeze_overrun = 0;
    g_psx_freeze_start_cycle = psx_cycle_count;
    g_psx_freeze_budget = budget;
    g_psx_guest_time_frozen = 1;
    psx_check_modes_refresh();
    psx_next_service_cycle = psx_cycle_count + kFrozenServiceSpan;
    g_psx_cycle_fast_limit = 0;
    return 1;
}

uint64_t psx_cycle_uncharged_counted(void) {
    if (!g_psx_freeze_uncharged) return 0;
    return psx_cycle_count + g_psx_cyc_batch - g_psx_freeze_start_cycle;
}

int psx_cycle_uncharged_end(PsxCycleFreezeState* st) {
    const int overrun = g_psx_freeze_overrun;
    g_psx_freeze_overrun = 0;
    g_psx_guest_time_frozen = 0;
    psx_check_modes_refresh();
    g_psx_freeze_uncharged = 0;
    g_psx_freeze_budget = 0;
    if (!st) return 0;
    if (!overrun) {
        psx_cycle_count = st->cycle_count;
        psx_next_service_cycle = st->next_service;
        g_psx_cycle_fast_limit = st->fast_limit;
    }
    restore_batch(st);
    return overrun ? 0 : 1;
}

}  // extern "C"
