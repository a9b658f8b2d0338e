// What the interrupt check (exceptions.cpp: the check, its quiet paths and
// the front-end polls it runs) and the delivery (irq_delivery.cpp: the
// exception entry, the handler run, the return and the escapes) share: the
// delivery state, the path counters and the status bits both test.
// Internal to core; emulation thread only.
#pragma once
#include <cstdint>

#include "core/exceptions.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"

namespace exceptions_internal {

constexpr uint32_t kSrIEc = 0x1u;
constexpr uint32_t kSrIM2 = 0x400u;
constexpr uint32_t kSrBEV = 0x400000u;

struct Delivery {
    uint8_t in_exception;
    int32_t nest_depth;
    uint8_t thread_changed;
    uint32_t resume_hint;
    uint32_t last_check_pc;
    uint64_t last_check_cycle;
    uint64_t total_checks;
    // Every fast pass since the last reset or restore, quiet or full: its
    // low bits time the host polls.
    uint64_t fast_maint;
    uint32_t defer_pending;
    uint32_t defer_new;
    uint32_t defer_old;
    uint32_t latch_addr;
    uint32_t latch_target;
    uint32_t latch_cause;
    uint64_t cooldown;
    uint64_t delivered;
    uint64_t nested_gated;
    int32_t last_logged_istat;
    uint16_t gate_reason;
    uint64_t checks_since_vblank;
};
extern Delivery g_delivery;

struct Counters {
    uint64_t nested_by[4];  // depth, RFE pending, escape reason, IEc clear
    uint64_t need_forced, need_deliverable, need_nothing, need_masked, need_cooldown, need_nested;
    uint64_t path_entries, path_masked_fast, path_idle_fast, path_gate, path_deliveries;
    // A quiet pass adds to g_delivery.fast_maint alone (a masked one to
    // quiet_masked too): the diagnostics take the quiet passes as the fast
    // passes less the full path's, with maint_before holding the count a
    // restore cleared.
    uint64_t maint_before, quiet_masked;
};
extern Counters g_irq_counters;

using IrqCtx = PsxIrqCtxRecord;
constexpr uint32_t kIrqCtxRing = PSX_IRQCTX_RING;

static inline bool low29_eq(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }
static inline bool in_bios(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFFu;
    return p >= 0x1FC00000u && p < 0x1FC80000u;
}
static inline bool in_ram(uint32_t a) { return (a & 0x1FFFFFFFu) < g_psx_ram_size; }

// Enters the guest's exception handler for the interrupt the check found
// deliverable at resume PC R, runs it to completion and returns to the
// interrupted code or hands the run loop another guest thread.
void deliver(CPUState* cpu, uint32_t R);

}  // namespace exceptions_internal
