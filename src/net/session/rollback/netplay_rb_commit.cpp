// Frame commits: each finished tick's core digest goes to the peers and into
// the hash confirmation, the peers' digests come back into it, and a
// mismatch is acted on (a resimulation aborted, or on the host a resync
// episode once the fork persists; in delay-sync it stops the match). The
// per-tick digest parts are kept so the first divergence can be reported
// with them. Emulation thread only.
#include <cstdio>
#include <cstring>

#include "base/env_switches.h"
#include "base/host_clock.h"
#include "core/checksum.h"
#include "core/device_regs.h"
#include "devices/spu_snapshot.h"
#include "gpu/gpu.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"

namespace {

constexpr uint32_t kPartRing = 128;
constexpr uint32_t kWideDigestEvery = 32;
constexpr uint32_t kMdecRecentFrames = 8;
// A fork must persist this long before the host resyncs it; a retry waits
// the backoff (longer under a baseline fork cap).
constexpr uint32_t kForkPersistTicks = 16;
constexpr uint32_t kForkRetryTicks = 32;
constexpr uint32_t kForkCapRetryTicks = 256;

NpFramePartEntry s_parts[kPartRing];
int64_t s_live_dig_tick = -1;
int s_spu_parts = -1;  // unread
uint32_t s_heal_logged = 0;
bool s_first_diverge_reported = false;
int32_t s_fork_tick = -1;
uint32_t s_fork_first_seen = 0;
uint32_t s_fork_last_attempt = 0;
// The mismatch a rollback match waits on before naming it a divergence.
int64_t s_report_tick = -1;
uint32_t s_report_first_seen = 0;

bool spu_parts_on() {
    if (s_spu_parts < 0) {
        const char* v = base_env("PSX_RB_SPU_PARTS");
        s_spu_parts = v && std::strcmp(v, "1") == 0 ? 1 : 0;
        if (s_spu_parts)
            std::fprintf(stderr, "kestrix: rb SPU part digests on (PSX_RB_SPU_PARTS=1 — regs/voices/tail)\n");
    }
    return s_spu_parts == 1;
}

uint32_t aux_of(uint32_t spu, uint32_t mdec) {
    uint8_t bytes[8];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(spu >> (8 * i));
        bytes[4 + i] = uint8_t(mdec >> (8 * i));
    }
    return crc32_update(0xFFFFFFFFu, bytes, sizeof bytes) ^ 0xFFFFFFFFu;
}

uint32_t sim_tick() { return g_np.session ? rnet_session_sim_tick(g_np.session) : 0; }

bool host_may_resync(uint32_t fork) {
    if (g_np.local_slot != 0 || !g_np.rollback || !g_np.session) return false;
    if (psx_netplay_rb_platform_fork_accepted(fork)) return false;
    if (psx_netplay_rb_active() || psx_netplay_rb_tip_holding() || psx_netplay_rb_load_pending() ||
        psx_netplay_rb_rewind_suppressed())
        return false;
    const bool heal_ok = psx_netplay_rb_fmv_desync_hold() || psx_netplay_rb_post_fmv_heal_eligible();
    if (psx_netplay_rb_fmv_defer_rewind() && !heal_ok) return false;
    if (psx_netplay_rb_lockstep_no_invent() && !heal_ok) return false;
    return !psx_netplay_rb_fmv_episode_unsafe(fork);
}

void fork_recovery(uint32_t fork) {
    if (!host_may_resync(fork)) return;
    const uint32_t s = sim_tick();
    const bool cap = psx_netplay_rb_baseline_fork_cap() != 0;
    if (int32_t(fork) != s_fork_tick) {
        s_fork_tick = int32_t(fork);
        s_fork_first_seen = s;
        return;
    }
    if (s < s_fork_first_seen + kForkPersistTicks) return;
    const uint32_t backoff = cap ? kForkCapRetryTicks : kForkRetryTicks;
    const bool due = s_fork_last_attempt == 0 || s_fork_last_attempt > s || s - s_fork_last_attempt >= backoff;
    if (!due) return;
    s_fork_last_attempt = s;
    std::fprintf(stderr,
                 "kestrix: rb hc-fork recovery begin t=%u (persisted %u ticks, no pad mispredict — state resync "
                 "episode%s)\n",
                 fork, s - s_fork_first_seen, cap ? "; fork_cap backoff" : "");
    std::fflush(stderr);
    psx_netplay_rb_request_post_fmv_heal_kf();
    psx_netplay_rb_begin_rewind(fork, g_np.seat_count >= 2 ? 1 : g_np.local_slot);
}

void report_first_divergence(uint32_t d, uint32_t local, uint32_t peer) {
    if (s_first_diverge_reported) return;
    s_first_diverge_reported = true;
    NpFramePartEntry e{};
    if (np_frame_part_entry(d, &e))
        std::fprintf(stderr,
                     "kestrix: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x | local parts cpu=%08x clk=%08x "
                     "tim=%08x ram=%08x dirty=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x (compare peer rb "
                     "live dig at same sim)\n",
                     d, local, peer, e.cpu, e.clock, e.timer, e.ram, e.dirty, e.av, e.cd, e.spu, e.mdec, e.aux);
    else
        std::fprintf(stderr,
                     "kestrix: rb FIRST CORE DIVERGE sim=%u local=%08x peer=%08x (local parts aged out of ring — "
                     "see prior rb live dig lines)\n",
                     d, local, peer);
    std::fflush(stderr);
}

}  // namespace

void np_emit_frame_commit(uint32_t t) {
    if (!g_np.cpu || !g_np.session) return;
    const bool resim = psx_netplay_rb_is_resimulating() != 0;
    if (g_np.rollback && psx_netplay_rb_tip_holding() && !resim) return;
    // While a load is applied each side runs the frames it needs on its own,
    // unconfirmed: no peer runs the same ones, and the load sync starts the
    // confirmation afresh from tick 0.
    const uint32_t barrier = g_np.barrier.state;
    if (barrier == kNpBarrierLoadApplying || barrier == kNpBarrierLoadReady) return;
    if (gpu_display_is_depth24() && mdec_recently_active(kMdecRecentFrames) && !(g_np.rollback && resim)) return;

    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, g_np.cpu);
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(&copy, &parts);

    NpFramePartEntry e{};
    e.tick = t;
    e.cpu = parts.cpu;
    e.clock = parts.clock;
    e.timer = parts.timer;
    e.ram = parts.ram;
    e.dirty = parts.dirty;
    e.mod = parts.mod;
    e.core = parts.core;
    const bool wide = t % kWideDigestEvery == 0;
    if (wide) {
        e.av = netplay_av_digest();
        e.cd = netplay_cdrom_digest();
        e.spu = netplay_spu_digest();
        e.mdec = netplay_mdec_digest();
        e.aux = aux_of(e.spu, e.mdec);
    }
    e.valid = 1;
    s_parts[t % kPartRing] = e;

    rnet_hc_note_local(&g_np.hc, t, parts.core);
    if (t == 0) psx_netplay_rb_boot_dig0_note_local(parts.core);
    rnet_session_send_rb_frame_commit(g_np.session, t, parts.core);
    rnet_hc_heal_stale_gap(&g_np.hc);

    if (wide && s_live_dig_tick != int64_t(t)) {
        s_live_dig_tick = t;
        std::fprintf(stderr,
                     "kestrix: rb live dig %s sim=%u core=%08x cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x "
                     "mod=%08x av=%08x cd=%08x spu=%08x mdec=%08x aux=%08x\n",
                     "local", t, e.core, e.cpu, e.clock, e.timer, e.ram, e.dirty, e.mod, e.av, e.cd, e.spu, e.mdec,
                     e.aux);
        if (spu_parts_on()) {
            SpuPartDigests spu{};
            spu_snapshot_part_digests(&spu);
            std::fprintf(stderr, "kestrix: rb spu parts sim=%u regs=%08x voices=%08x tail=%08x\n", t, spu.registers,
                         spu.voices, spu.rest);
        }
        std::fflush(stderr);
    }
    np_check_core_diverge();
}

void np_drain_peer_frame_commits() {
    if (!g_np.session) return;
    uint32_t tick = 0;
    uint32_t digest = 0;
    while (rnet_session_take_rb_frame_commit(g_np.session, &tick, &digest)) {
        if (g_np.rollback && psx_netplay_rb_ignore_peer_frame_commit(tick, digest)) continue;
        if (tick == 0) psx_netplay_rb_boot_dig0_note_peer(digest);
        const int from = rnet_session_rb_last_take_from(g_np.session);
        rnet_hc_note_peer_from(&g_np.hc, from < 0 ? 0u : uint32_t(from), tick, digest);
    }
    if (rnet_hc_heal_stale_gap(&g_np.hc)) {
        const uint32_t resolved = rnet_hc_resolved_through(&g_np.hc);
        if (resolved != s_heal_logged) {
            s_heal_logged = resolved;
            std::fprintf(stderr, "kestrix: rb hash_confirm heal stale gap → resolved=%u\n", resolved);
            std::fflush(stderr);
        }
    }
    np_check_core_diverge();
}

void np_check_core_diverge() {
    uint32_t d = 0;
    uint32_t local = 0;
    uint32_t peer = 0;
    if (!rnet_hc_peek_mismatch(&g_np.hc, &d, &local, &peer)) {
        s_fork_tick = -1;
        s_report_tick = -1;
        return;
    }
    if (psx_netplay_rb_abort_resim_core_mismatch(d, local, peer)) return;
    fork_recovery(d);
    // A tick simulated on a wrong prediction (here or at the peer) differs
    // until the episode repairing it primes the confirmation again, and a
    // rewind cooldown lets corrections stand unrepaired until it ends (the
    // rewind it owes follows): that is the rollback at work. Only a mismatch
    // that outlives them is a divergence of the machines: past the host's
    // fork recovery wait and its retry, since the host's resync BEGIN still
    // has to cross the link to a seat that saw the fork as early.
    if (g_np.rollback) {
        if (psx_netplay_rb_active() || psx_netplay_rb_load_pending() || psx_netplay_rb_rewind_suppressed()) {
            s_report_tick = -1;
            return;
        }
        const uint32_t s = sim_tick();
        if (s_report_tick != int64_t(d)) {
            s_report_tick = d;
            s_report_first_seen = s;
            return;
        }
        if (s < s_report_first_seen + kForkPersistTicks + kForkRetryTicks) return;
    } else if (!g_np_side.state_desync.set) {
        NetplayStateDesync& sd = g_np_side.state_desync;
        sd.set = 1;
        sd.tick = d;
        sd.local = local;
        sd.peer = peer;
        const uint64_t now = base_host_now_ns() / 1000000u;
        sd.since_ms = now ? now : 1;
    }
    report_first_divergence(d, local, peer);
}

int np_frame_part_entry(uint32_t tick, NpFramePartEntry* out) {
    const NpFramePartEntry& e = s_parts[tick % kPartRing];
    if (!e.valid || e.tick != tick) return 0;
    if (out) *out = e;
    return 1;
}

void np_frame_commit_reset() {
    s_first_diverge_reported = false;
    s_report_tick = -1;
    s_live_dig_tick = -1;
    psx_netplay_hc_fork_recovery_clear();
}

void psx_netplay_hc_fork_recovery_restart() {
    if (!g_np.session) return;
    const uint32_t s = sim_tick();
    s_fork_first_seen = s;
    s_fork_last_attempt = s;
    std::fprintf(stderr, "kestrix: rb hc-fork recovery restart (sim=%u — fresh persist)\n", s);
    std::fflush(stderr);
}

void psx_netplay_hc_fork_recovery_clear() {
    s_fork_tick = -1;
    s_fork_first_seen = 0;
    s_fork_last_attempt = 0;
}
