// The rollback driver at the episode's tip: committing a tip hold, sending
// the local sealed rows, arming each replayed tick from the sealed rows, and
// the confirmed frontier the presenter and the ownership step read.
#include <cstdio>

#include "net/netplay_services.h"
#include "net/net_pad.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"
#include "net/transport/rnet_session_rb.h"

namespace {

constexpr uint32_t kSealChunkRows = 24;
constexpr uint32_t kFrontierLookahead = 128;

// The bound seat count, capped to the slots the bookkeeping keeps; 0 unbound.
int seat_count() {
    const int n = rb_seat_count();
    if (n <= 0) return 0;
    return n > int(kRnetMaxSlots) ? int(kRnetMaxSlots) : n;
}

// The session's input of a slot at tick u as a confirmed entry: the record
// must be valid, carry a whole pad and say it holds a real sample.
bool session_entry(rnet_session* s, int slot, uint32_t u, rnet_ih_entry* out) {
    if (!s) return false;
    rnet_input_frame f{};
    const uint32_t wire = np_sched_wire_for_sim(u);
    const bool got = slot == rb_local_slot() ? rnet_session_peek_input(s, slot, wire, &f)
                                             : rnet_session_peek_remote_input(s, slot, wire, &f);
    if (!got || !f.valid || f.length < sizeof(PsxNetPad)) return false;
    PsxNetPad pad{};
    pad.buttons = uint16_t(f.payload[0] | f.payload[1] << 8);
    pad.a0 = f.payload[2];
    pad.a1 = f.payload[3];
    pad.a2 = f.payload[4];
    pad.a3 = f.payload[5];
    pad.mode = f.payload[6] < 4 ? f.payload[6] : 0;
    pad.present = f.payload[7];
    if (!pad.present) return false;
    psx_netplay_normalize_pad(&pad);
    netplay_ih_pad_to_frame(&pad, u, 0, out);
    return true;
}

}  // namespace

void finalize_tip_hold() {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb || !rnet_rb_is_tip_holding(r.rb)) return;
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    uint32_t through = target;
    if (r.tip.ext_deferred && r.tip.ext_from != 0 && r.tip.ext_from < target) {
        rb_log("kestrix: rb tip-hold commit clamp %u→%u (deferred extension dropped)\n", target, r.tip.ext_from);
        through = r.tip.ext_from;
    }
    r.commit.commit_count++;
    r.commit.agreed = through;
    r.commit.last_commit_through = through;
    r.commit.agreed_valid = true;
    if (r.bound && r.binding.hc) rnet_hc_prime_after(r.binding.hc, through);
    advertise_agreed_resolved(through);
    rb_log("kestrix: rb episode commit through=%u (tip-hold)\n", through);

    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    r.commit.last_commit_epoch = epoch;
    if (r.episode.stash_begin_pending && r.episode.stash_begin_epoch == epoch) {
        r.episode.stash_begin_pending = false;
        r.episode.stash_begin_logged = false;
    }
    if (through != 0) {
        if (rnet_session* s = rb_session())
            for (int i = 0; i < 3; ++i) rnet_session_send_rb_sync(s, epoch, 0, through, 0, 0, kRbSyncOpCommit, 0);
    }

    rnet_rb_session_reset(r.rb);
    r.tip.end_extension();
    r.load.rereplay_load = false;
    r.load.replay_armed = false;
    r.load.episode_load_applied = false;
    r.load.empty_span_verify = false;
    r.commit.episode_pin_agreed = false;
    rb_clear_episode_wire_state();
    rb_free_pin();
    r.aborts.abort_streak = 0;
    r.aborts.baseline_fork_repeat = 0;
    r.aborts.baseline_fork_tick = 0;
    r.commit.fork_cap = 0;
    r.aborts.resim_diverge_sim = 0;
    r.aborts.resim_diverge_repeat = 0;
    r.episode.nack_floor = 0;

    const uint64_t now = rb_now_ms();
    r.commit.commit_ms = now > 1 ? now : 1;
    psx_netplay_timesync_on_episode_boundary();
}

void export_local_seals() {
    PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!r.rb || !s) return;
    const int slot = rb_local_slot() >= 0 ? rb_local_slot() : 0;
    const uint32_t epoch = rnet_rb_get_epoch_id(r.rb);
    const uint32_t base = rnet_rb_get_seal_base_tick(r.rb);
    const uint32_t target = rnet_rb_get_target_tick(r.rb);
    uint32_t rows = 0, valid = 0;
    for (uint32_t first = 0;;) {
        rnet_ih_entry chunk[kSealChunkRows];
        uint32_t n = 0;
        if (!rnet_rb_export_seal_rows_chunk(r.rb, uint32_t(slot), first, kSealChunkRows, chunk, &n) || n == 0) break;
        for (uint32_t i = 0; i < n; ++i) valid += chunk[i].present ? 1u : 0u;
        rows += n;
        rnet_session_send_rb_seal_rows(s, epoch, base, target, uint8_t(slot), first, chunk, int(n));
        if (n < kSealChunkRows) break;
        first += n;
    }
    if (rows != 0 && !r.tip.seal_export_logged) {
        r.tip.seal_export_logged = true;
        rb_log("kestrix: rb seal export slot=%d rows=%u valid=%u span=%u\n", slot, rows, valid,
               rnet_rb_get_seal_span(r.rb));
    }
}

bool rb_arm_rows_ready(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (!r.rb || !rnet_rb_inputs_sealed(r.rb) || !rnet_rb_tick_in_sealed_span(r.rb, tick)) return true;
    const int seats = seat_count();
    for (int slot = 0; slot < seats; ++slot) {
        if (rnet_rb_seat_row_authoritative(r.rb, uint32_t(slot), tick)) continue;
        if (r.tip.arm_wait_log_sim != tick + 1) {
            r.tip.arm_wait_log_sim = tick + 1;
            rb_log("kestrix: rb arm wait rows sim=%u slot=%d (seat row not authoritative — waiting for peer seals)\n",
                   tick, slot);
        }
        return false;
    }
    return true;
}

void arm_replay_tick(uint32_t tick) {
    PsxNetplayRb& r = rb_rec();
    if (r.rb && r.bound && r.binding.apply_frame_slot) {
        if (r.binding.publish_hist) r.binding.publish_hist(tick);
        const int seats = seat_count();
        for (int slot = 0; slot < seats; ++slot) {
            rnet_ih_entry e{};
            if (!rnet_rb_get_sealed_frame(r.rb, uint32_t(slot), tick, &e)) continue;
            r.binding.apply_frame_slot(slot, tick, e.buttons, e.axis0, e.axis1, e.mode, e.axis2, e.axis3);
        }
    }
    r.pending.replay_ticks++;
    r.pending.replay_ticks_total++;
    r.load.replay_armed = true;
    r.load.replay_watch_ms = rb_now_ms();
    rb_log("kestrix: rb arm sim=%u (target=%u)\n", tick, r.rb ? rnet_rb_get_target_tick(r.rb) : 0);
    log_resim_tick_audit(tick, "arm");
}

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t t) {
    const PsxNetplayRb& r = rb_rec();
    uint32_t answer = t ? t - 1 : 0;
    rnet_ih* history = r.bound ? r.binding.history : nullptr;
    if (!history) return answer;
    int seats = r.binding.seat_count && *r.binding.seat_count > 0 ? int(*r.binding.seat_count) : 2;
    if (seats > int(kRnetMaxSlots)) seats = int(kRnetMaxSlots);
    rnet_session* s = rb_session();
    for (uint32_t i = 0; i < kFrontierLookahead; ++i) {
        const uint32_t u = t + i;
        if (u == kRbNoTick) return answer;
        for (int slot = 0; slot < seats; ++slot) {
            rnet_ih_entry e{};
            if (session_entry(s, slot, u, &e) && rnet_ih_promote(history, slot, &e)) continue;
            rnet_ih_entry h{};
            if (!rnet_ih_get(history, slot, u, &h) || !h.present || h.predicted) return answer;
        }
        answer = u;
    }
    return answer;
}

uint32_t psx_netplay_rb_confirmed_remaining() {
    const PsxNetplayRb& r = rb_rec();
    rnet_session* s = rb_session();
    if (!r.rb || !s) return 0;
    const bool episode = rnet_rb_is_active(r.rb);
    if (!episode && !rnet_rb_is_resimulating(r.rb)) return 0;
    const uint32_t sim = rnet_session_sim_tick(s);
    if (sim == kRbNoTick) return 0;
    const uint32_t frontier = psx_netplay_rb_confirmed_frontier(sim + 1);
    uint32_t remaining = frontier > sim ? frontier - sim : 0;
    if (episode) {
        const uint32_t target = rnet_rb_get_target_tick(r.rb);
        const uint32_t cap = target >= sim ? target - sim : 0;
        if (remaining > cap) remaining = cap;
    }
    return remaining;
}
