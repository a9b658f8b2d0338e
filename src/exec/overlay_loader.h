// Overlay loader: the interrupt-check policy of the callback table's check
// points and its skip counters.
#pragma once
#include <cstdint>

#include "exec/abi/psx_abi.h"

extern "C" {
// Depth of native calls made on behalf of the interpreter.
extern int g_call_unit_depth;
// Non-zero while a shadow run compares an overlay against the interpreter.
extern int g_overlay_shadow_active;
extern int32_t g_psx_call_bail;
extern int32_t g_psx_bail_first;
extern int32_t g_psx_bail_resolved;
}

struct OverlayCiPolicy {
    bool suppress = false;             // run only every rate-th check
    uint32_t rate = 0;                 // 0 with suppress: skip all
    bool cdrom_only_suppress = false;  // skip when only the CD-ROM line is pending
    bool cdrom_defer = false;          // hide the CD-ROM line during a check
    uint64_t budget = 0;               // minimum cycles between checks; 0 = none
};

struct OverlayCiSkipDiag {
    uint64_t unit_deferred = 0;
    uint64_t suppressed = 0;
    uint64_t no_pending = 0;
    uint64_t masked = 0;
    uint64_t not_needed = 0;
    uint64_t delivered = 0;
};

// The machine's interrupt check entries the check points call; tests replace
// them to watch what a check sees. Null restores the machine's own.
struct OverlayCiEntries {
    int (*delivery_needed)(CPUState* cpu);
    void (*check)(CPUState* cpu);
    void (*check_at)(CPUState* cpu, uint32_t pc);
};
void overlay_loader_set_ci_entries(const OverlayCiEntries* entries);

void overlay_loader_set_ci_policy(const OverlayCiPolicy& policy);
OverlayCiPolicy overlay_loader_ci_policy();
OverlayCiSkipDiag overlay_loader_get_ci_skip_diag();
// Clears counters and check times and reads PSX_OVERLAY_UNIT_IRQ_DEFER again.
void overlay_loader_reset_ci_state();
// Whether the innermost running native function covers pc (its segment and
// one of its ranges).
bool overlay_loader_native_top_contains(uint32_t pc);
