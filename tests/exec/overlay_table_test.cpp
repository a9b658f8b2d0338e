#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/diag.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_gte.h"
#include "exec/abi/psx_icache.h"
#include "exec/bios_backend.h"
#include "core/exec_services.h"
#include "exec/overlay_loader.h"
#include "exec/precise_slice.h"
#include "core/gpu_services.h"
#include "gpu/gpu_ws.h"
#include "gpu/gte_enhance.h"
#include "exec/gte_nclip.h"
#include "exec/ws_sites.h"
#include "exec/mod_hooks.h"
#include "mods/mod_machine_hooks.h"

// Layout that generated code compiles against.
static_assert(PSX_OVERLAY_CALLBACK_SLOTS == 59);
static_assert(sizeof(PsxOverlayCallbacks) == 59 * 8);
static_assert(PSX_OVL_RESERVED_NULL == 7 && PSX_OVL_PGXP_HOOKS == 43);
static_assert(PSX_OVL_GPU_LATCH_BLTZ == 58);
static_assert(sizeof(PsxPgxpHooks) == 5 * sizeof(void*));
static_assert(offsetof(PsxPgxpHooks, cop2) == 4 * 8);

namespace {

template <typename T>
uint64_t addr(T* p) {
    return reinterpret_cast<uint64_t>(p);
}

struct Slot {
    const char* name;
    uint64_t want;
};

// What each slot of the overlay table must hold, in slot order.
const Slot kOverlaySlots[PSX_OVERLAY_CALLBACK_SLOTS] = {
    {"overlay_dispatch_call_probed", addr(&overlay_dispatch_call_probed)},
    {"overlay_ci_wrapper", addr(&overlay_ci_wrapper)},
    {"overlay_ci_at_wrapper", addr(&overlay_ci_at_wrapper)},
    {"overlay_cpu_charge", addr(&overlay_cpu_charge)},
    {"gte_execute", addr(&gte_execute)},
    {"psx_syscall", addr(&psx_syscall)},
    {"psx_unknown_dispatch", addr(&psx_unknown_dispatch)},
    {"reserved", 0},
    {"psx_restore_state_escape", addr(&psx_restore_state_escape)},
    {"g_psx_call_bail", addr(&g_psx_call_bail)},
    {"g_psx_bail_first", addr(&g_psx_bail_first)},
    {"g_psx_bail_resolved", addr(&g_psx_bail_resolved)},
    {"psx_ws_backdrop_x", addr(&psx_ws_backdrop_x)},
    {"psx_ws_x_margin", addr(&psx_ws_x_margin)},
    {"psx_ws_sprite_tag", addr(&psx_ws_sprite_tag)},
    {"psx_ws_backdrop_value", addr(&psx_ws_backdrop_value)},
    {"psx_native_bad_entry", addr(&psx_native_bad_entry)},
    {"psx_cyc_load_word_slow", addr(&psx_cyc_load_word_slow)},
    {"psx_cyc_load_half_slow", addr(&psx_cyc_load_half_slow)},
    {"psx_cyc_load_byte", addr(&psx_cyc_load_byte)},
    {"psx_cyc_lwc2_read", addr(&psx_cyc_lwc2_read)},
    {"psx_icache_fetch_fn", addr(&psx_icache_fetch_fn)},
    {"psx_muldiv_set", addr(&psx_muldiv_set)},
    {"psx_muldiv_stall", addr(&psx_muldiv_stall)},
    {"psx_mult_latency_s", addr(&psx_mult_latency_s)},
    {"psx_mult_latency_u", addr(&psx_mult_latency_u)},
    {"psx_gte_stall", addr(&psx_gte_stall)},
    {"psx_gte_read", addr(&psx_gte_read)},
    {"psx_slice_block_impl", addr(&psx_slice_block_impl)},
    {"gte_read_data", addr(&gte_read_data)},
    {"gte_read_ctrl", addr(&gte_read_ctrl)},
    {"gte_write_data", addr(&gte_write_data)},
    {"gte_write_ctrl", addr(&gte_write_ctrl)},
    {"psx_rfe_mark_escape", addr(&psx_rfe_mark_escape)},
    {"psx_ws_player_x_bound", addr(&psx_ws_player_x_bound)},
    {"gte_precision_store_word", addr(&gte_precision_store_word)},
    {"psx_ws_depth_bound", addr(&psx_ws_depth_bound)},
    {"psx_ws_plane_nx", addr(&psx_ws_plane_nx)},
    {"psx_ws_xclip_bound", addr(&psx_ws_xclip_bound)},
    {"psx_ws_cull_keep_result", addr(&psx_ws_cull_keep_result)},
    {"psx_ws_aspect_cone_result", addr(&psx_ws_aspect_cone_result)},
    {"psx_ws_angle_widen", addr(&psx_ws_angle_widen)},
    {"psx_game_text_native_ok", addr(&psx_game_text_native_ok)},
    {"pgxp_hooks_table", addr(&pgxp_hooks_table)},
    {"psx_ws_screen_x_bound", addr(&psx_ws_screen_x_bound)},
    {"psx_mod_function_entry", addr(&psx_mod_function_entry)},
    {"g_debug_last_store_pc", addr(&g_debug_last_store_pc)},
    {"psx_ws_masked_reject", addr(&psx_ws_masked_reject)},
    {"psx_ws_nclip_branch", addr(&psx_ws_nclip_branch)},
    {"psx_ws_cull_scale", addr(&psx_ws_cull_scale)},
    {"gte_nclip_exact_sign", addr(&gte_nclip_exact_sign)},
    {"psx_mod_instruction", addr(&psx_mod_instruction)},
    {"psx_mod_memory_address", addr(&psx_mod_memory_address)},
    {"psx_mod_immediate_select", addr(&psx_mod_immediate_select)},
    {"psx_mod_try_function_replacement", addr(&psx_mod_try_function_replacement)},
    {"psx_cpu_step_boundary_enabled", addr(&psx_cpu_step_boundary_enabled)},
    {"psx_cpu_step_boundary_fn", addr(&psx_cpu_step_boundary_fn)},
    {"psx_game_break", addr(&psx_game_break)},
    {"source_gpu_runtime_latch_bltz", addr(&source_gpu_runtime_latch_bltz)},
};

// Generated code calls slots without checking them: a null slot is a crash
// on the first call, so every slot but the reserved one must be filled, in
// every table a module receives.
TEST(OverlayTable, NoTableHandedToModulesHasANullSlot) {
    uint64_t overlay[PSX_OVERLAY_CALLBACK_SLOTS];
    static_assert(sizeof overlay == sizeof(PsxOverlayCallbacks));
    std::memcpy(overlay, overlay_loader_callbacks(), sizeof overlay);
    for (int i = 0; i < PSX_OVERLAY_CALLBACK_SLOTS; ++i) {
        if (i == PSX_OVL_RESERVED_NULL) EXPECT_EQ(overlay[i], 0u) << "overlay slot 7 is reserved";
        else EXPECT_NE(overlay[i], 0u) << "overlay slot " << i << " (" << kOverlaySlots[i].name << ") is null";
    }

    uint64_t module[25];
    static_assert(sizeof module == sizeof(PsxBiosModuleCallbacks));
    PsxBiosModuleCallbacks filled;
    psx_bios_module_fill_callbacks(&filled);
    std::memcpy(module, &filled, sizeof module);
    EXPECT_EQ(module[0], sizeof(PsxBiosModuleCallbacks));
    for (int i = 1; i < 25; ++i) EXPECT_NE(module[i], 0u) << "module slot " << i << " is null";
}

TEST(OverlayTable, SlotsHoldTheirEntriesInOrder) {
    uint64_t seen[PSX_OVERLAY_CALLBACK_SLOTS];
    std::memcpy(seen, overlay_loader_callbacks(), sizeof seen);
    for (int i = 0; i < PSX_OVERLAY_CALLBACK_SLOTS; ++i)
        EXPECT_EQ(seen[i], kOverlaySlots[i].want) << "slot " << i << " should hold " << kOverlaySlots[i].name;

    // The slot's value is the address of exactly five hook pointers.
    const PsxPgxpHooks* hooks = overlay_loader_callbacks()->pgxp_hooks;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&hooks->cop2) - reinterpret_cast<const uint8_t*>(hooks),
              32);
}

TEST(OverlayTable, RefillingKeepsTheAddressAndTheContents) {
    const PsxOverlayCallbacks* a = overlay_loader_callbacks();
    PsxOverlayCallbacks copy;
    std::memcpy(&copy, a, sizeof copy);
    const PsxOverlayCallbacks* b = overlay_loader_callbacks();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::memcmp(&copy, b, sizeof copy), 0);
}

TEST(OverlayTable, InterfaceNumbersAndPlatformTag) {
    EXPECT_EQ(overlay_loader_abi_tag(), 37);
    EXPECT_EQ(overlay_loader_codegen_ver(), 19);
    EXPECT_EQ(overlay_loader_codegen_hash(), 0x68AD6057u);

    // Derived independently from the running system, not from build macros.
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    std::string os = std::strcmp(u.sysname, "Darwin") == 0 ? "macos" : "linux";
    std::string m = u.machine;
    std::string cpu = (m == "aarch64" || m == "arm64") ? "arm64" : m;
    EXPECT_EQ(std::string(overlay_loader_arch_abi()), os + "-" + cpu);
}

TEST(OverlayTable, BadEntryReportsTheLastCallAndCountsThem) {
    uint64_t before = 0;
    overlay_loader_bad_entry_stats(nullptr, nullptr, &before);
    g_native_bad_entry = 0;
    psx_native_bad_entry(nullptr, 0x80012340u, -7);
    psx_native_bad_entry(nullptr, 0x80045678u, 3);
    EXPECT_EQ(g_native_bad_entry, 1);
    uint32_t pc = 0;
    int32_t value = 0;
    uint64_t count = 0;
    overlay_loader_bad_entry_stats(&pc, &value, &count);
    EXPECT_EQ(pc, 0x80045678u);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(count, before + 2);
    overlay_loader_bad_entry_stats(nullptr, nullptr, nullptr);  // null outputs are skipped
    g_native_bad_entry = 0;
}

// --- interrupt check points -------------------------------------------------

int g_checks;
uint32_t g_seen_stat;
int g_seen_idle;
int g_needed = 1;
int fake_needed(CPUState*) { return g_needed; }
void fake_check(CPUState*) {
    ++g_checks;
    g_seen_stat = i_stat;
}
void fake_check_at(CPUState*, uint32_t) {
    ++g_checks;
    g_seen_stat = i_stat;
    g_seen_idle = g_idle_note_suppress;
}

class OverlayCheckPoint : public ::testing::Test {
protected:
    void SetUp() override {
        saved_stat_ = i_stat;
        saved_mask_ = i_mask;
        saved_cycle_ = psx_cycle_count;
        const OverlayCiEntries e = {fake_needed, fake_check, fake_check_at};
        overlay_loader_set_ci_entries(&e);
        overlay_loader_set_ci_policy({});
        overlay_loader_reset_ci_state();
        unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        g_checks = 0;
        g_seen_stat = 0;
        g_seen_idle = 0;
        g_needed = 1;
        g_call_unit_depth = 0;
        g_overlay_shadow_active = 0;
        cpu_ = {};
        cpu_.cop0[PSX_COP0_SR] = 0x401u;
        i_stat = 1;
        i_mask = 0x7FF;
    }
    void TearDown() override {
        overlay_loader_set_ci_entries(nullptr);
        overlay_loader_set_ci_policy({});
        overlay_loader_reset_ci_state();
        unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        g_call_unit_depth = 0;
        g_overlay_shadow_active = 0;
        i_stat = saved_stat_;
        i_mask = saved_mask_;
        psx_cycle_count = saved_cycle_;
    }
    CPUState cpu_{};
    uint32_t saved_stat_ = 0, saved_mask_ = 0;
    uint64_t saved_cycle_ = 0;
};

TEST_F(OverlayCheckPoint, EachGateDecidesWhetherTheCheckRuns) {
    struct Case {
        const char* name;
        const char* unit_env;  // null: unset
        int unit_depth;
        int shadow;
        bool cdrom_only;
        uint32_t stat, mask, sr;
        int needed;
        int want_checks;
    };
    const Case cases[] = {
        {"plain delivery", nullptr, 0, 0, false, 1, 0x7FF, 0x401, 1, 1},
        {"unit defer on inside a unit", "yes", 1, 0, false, 1, 0x7FF, 0x401, 1, 0},
        {"unit defer Y inside a unit", "Y", 1, 0, false, 1, 0x7FF, 0x401, 1, 0},
        {"unit defer 1 outside a unit", "1", 0, 0, false, 1, 0x7FF, 0x401, 1, 1},
        {"unit defer n inside a unit", "no", 1, 0, false, 1, 0x7FF, 0x401, 1, 1},
        {"unit defer empty", "", 1, 0, false, 1, 0x7FF, 0x401, 1, 1},
        {"shadow run", nullptr, 0, 1, false, 1, 0x7FF, 0x401, 1, 0},
        {"only CD-ROM pending", nullptr, 0, 0, true, 4, 0x7FF, 0x401, 1, 0},
        {"CD-ROM and VBlank pending", nullptr, 0, 0, true, 5, 0x7FF, 0x401, 1, 1},
        {"CD-ROM pending but masked out", nullptr, 0, 0, true, 6, 0x4, 0x401, 1, 0},
        {"nothing pending", nullptr, 0, 0, false, 1, 0x2, 0x401, 1, 0},
        {"IEc clear", nullptr, 0, 0, false, 1, 0x7FF, 0x400, 1, 0},
        {"IM2 clear", nullptr, 0, 0, false, 1, 0x7FF, 0x001, 1, 0},
        {"delivery not needed", nullptr, 0, 0, false, 1, 0x7FF, 0x401, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_loader_reset_ci_state();
        if (c.unit_env) setenv("PSX_OVERLAY_UNIT_IRQ_DEFER", c.unit_env, 1);
        else unsetenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        OverlayCiPolicy p;
        p.cdrom_only_suppress = c.cdrom_only;
        overlay_loader_set_ci_policy(p);
        g_call_unit_depth = c.unit_depth;
        g_overlay_shadow_active = c.shadow;
        i_stat = c.stat;
        i_mask = c.mask;
        cpu_.cop0[PSX_COP0_SR] = c.sr;
        g_needed = c.needed;
        g_checks = 0;
        overlay_ci_wrapper(&cpu_);
        overlay_ci_at_wrapper(&cpu_, 0x80010000u);
        EXPECT_EQ(g_checks, 2 * c.want_checks);
    }
}

TEST_F(OverlayCheckPoint, SkipsAreCountedByReason) {
    g_call_unit_depth = 1;
    setenv("PSX_OVERLAY_UNIT_IRQ_DEFER", "y", 1);
    overlay_ci_wrapper(&cpu_);
    g_call_unit_depth = 0;
    i_mask = 0;
    overlay_ci_wrapper(&cpu_);
    i_mask = 0x7FF;
    cpu_.cop0[PSX_COP0_SR] = 0;
    overlay_ci_wrapper(&cpu_);
    cpu_.cop0[PSX_COP0_SR] = 0x401;
    g_needed = 0;
    overlay_ci_wrapper(&cpu_);
    g_needed = 1;
    overlay_ci_wrapper(&cpu_);
    g_overlay_shadow_active = 1;
    overlay_ci_wrapper(&cpu_);
    OverlayCiSkipDiag d = overlay_loader_get_ci_skip_diag();
    EXPECT_EQ(d.unit_deferred, 1u);
    EXPECT_EQ(d.no_pending, 1u);
    EXPECT_EQ(d.masked, 1u);
    EXPECT_EQ(d.not_needed, 1u);
    EXPECT_EQ(d.delivered, 1u);
    EXPECT_EQ(d.suppressed, 1u);
}

TEST_F(OverlayCheckPoint, SuppressionRateRunsEveryThirdCheck) {
    OverlayCiPolicy p;
    p.suppress = true;
    p.rate = 3;
    overlay_loader_set_ci_policy(p);
    int runs[6];
    for (int& r : runs) {
        g_checks = 0;
        overlay_ci_wrapper(&cpu_);
        r = g_checks;
    }
    const int want[6] = {0, 0, 1, 0, 0, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(runs[i], want[i]) << "check " << i;

    p.rate = 0;  // suppression with rate 0 skips every check
    overlay_loader_set_ci_policy(p);
    g_checks = 0;
    for (int i = 0; i < 4; ++i) overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_checks, 0);
}

TEST_F(OverlayCheckPoint, CycleBudgetSpacesChecks) {
    OverlayCiPolicy p;
    p.budget = 100;
    overlay_loader_set_ci_policy(p);
    struct Step {
        uint64_t cycle;
        int runs;
    };
    const Step steps[] = {{1000, 1}, {1050, 0}, {1099, 0}, {1100, 1}, {1150, 0}, {1300, 1}};
    for (const Step& s : steps) {
        psx_cycle_count = s.cycle;
        g_checks = 0;
        overlay_ci_wrapper(&cpu_);
        EXPECT_EQ(g_checks, s.runs) << "cycle " << s.cycle;
    }
}

TEST_F(OverlayCheckPoint, CdromDeferralHidesLineTwoDuringTheCheck) {
    OverlayCiPolicy p;
    p.cdrom_defer = true;
    overlay_loader_set_ci_policy(p);
    i_stat = 0x5;  // lines 0 and 2
    overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_checks, 1);
    EXPECT_EQ(g_seen_stat, 0x1u);
    EXPECT_EQ(i_stat, 0x5u);
    overlay_ci_at_wrapper(&cpu_, 0x80010000u);
    EXPECT_EQ(g_seen_stat, 0x1u);
    EXPECT_EQ(i_stat, 0x5u);

    overlay_loader_set_ci_policy({});  // without deferral the check sees both
    overlay_ci_wrapper(&cpu_);
    EXPECT_EQ(g_seen_stat, 0x5u);
}

TEST_F(OverlayCheckPoint, CheckAtTheReturnAddressSuppressesIdleNotes) {
    cpu_.gpr[31] = 0x80012000u;
    const int before = g_idle_note_suppress;
    overlay_ci_at_wrapper(&cpu_, 0x80012000u);
    EXPECT_EQ(g_seen_idle, before + 1);
    EXPECT_EQ(g_idle_note_suppress, before);
    overlay_ci_at_wrapper(&cpu_, 0x80012004u);
    EXPECT_EQ(g_seen_idle, before);
}

// --- slot 0 -----------------------------------------------------------------

int g_phase_seen = -1;
uint32_t g_call_target, g_call_ret;
void phase_dispatch(CPUState*, uint32_t) {}
void phase_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    g_phase_seen = g_exec_phase;
    g_call_target = pc;
    g_call_ret = ret;
    cpu->pc = 0;
}

TEST(OverlayTable, DispatchCallRunsInPhaseThreeAndRestoresThePhase) {
    psx_bios_registry_reset_for_tests();
    PsxBiosImageInfo image{};
    image.image_id = "phase-test";
    PsxBiosBackend b{};
    b.image = &image;
    b.dispatch = phase_dispatch;
    b.dispatch_call = phase_dispatch_call;
    ASSERT_EQ(psx_bios_activate(&b), 1);
    CPUState cpu{};
    g_exec_phase = 5;
    overlay_dispatch_call_probed(&cpu, 0x80020000u, 0x80010008u);
    EXPECT_EQ(g_phase_seen, 3);
    EXPECT_EQ(g_exec_phase, 5);
    EXPECT_EQ(g_call_target, 0x80020000u);
    EXPECT_EQ(g_call_ret, 0x80010008u);
    g_exec_phase = 0;
    psx_bios_registry_reset_for_tests();
}

}  // namespace
