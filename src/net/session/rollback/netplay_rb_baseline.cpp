// The rollback driver's baseline exchange: after the episode's snapshot is
// loaded every peer sends its digests of the loaded machine, and the replay
// starts only when all match and every seat said it is ready. Also the two
// ways of pinning a baseline for a later live realignment, and the replay of
// a BEGIN stashed while another episode ran.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"
#include "state/boot_state.h"

namespace {

constexpr uint64_t kResendGapMs = 40;
constexpr int kBurst = 8;
constexpr uint64_t kSealWaitLogMs = 500;

bool following() { return rb_rec().rb && rnet_rb_is_from_peer_notify(rb_rec().rb); }

// True when the last send was less than 40 ms ago.
bool too_soon(uint64_t last, uint64_t now) { return last != 0 && last <= now && now - last < kResendGapMs; }

// The quorum's state and, once complete, the peers' combined digests.
void refresh_quorum_view() {
    PsxNetplayRb& r = rb_rec();
    r.baseline.baseline_quorum_complete = rnet_rb_quorum_complete(&r.baseline.baseline_quorum);
    r.baseline.baseline_all_ready = rnet_rb_quorum_all_ready(&r.baseline.baseline_quorum);
    if (!r.baseline.baseline_quorum_complete) return;
    const uint32_t local[4] = {r.baseline.baseline_core, r.baseline.baseline_av, r.baseline.baseline_ext, 0};
    uint32_t out[4] = {};
    int seat = -1;
    rnet_rb_quorum_view(&r.baseline.baseline_quorum, r.baseline.baseline_sent ? local : nullptr, out, &seat);
    r.baseline.peer_baseline_core = out[0];
    r.baseline.peer_baseline_av = out[1];
    r.baseline.peer_baseline_ext = out[2];
}

void enter_replay() {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    const uint32_t load = rnet_rb_get_load_tick(r.rb);
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    if (r.bound && r.binding.hc) rnet_hc_prime_after(r.binding.hc, load);
    rnet_rb_set_phase(r.rb, RNET_RB_REPLAYING);
    r.post.post_sent = false;
    r.post.peer_post_known = false;
    r.post.post_wait_logged = false;
    rnet_rb_quorum_reset(&r.post.post_quorum, psx_netplay_peer_seats(), rnet_rb_get_epoch_id(r.rb));
    if (target < load + 1) {
        rnet_session_set_sim_tick(s, load);
        r.load.replay_armed = false;
        rb_log("kestrix: rb replay empty span load=target=%u (resume_pending=%d peer_ready=%d follower=%d)\n", load,
               r.pending.resume_pending ? 1 : 0, r.baseline.baseline_all_ready ? 1 : 0, following() ? 1 : 0);
        if (r.pending.resume_pending) {
            r.load.empty_span_verify = true;
            rb_log("kestrix: rb empty span defer verify (flush_resume will POST)\n");
        } else {
            enter_verify_at_tip(load);
        }
        return;
    }
    rnet_session_set_sim_tick(s, load + 1);
    arm_replay_tick(load + 1);
    rb_log("kestrix: rb replay %u..%u (first_arm=%u resume_pending=%d peer_ready=%d follower=%d hc_primed_after=%u)\n",
           load, target, load + 1, r.pending.resume_pending ? 1 : 0, r.baseline.baseline_all_ready ? 1 : 0, following() ? 1 : 0,
           load);
}

// The time the peers have to say they are ready: ten round trips, at least
// four seconds, at most twelve.
uint64_t ready_budget_ms(uint32_t rtt_ms) {
    if (rtt_ms <= 400) return 4000;
    return std::min<uint64_t>(uint64_t(rtt_ms) * 10u, 12000u);
}

}  // namespace

void send_baseline_burst(int ready, int count, int log) {
    PsxNetplayRb& r = rb_rec();
    const uint64_t now = rb_now_ms();
    if (ready == 0 || r.baseline.ready_ack_sent) {
        if (too_soon(r.baseline.baseline_burst_ms, now)) return;
        r.baseline.baseline_burst_ms = now;
    } else {
        r.baseline.baseline_burst_ms = now;
        rb_log("kestrix: rb baseline ready-ACK sent load=%u (burst=%d)\n",
               r.rb ? rnet_rb_get_load_tick(r.rb) : 0, count);
    }
    if (count <= 0) return;
    for (int i = 0; i < count; ++i) {
        rnet_session* s = rb_session();
        if (!s || !r.rb || !r.baseline.baseline_sent) return;
        const uint32_t load = rnet_rb_get_load_tick(r.rb);
        rnet_session_send_rb_baseline(s, rnet_rb_get_epoch_id(r.rb), load, r.baseline.baseline_core, ready ? 1u : 0u,
                                      r.baseline.baseline_av, r.baseline.baseline_ext);
        if (ready) r.baseline.ready_ack_sent = true;
        if (i == 0 && log && !r.baseline.baseline_rexmit_logged) {
            r.baseline.baseline_rexmit_logged = true;
            rb_log("kestrix: rb baseline rexmit load=%u dig=%08x ready=%d\n", load, r.baseline.baseline_core, ready);
        }
    }
}

void maybe_send_baseline() {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    CPUState* cpu = rb_cpu();
    if (!s || !cpu || !r.rb || !r.load.episode_load_applied || r.pending.load_pending) return;
    const uint64_t now = rb_now_ms();
    if (rnet_rb_is_active(r.rb) && rnet_rb_inputs_sealed(r.rb) && !r.post.peer_post_known &&
        !too_soon(r.baseline.seal_rexmit_ms, now)) {
        if (r.baseline.seal_rexmit_ms != 0 && !r.baseline.seal_rexmit_logged) {
            r.baseline.seal_rexmit_logged = true;
            rb_log("kestrix: rb seal rexmit base=%u span=%u\n", rnet_rb_get_seal_base_tick(r.rb),
                   rnet_rb_get_seal_span(r.rb));
        }
        r.baseline.seal_rexmit_ms = now;
        export_local_seals();
    }
    maybe_rexmit_begin();

    if (!r.baseline.baseline_sent) {
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(cpu, &parts);
        r.baseline.baseline_core = parts.core;
        r.baseline.baseline_av = netplay_av_digest();
        r.baseline.baseline_ext = netplay_baseline_ext_digest();
        r.baseline.baseline_sent = true;
        r.baseline.baseline_wait_ms = now;
        r.baseline.baseline_burst_ms = 0;
        const bool light = rnet_rb_recommend_light_tip(r.rb);
        const int burst = light ? 1 : kBurst;
        send_baseline_burst(0, burst, 0);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        rb_log("kestrix: rb baseline sent load=%u core=%08x av=%08x ext=%08x cd=%08x (burst=%d light=%u) parts "
               "cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spu=%08x mdec=%08x aux=%08x spad=%08x dma=%08x "
               "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x\n",
               rnet_rb_get_load_tick(r.rb), r.baseline.baseline_core, r.baseline.baseline_av, r.baseline.baseline_ext, netplay_cdrom_digest(),
               burst, light ? 1u : 0u, parts.cpu, parts.clock, parts.timer, parts.ram, parts.dirty,
               netplay_spu_digest(), netplay_mdec_digest(), netplay_aux_digest(), netplay_spad_digest(),
               netplay_dma_digest(), netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3],
               sio.part[4]);
        return;
    }
    if (!r.baseline.baseline_quorum_complete) {
        if (!r.baseline.baseline_wait_logged) {
            r.baseline.baseline_wait_logged = true;
            rb_log("kestrix: rb waiting peer baseline (local core=%08x)\n", r.baseline.baseline_core);
        }
        send_baseline_burst(0, kBurst, 1);
        return;
    }
    const uint32_t ph = rb_phase();
    if (!following()) {
        if (!r.baseline.baseline_all_ready) {
            send_baseline_burst(0, kBurst, 1);
            return;
        }
        if (r.post.peer_post_known || ph < RNET_RB_AWAIT_BASELINE || ph > RNET_RB_VERIFYING) return;
        send_baseline_burst(1, kBurst, 1);
        return;
    }
    if (r.baseline.ready_ack_sent && ph != RNET_RB_AWAIT_BASELINE && ph != RNET_RB_REPLAYING) return;
    send_baseline_burst(1, kBurst, 1);
}

void accept_peer_baseline(int seat, uint32_t epoch, uint32_t load, uint32_t core, uint32_t ready, uint32_t av,
                          uint32_t ext) {
    static uint32_t s_log_epoch = 0xFFFFFFFFu;
    static uint32_t s_log[5] = {};
    PsxNetplayRb& r = rb_rec();
    const bool was_ready = r.baseline.baseline_all_ready;
    const uint32_t peers = psx_netplay_peer_seats();
    if (r.baseline.baseline_quorum.epoch != epoch) rnet_rb_quorum_reset(&r.baseline.baseline_quorum, peers, epoch);
    int at = seat;
    if (seat < 0 || seat > 7 || !(peers >> seat & 1u)) at = rnet_rb_quorum_sole_seat(r.baseline.baseline_quorum.participating);
    const uint32_t values[4] = {core, av, ext, 0};
    if (at >= 0) rnet_rb_quorum_note(&r.baseline.baseline_quorum, uint32_t(at), epoch, values, (ready & 1u) != 0);
    refresh_quorum_view();
    if (!was_ready && r.baseline.baseline_all_ready)
        rb_log("kestrix: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
    const uint32_t now_vals[5] = {load, core, ready, av, ext};
    if (epoch != s_log_epoch || std::memcmp(now_vals, s_log, sizeof s_log) != 0) {
        s_log_epoch = epoch;
        std::memcpy(s_log, now_vals, sizeof s_log);
        rb_log("kestrix: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
               "(local_applied=%d phase=%d)\n",
               seat, epoch, load, core, av, ext, ready & 1u, r.load.episode_load_applied ? 1 : 0, int(rb_phase()));
    }
    maybe_send_baseline();
    maybe_enter_replay();
}

void maybe_enter_replay() {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!s || !r.rb) return;
    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    if (r.baseline.baseline_quorum.epoch == epoch) refresh_quorum_view();
    if (!r.load.episode_load_applied || !r.baseline.baseline_sent || !r.baseline.baseline_quorum_complete) return;
    if (rb_phase() == RNET_RB_REPLAYING) return;
    const uint64_t now = rb_now_ms();
    if (!rnet_rb_all_peer_seal_rows_complete(r.rb)) {
        if (!r.baseline.seal_wait_logged && r.baseline.baseline_wait_ms != 0 && now >= r.baseline.baseline_wait_ms &&
            now - r.baseline.baseline_wait_ms >= kSealWaitLogMs) {
            r.baseline.seal_wait_logged = true;
            char seats[64] = {};
            size_t n = 0;
            const int local = r.binding.local_slot ? *r.binding.local_slot : -1;
            const int count = r.binding.seat_count ? *r.binding.seat_count : 0;
            for (int seat = 0; seat < count && seat < int(kRnetMaxSlots) && n < 52; ++seat) {
                if (seat == local) continue;
                const int w = std::snprintf(seats + n, sizeof seats - n, " slot%d=%u", seat,
                                            rnet_rb_peer_seal_rows_complete(r.rb, uint32_t(seat)) ? 1u : 0u);
                if (w < 0) break;
                n = std::min(sizeof seats - 1, n + size_t(w));
            }
            rb_log("kestrix: rb waiting peer seal rows base=%u span=%u%s\n", rnet_rb_get_seal_base_tick(r.rb),
                   rnet_rb_get_seal_span(r.rb), seats);
        }
        return;
    }
    if (rb_phase() != RNET_RB_AWAIT_BASELINE) return;

    if (r.baseline.baseline_core != r.baseline.peer_baseline_core) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "baseline core mismatch local=%08x peer=%08x", r.baseline.baseline_core,
                      r.baseline.peer_baseline_core);
        abort_episode_realign(reason);
        return;
    }
    if (r.baseline.baseline_av != r.baseline.peer_baseline_av) {
        char reason[112];
        std::snprintf(reason, sizeof reason, "baseline av mismatch local=%08x peer=%08x", r.baseline.baseline_av,
                      r.baseline.peer_baseline_av);
        abort_episode_realign(reason);
        return;
    }
    if (r.baseline.baseline_ext != r.baseline.peer_baseline_ext) {
        char reason[256];
        std::snprintf(reason, sizeof reason,
                      "baseline ext mismatch local=%08x peer=%08x (aux=%08x cd=%08x spad=%08x dma=%08x sio=%08x)",
                      r.baseline.baseline_ext, r.baseline.peer_baseline_ext, netplay_aux_digest(), netplay_cdrom_digest(),
                      netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest());
        abort_episode_realign(reason);
        return;
    }
    r.commit.episode_pin_agreed = true;
    r.load.episode_load_tick = rnet_rb_get_load_tick(r.rb);
    if (r.baseline.baseline_wait_ms != 0 && rb_owing_seats_progressed(rnet_rb_quorum_not_ready(&r.baseline.baseline_quorum)))
        r.baseline.baseline_wait_ms = now;

    if (rnet_rb_recommend_light_tip(r.rb)) {
        if (!r.baseline.baseline_all_ready && rnet_rb_quorum_sole_seat(r.baseline.baseline_quorum.participating) < 0) {
            send_baseline_burst(1, kBurst, 0);
            return;
        }
        r.baseline.baseline_all_ready = true;
        send_baseline_burst(1, kBurst, 0);
        rb_log("kestrix: rb light-tip skip wait load=%u target=%u (still emitted ready/GO for asymmetric peer)\n",
               rnet_rb_get_load_tick(r.rb), rnet_rb_get_target_tick(r.rb));
        enter_replay();
        return;
    }
    const uint64_t budget = ready_budget_ms(r.commit.rtt_estimate_ms);
    const uint64_t waited = r.baseline.baseline_wait_ms != 0 && now >= r.baseline.baseline_wait_ms ? now - r.baseline.baseline_wait_ms : 0;
    if (following()) {
        send_baseline_burst(1, kBurst, 0);
        if (r.baseline.baseline_all_ready) {
            enter_replay();
        } else if (waited >= budget) {
            if (!r.baseline.ready_timeout_logged) {
                r.baseline.ready_timeout_logged = true;
                rb_log("kestrix: rb ready timeout — abort (no initiator GO) waited=%ums budget=%u\n",
                       unsigned(waited), unsigned(budget));
            }
            abort_episode("ready timeout (initiator never sent GO)");
        }
        return;
    }
    if (r.baseline.baseline_all_ready) {
        send_baseline_burst(1, kBurst, 0);
        enter_replay();
        return;
    }
    send_baseline_burst(0, kBurst, 1);
    if (waited >= budget) {
        if (!r.baseline.ready_timeout_logged) {
            r.baseline.ready_timeout_logged = true;
            rb_log("kestrix: rb ready timeout — abort (no peer ready-ACK) waited=%ums budget=%u\n",
                   unsigned(waited), unsigned(budget));
        }
        abort_episode("ready timeout (peer never ACK'd baseline)");
    }
}

void apply_stashed_begin() {
    PsxNetplayRb& r = rb_rec();
    if (!r.episode.stash_begin_pending || !r.rb || rnet_rb_is_active(r.rb)) return;
    r.episode.stash_begin_pending = false;
    r.episode.stash_begin_logged = false;
    if (int64_t(r.episode.stash_begin_epoch) == r.commit.last_commit_epoch) return;
    rb_log("kestrix: rb BEGIN unstash epoch=%u load=%u target=%u\n", r.episode.stash_begin_epoch, r.episode.stash_begin_load,
           r.episode.stash_begin_target);
    begin_follower(r.episode.stash_begin_epoch, r.episode.stash_begin_mismatch, r.episode.stash_begin_load, r.episode.stash_begin_target,
                   r.episode.stash_begin_slot, r.episode.stash_begin_flags);
}

bool pin_baseline_from_cpu(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    CPUState* cpu = rb_cpu();
    if (!cpu || !r.binding.integrity) return false;
    const uint32_t resume = pick_snap_resume_pc(cpu, psx_netplay_snap_resume_hint(cpu));
    if (resume == 0) return false;
    CPUState copy = *cpu;
    copy.pc = resume;
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!rb_capture_pin(&copy, &bytes, &size)) return false;
    rb_free_pin();
    r.pin.pin_bytes = bytes;
    r.pin.pin_size = size;
    r.pin.pin_tick = tick;
    r.pin.pin_valid = true;
    uint32_t dropped = 0;
    if (r.ring) {
        netplay_snap_ring_save_copy(r.ring, tick, bytes, size);
        dropped = rbe_snap_ring_drop_after(r.ring, tick);
    }
    r.saves.resim_snap_high = std::max(r.saves.resim_snap_high, tick);
    const uint32_t pin_core = netplay_core_digest(&copy);
    if (r.load.fin_valid && r.load.fin_tick == tick && r.load.fin_core != pin_core && r.load.pin_skew_log_tick != tick + 1) {
        r.load.pin_skew_log_tick = tick + 1;
        rb_log("kestrix: rb PIN-SKEW tick=%u pin_core=%08x fin_core=%08x live_pc=0x%08x snap_pc=0x%08x — pc "
               "substitution shifts digest at save\n",
               tick, pin_core, r.load.fin_core, cpu->pc, resume);
    }
    rb_log("kestrix: rb baseline pinned from CPU tick=%u bytes=%zu core=%08x (ring refresh; dropped_after=%u)\n", tick,
           size, pin_core, dropped);
    return true;
}

bool pin_baseline_from_ring(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (!r.ring) return false;
    size_t size = 0;
    const uint8_t* held = rbe_snap_ring_peek(r.ring, tick, &size);
    if (!held || size == 0) return false;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return false;
    std::memcpy(copy, held, size);
    rb_free_pin();
    r.pin.pin_bytes = copy;
    r.pin.pin_size = size;
    r.pin.pin_tick = tick;
    r.pin.pin_valid = true;
    rb_log("kestrix: rb baseline pinned tick=%u bytes=%zu\n", tick, size);
    return true;
}
