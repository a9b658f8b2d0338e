// The netplay session as the machine, the renderers, savestates and mods see
// it. The net level answers through this table, which app installs at boot;
// until then (and after psx_netplay_hooks_set(nullptr)) there is no session.
// Emulation thread.
#pragma once
#include <cstdint>

#include "exec/abi/cpu_state.h"

struct PsxNetplayHooks {
    // 1 while a netplay session exists and is active.
    int (*active)();
    // Lets the session exchange its messages while the guest waits.
    void (*pump)();
    // 1 while a rollback resimulation runs.
    int (*is_resimulating)();
    // Simulation tick of the session (0 and 0xFFFFFFFF: none).
    uint32_t (*sim_tick)();
    // 1 while the CD-command bisect window of a desync investigation is open.
    int (*cd_bisect_active)(const char* tag);
    // Guest pc remembered by the rollback driver, or 0.
    uint32_t (*rb_sticky_bb_pc)();
    // After the top-level dispatch returned during a rollback resume: 1 with
    // a dispatchable resume PC, or 0.
    int (*rb_recover_null_pc)(CPUState* cpu, uint32_t* pc_out);
    // Determinism self-check mode, and 1 while it resimulates.
    int (*selfcheck_enabled)();
    int (*selfcheck_resim_active)();
    // Forgets the local view a render pass drew for this player.
    void (*local_view_clear)();
    // Savestates during a session: 1 on the host.
    int (*is_host)();
    // 1 when the match's mods need texture banks.
    int (*requires_texture_banks)();
};

// 1 from the start of a session to its end, and while the determinism
// self-check runs; the net level sets it. The machine's hot paths read this
// before they ask the hooks anything, so without a session they cost a load.
extern int g_psx_netplay_engaged;
void psx_netplay_set_engaged(int on);

// The two guest wait loops a netplay present or interrupt check must not
// break into (their timing breaks); the rollback driver remaps them too.
inline constexpr uint32_t kNetplayWaitLoopFirstPc = 0x8006CD54u;
inline constexpr uint32_t kNetplayWaitLoopSecondPc = 0x800768C8u;
inline constexpr bool psx_netplay_wait_loop_pc(uint32_t pc) {
    return pc == kNetplayWaitLoopFirstPc || pc == kNetplayWaitLoopSecondPc;
}

// The table in use; never null.
extern const PsxNetplayHooks* g_psx_netplay_hooks;
// The table of the least session: nothing runs, every answer is 0.
const PsxNetplayHooks* psx_netplay_hooks_default();
// Installs hooks (nullptr: the default table).
void psx_netplay_hooks_set(const PsxNetplayHooks* hooks);

// The hooks' active() and selfcheck_enabled(), asked only while engaged.
inline bool psx_netplay_hooks_active() { return g_psx_netplay_engaged && g_psx_netplay_hooks->active(); }
inline bool psx_netplay_hooks_active_or_selfcheck() {
    return g_psx_netplay_engaged && (g_psx_netplay_hooks->active() || g_psx_netplay_hooks->selfcheck_enabled());
}
