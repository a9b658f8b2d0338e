// The runtime's callback table for overlay libraries and the compiled BIOS
// module, the interface numbers they are checked against, and the four
// entries the overlay layer supplies itself (slots 0 to 3).
#include "exec/overlay_loader.h"

#include <cstdlib>

#include "core/core_services.h"
#include "core/diag.h"
#include "core/exceptions.h"
#include "core/debug_hooks.h"
#include "core/exec_services.h"
#include "exec/gte_nclip.h"

namespace {
PsxOverlayCallbacks s_table;

OverlayCiPolicy s_policy;
OverlayCiSkipDiag s_diag;
uint64_t s_rate_counter;
bool s_have_check_cycle;
uint64_t s_last_check_cycle;
int s_unit_defer = -1;  // -1 until the environment is read
const OverlayCiEntries k_machine_entries = {psx_interrupt_delivery_needed, psx_check_interrupts,
                                            psx_check_interrupts_at};
OverlayCiEntries s_entries = k_machine_entries;

uint32_t s_bad_pc;
int32_t s_bad_value;
uint64_t s_bad_count;

constexpr const char* arch_abi_text() {
#if defined(__APPLE__) && (defined(__aarch64__) || defined(__arm64__))
    return "macos-arm64";
#elif defined(__APPLE__) && defined(__x86_64__)
    return "macos-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-arm64";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#else
#error "no overlay platform tag for this build target"
#endif
}

bool unit_defer_on() {
    if (s_unit_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        s_unit_defer = (v && (v[0] == '1' || v[0] == 'y' || v[0] == 'Y')) ? 1 : 0;
    }
    return s_unit_defer == 1;
}

// Steps 1 to 5 shared by both check points; true when the check runs.
bool ci_should_deliver(CPUState* cpu) {
    if (unit_defer_on() && g_call_unit_depth > 0) {
        ++s_diag.unit_deferred;
        return false;
    }
    bool skip = g_overlay_shadow_active != 0;
    if (!skip && s_policy.suppress) {
        if (s_policy.rate == 0) skip = true;
        else skip = (++s_rate_counter % s_policy.rate) != 0;
    }
    if (!skip && s_policy.cdrom_only_suppress && (i_stat & i_mask) == 4u) skip = true;
    if (!skip && s_policy.budget != 0) {
        uint64_t now = psx_get_cycle_count();
        if (s_have_check_cycle && now - s_last_check_cycle < s_policy.budget) skip = true;
        else {
            s_have_check_cycle = true;
            s_last_check_cycle = now;
        }
    }
    if (skip) {
        ++s_diag.suppressed;
        return false;
    }
    if ((i_stat & i_mask) == 0) {
        ++s_diag.no_pending;
        return false;
    }
    uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if ((sr & 0x401u) != 0x401u) {
        ++s_diag.masked;
        return false;
    }
    if (!s_entries.delivery_needed(cpu)) {
        ++s_diag.not_needed;
        return false;
    }
    ++s_diag.delivered;
    return true;
}

// Runs check with the CD-ROM line hidden while CD-ROM deferral is on.
template <typename F>
void ci_deliver(F&& check) {
    if (s_policy.cdrom_defer && (i_stat & 4u)) {
        i_stat &= ~4u;
        check();
        i_stat |= 4u;
    } else {
        check();
    }
}

template <typename T>
const void* fn(T* f) {
    return reinterpret_cast<const void*>(f);
}
}  // namespace

extern "C" {
PsxOverlayFlushFn g_overlay_flush_pending_cycles = nullptr;
int g_call_unit_depth = 0;
int g_overlay_shadow_active = 0;
int g_native_bad_entry = 0;
int g_idle_note_suppress = 0;
// Written by generated code when it must leave to the dispatcher.
int32_t g_psx_call_bail = 0;
int32_t g_psx_bail_first = 0;
int32_t g_psx_bail_resolved = 0;

void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(uint32_t, int) {}

int32_t overlay_loader_abi_tag(void) { return PSX_OVERLAY_ABI_TAG; }
int32_t overlay_loader_codegen_ver(void) { return PSX_OVERLAY_CODEGEN_VER; }
uint32_t overlay_loader_codegen_hash(void) { return PSX_CODEGEN_HASH; }
const char* overlay_loader_arch_abi(void) { return arch_abi_text(); }

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_pc) {
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 0);
    int saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_pc);
    g_exec_phase = saved;
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 1);
}

void overlay_ci_wrapper(CPUState* cpu) {
    if (!ci_should_deliver(cpu)) return;
    ci_deliver([cpu] { s_entries.check(cpu); });
}

void overlay_ci_at_wrapper(CPUState* cpu, uint32_t pc) {
    if (!ci_should_deliver(cpu)) return;
    bool idle = pc == cpu->gpr[31] || overlay_loader_native_top_contains(pc);
    if (idle) ++g_idle_note_suppress;
    ci_deliver([cpu, pc] { s_entries.check_at(cpu, pc); });
    if (idle) --g_idle_note_suppress;
}

void overlay_cpu_charge(uint32_t cycles) { psx_cpu_charge(cycles); }

void psx_native_bad_entry(CPUState*, uint32_t pc, int32_t value) {
    g_native_bad_entry = 1;
    s_bad_pc = pc;
    s_bad_value = value;
    ++s_bad_count;
}

void overlay_loader_bad_entry_stats(uint32_t* pc, int32_t* value, uint64_t* count) {
    if (pc) *pc = s_bad_pc;
    if (value) *value = s_bad_value;
    if (count) *count = s_bad_count;
}

const PsxOverlayCallbacks* overlay_loader_callbacks(void) {
    PsxOverlayCallbacks& t = s_table;
    t = {};
    t.slot[PSX_OVL_DISPATCH_CALL_PROBED] = fn(&overlay_dispatch_call_probed);
    t.slot[PSX_OVL_CI_WRAPPER] = fn(&overlay_ci_wrapper);
    t.slot[PSX_OVL_CI_AT_WRAPPER] = fn(&overlay_ci_at_wrapper);
    t.slot[PSX_OVL_CPU_CHARGE] = fn(&overlay_cpu_charge);
    t.slot[PSX_OVL_RESERVED_NULL] = nullptr;
    t.slot[PSX_OVL_CALL_BAIL] = &g_psx_call_bail;
    t.slot[PSX_OVL_BAIL_FIRST] = &g_psx_bail_first;
    t.slot[PSX_OVL_BAIL_RESOLVED] = &g_psx_bail_resolved;
    t.slot[PSX_OVL_NATIVE_BAD_ENTRY] = fn(&psx_native_bad_entry);
    t.slot[PSX_OVL_CYC_LOAD_WORD_SLOW] = fn(&psx_cyc_load_word_slow);
    t.slot[PSX_OVL_CYC_LOAD_HALF_SLOW] = fn(&psx_cyc_load_half_slow);
    t.slot[PSX_OVL_GAME_TEXT_NATIVE_OK] = fn(&psx_game_text_native_ok);
    t.slot[PSX_OVL_PGXP_HOOKS] = &pgxp_hooks_table;
    t.slot[PSX_OVL_DEBUG_LAST_STORE_PC] = &g_debug_last_store_pc;
    t.slot[PSX_OVL_GTE_NCLIP_EXACT_SIGN] = fn(&gte_nclip_exact_sign);
    // The remaining slots name entries of the interpreter, GTE, widescreen,
    // mod and trap services that this build does not have yet; they stay
    // null until those exist.
    return &t;
}
}

void overlay_loader_set_ci_policy(const OverlayCiPolicy& policy) {
    s_policy = policy;
    s_rate_counter = 0;
    s_have_check_cycle = false;
    s_last_check_cycle = 0;
}

void overlay_loader_set_ci_entries(const OverlayCiEntries* entries) {
    s_entries = entries ? *entries : k_machine_entries;
}

OverlayCiPolicy overlay_loader_ci_policy() { return s_policy; }

OverlayCiSkipDiag overlay_loader_get_ci_skip_diag() { return s_diag; }

void overlay_loader_reset_ci_state() {
    s_diag = {};
    s_rate_counter = 0;
    s_have_check_cycle = false;
    s_last_check_cycle = 0;
    s_unit_defer = -1;
}

// No overlay library is loaded yet, so no native function is running.
bool overlay_loader_native_top_contains(uint32_t) { return false; }
