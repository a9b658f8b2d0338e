// The runtime's callback table for overlay libraries and the compiled BIOS
// module, the interface numbers they are checked against, and the four
// entries the overlay layer supplies itself (slots 0 to 3).
#include "exec/overlay_loader.h"

#include <cstdlib>

#include "core/core_services.h"
#include "core/diag.h"
#include "core/exceptions.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_gte.h"
#include "exec/abi/psx_icache.h"
#include "core/exec_services.h"
#include "exec/precise_slice.h"
#include "core/gpu_services.h"
#include "exec/gte.h"  // gte_precision_store_word
#include "exec/gte_nclip.h"
#include "exec/ws_sites.h"
#include "exec/mod_hooks.h"
#include "base/env_switches.h"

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
        s_unit_defer = base_env_on("PSX_OVERLAY_UNIT_IRQ_DEFER") ? 1 : 0;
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

// The table every module and overlay library receives; the mod hook slots
// are taken from the hook port when it is handed out.
constexpr PsxOverlayCallbacks k_table = {
    .dispatch_call_probed = overlay_dispatch_call_probed,
    .ci_wrapper = overlay_ci_wrapper,
    .ci_at_wrapper = overlay_ci_at_wrapper,
    .cpu_charge = overlay_cpu_charge,
    .gte_execute = gte_execute,
    .syscall_trap = psx_syscall,
    .unknown_dispatch = psx_unknown_dispatch,
    .reserved_null = nullptr,
    .restore_state_escape = psx_restore_state_escape,
    .call_bail = &g_psx_call_bail,
    .bail_first = &g_psx_bail_first,
    .bail_resolved = &g_psx_bail_resolved,
    .ws_backdrop_x = psx_ws_backdrop_x,
    .ws_x_margin = psx_ws_x_margin,
    .ws_sprite_tag = psx_ws_sprite_tag,
    .ws_backdrop_value = psx_ws_backdrop_value,
    .native_bad_entry = psx_native_bad_entry,
    .cyc_load_word_slow = psx_cyc_load_word_slow,
    .cyc_load_half_slow = psx_cyc_load_half_slow,
    .cyc_load_byte = psx_cyc_load_byte,
    .cyc_lwc2_read = psx_cyc_lwc2_read,
    .icache_fetch = psx_icache_fetch_fn,
    .muldiv_set = psx_muldiv_set,
    .muldiv_stall = psx_muldiv_stall,
    .mult_latency_s = psx_mult_latency_s,
    .mult_latency_u = psx_mult_latency_u,
    .gte_stall = psx_gte_stall,
    .gte_read = psx_gte_read,
    .slice_block = psx_slice_block_impl,
    .gte_read_data = gte_read_data,
    .gte_read_ctrl = gte_read_ctrl,
    .gte_write_data = gte_write_data,
    .gte_write_ctrl = gte_write_ctrl,
    .rfe_mark_escape = psx_rfe_mark_escape,
    .ws_player_x_bound = psx_ws_player_x_bound,
    .gte_precision_store_word = gte_precision_store_word,
    .ws_depth_bound = psx_ws_depth_bound,
    .ws_plane_nx = psx_ws_plane_nx,
    .ws_xclip_bound = psx_ws_xclip_bound,
    .ws_cull_keep_result = psx_ws_cull_keep_result,
    .ws_aspect_cone_result = psx_ws_aspect_cone_result,
    .ws_angle_widen = psx_ws_angle_widen,
    .game_text_native_ok = psx_game_text_native_ok,
    .pgxp_hooks = &pgxp_hooks_table,
    .ws_screen_x_bound = psx_ws_screen_x_bound,
    .debug_last_store_pc = &g_debug_last_store_pc,
    .ws_masked_reject = psx_ws_masked_reject,
    .ws_nclip_branch = psx_ws_nclip_branch,
    .ws_cull_scale = psx_ws_cull_scale,
    .gte_nclip_exact_sign = gte_nclip_exact_sign,
    .mod_immediate_select = psx_mod_immediate_select,
    .step_boundary_enabled = psx_cpu_step_boundary_enabled,
    .step_boundary_fn = psx_cpu_step_boundary_fn,
    .game_break = psx_game_break,
    .gpu_latch_bltz = source_gpu_runtime_latch_bltz,
};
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
// No image is loaded ahead of use: both counts stay 0.
int64_t g_overlay_image_warm_loaded = 0;
int64_t g_overlay_image_warm_pending = 0;

int32_t overlay_loader_abi_tag(void) { return PSX_OVERLAY_ABI_TAG; }
int32_t overlay_loader_codegen_ver(void) { return PSX_OVERLAY_CODEGEN_VER; }
uint32_t overlay_loader_codegen_hash(void) { return PSX_CODEGEN_HASH; }
const char* overlay_loader_arch_abi(void) { return arch_abi_text(); }

void overlay_dispatch_call_probed(CPUState* cpu, uint32_t target, uint32_t return_pc) {
    dirty_ram_xprobe_call_note(cpu, target, return_pc, 0);
    int saved = g_exec_phase;
    psx_exec_phase_set(PSX_EXEC_PHASE_STATIC);
    psx_dispatch_call(cpu, target, return_pc);
    psx_exec_phase_set(saved);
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
    s_table = k_table;
    // The hook port is filled at boot, before any module or overlay loads.
    s_table.mod_function_entry = g_psx_mod_hooks->function_entry;
    s_table.mod_instruction = g_psx_mod_hooks->instruction;
    s_table.mod_memory_address = g_psx_mod_hooks->memory_address;
    s_table.mod_try_function_replacement = g_psx_mod_hooks->try_function_replacement;
    return &s_table;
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

OverlayCiSaved overlay_loader_ci_save() {
    return {s_policy, s_rate_counter, s_diag.suppressed, s_last_check_cycle, s_have_check_cycle};
}

void overlay_loader_ci_restore(const OverlayCiSaved& saved) {
    s_policy = saved.policy;
    s_rate_counter = saved.rate_counter;
    s_diag.suppressed = saved.suppressed;
    s_last_check_cycle = saved.last_check_cycle;
    s_have_check_cycle = saved.have_check_cycle;
}

OverlayCiSkipDiag overlay_loader_get_ci_skip_diag() { return s_diag; }

void overlay_loader_reset_ci_state() {
    s_diag = {};
    s_rate_counter = 0;
    s_have_check_cycle = false;
    s_last_check_cycle = 0;
    s_unit_defer = -1;
}
