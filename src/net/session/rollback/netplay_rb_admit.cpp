// Rollback admission: a tick runs without waiting for every remote input;
// missing ones are predicted from the last known input and repaired later by
// the wire reconciliation. Also the unconfirmed load-barrier admission and
// the local tip of a resimulated tick. Emulation thread only.
#include <cstdio>
#include <cstring>

#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/transport/rnet_session_rb.h"

namespace {

constexpr uint16_t kReleased = 0xFFFF;
constexpr uint16_t kStartBit = 1u << 3;
constexpr int kPredictionMin = 2;
constexpr int kPredictionMax = 16;

// Pad tracing of the tip produce: the last traced buttons, 0xFFFF unknown.
bool s_tip_traced = false;
uint16_t s_tip_trace_buttons = kReleased;

PsxNetPad neutral_local_pad() {
    PsxNetPad pad{};
    pad.buttons = kReleased;
    pad.a0 = pad.a1 = pad.a2 = pad.a3 = 0x80;
    pad.mode = 0;
    pad.present = 1;
    return pad;
}

uint32_t sim_tick() { return rnet_session_sim_tick(g_np.session); }

// The local slot's pad for wire tick w: the session's local input, else the
// staged pad, else the neutral pad.
PsxNetPad local_pad_for(uint32_t wire) {
    rnet_input_frame f{};
    if (rnet_session_peek_input(g_np.session, g_np.local_slot, wire, &f)) return np_pad_from_record(&f);
    if (g_np.staged_pad_valid) return g_np.staged_pad;
    return neutral_local_pad();
}

void put_confirmed(int slot, uint32_t sim, const PsxNetPad& pad) {
    rnet_ih_entry e{};
    netplay_ih_pad_to_frame(&pad, sim, 0, &e);
    rnet_ih_put(&g_np.history, slot, &e);
}

int clamp_prediction(int p) { return p < kPredictionMin ? kPredictionMin : p > kPredictionMax ? kPredictionMax : p; }

void apply_history_pads(uint32_t sim) {
    const int n = g_np.seat_count < 3 ? g_np.seat_count : 3;
    for (int slot = 0; slot < n; ++slot) {
        rnet_ih_entry e{};
        if (!rnet_ih_get(&g_np.history, slot, sim, &e)) continue;
        PsxNetPad pad;
        netplay_ih_frame_to_pad(&e, &pad);
        apply_pad_slot(slot, &pad);
        np_note_last_pad(slot, pad, sim);
    }
}

// Tip hold past the target plus the slack: every slot must be known and
// idle. Returns the stall tag, or null when the tick may go on.
const char* tip_hold_gate(uint32_t sim, uint32_t wire) {
    if (!psx_netplay_rb_tip_holding()) return nullptr;
    const uint32_t target = psx_netplay_rb_episode_target();
    const uint32_t slack = psx_netplay_rb_tip_hold_invent_slack();
    const uint32_t rereplay = psx_netplay_rb_tip_hold_rereplay_from();
    if (rereplay != 0 && rereplay < sim) return "tip_hold_deferred";
    if (target == 0 || target + slack >= sim) return nullptr;
    bool pressed = false;
    for (int slot = 0; slot < g_np.seat_count; ++slot) {
        uint16_t buttons = kReleased;
        rnet_input_frame f{};
        if (slot == g_np.local_slot) {
            if (rnet_session_peek_input(g_np.session, slot, wire, &f))
                buttons = np_pad_from_record(&f).buttons;
            else if (g_np.staged_pad_valid)
                buttons = g_np.staged_pad.buttons;
        } else {
            if (!rnet_session_peek_remote_input(g_np.session, slot, wire, &f)) return "tip_hold_remote";
            buttons = np_pad_from_record(&f).buttons;
        }
        if (buttons != kReleased) pressed = true;
    }
    return pressed ? "tip_hold_buttons" : nullptr;
}

// Invents the slot's entry for sim from its last known input.
void invent(int slot, uint32_t sim) {
    rnet_ih_entry before{};
    const bool had = rnet_ih_get(&g_np.history, slot, sim - 1, &before);
    rnet_ih_entry e{};
    rnet_ih_invent_hold_last(&g_np.history, slot, sim, &e);
    if ((slot == 0 || slot == 1) && np_pad_diag_enabled())
        np_pad_log_edge("invent", slot, sim, had ? before.buttons : kReleased, e.buttons);
}

}  // namespace

PsxNetPad np_pad_from_record(const rnet_input_frame* record) {
    PsxNetPad pad{};
    if (record && record->valid && record->length >= sizeof pad) {
        std::memcpy(&pad, record->payload, sizeof pad);
        if (pad.mode > 3) pad.mode = 0;
        pad.present = 1;
        psx_netplay_normalize_pad(&pad);
        return pad;
    }
    pad.buttons = kReleased;
    pad.a0 = pad.a1 = pad.a2 = pad.a3 = 0x80;
    pad.mode = 1;
    pad.present = 1;
    return pad;
}

int np_try_admit_rollback() {
    if (!g_np.session) return 0;
    np_sched_sync_delay_from_session();
    const uint32_t s = sim_tick();
    const uint32_t w = np_sched_wire_for_sim(s);
    if (!rnet_session_prepare_local_tip(g_np.session, s)) {
        np_sched_set_admit_stall("prepare_tip");
        return 0;
    }
    rnet_session_stats stats{};
    rnet_session_get_stats(g_np.session, &stats);
    if (np_sched_pre_admit(s, w, &stats)) return 0;
    if (const char* tag = tip_hold_gate(s, w)) {
        np_sched_set_admit_stall(tag);
        return 0;
    }

    bool invented = false;
    for (int slot = 0; slot < g_np.seat_count; ++slot) {
        if (slot == g_np.local_slot) {
            put_confirmed(slot, s, local_pad_for(w));
            continue;
        }
        rnet_input_frame f{};
        if (rnet_session_peek_remote_input(g_np.session, slot, w, &f)) {
            put_confirmed(slot, s, np_pad_from_record(&f));
            np_sched_note_remote_hit();
            continue;
        }
        const char* reason = nullptr;
        if (np_sched_on_remote_miss(slot, s, w, &stats, clamp_prediction(g_np.prediction), &reason)) return 0;
        invent(slot, s);
        invented = true;
    }
    np_sched_post_admit(invented ? 1 : 0);
    force_session_pads_connected();
    apply_history_pads(s);
    g_np.admitted = 1;
    return 1;
}

int np_try_admit_load_barrier_unconfirmed() {
    np_sched_set_admit_stall("load_barrier_rb");
    if (!g_np.session) return 0;
    const uint32_t s = sim_tick();
    const uint32_t w = np_sched_wire_for_sim(s);
    if (!rnet_session_prepare_local_tip(g_np.session, s)) {
        np_sched_set_admit_stall("load_barrier_prepare_tip");
        force_session_pads_connected();
        return 0;
    }
    for (int slot = 0; slot < g_np.seat_count; ++slot) {
        if (slot == g_np.local_slot) {
            put_confirmed(slot, s, local_pad_for(w));
            continue;
        }
        rnet_input_frame f{};
        if (rnet_session_peek_remote_input(g_np.session, slot, w, &f))
            put_confirmed(slot, s, np_pad_from_record(&f));
        else
            invent(slot, s);
    }
    force_session_pads_connected();
    // The load may land inside this frame, and the pads are no part of the
    // state it puts back: the rest of the frame reads what the ports hold.
    // What a peer knows of the inputs here is its own, so the ports keep the
    // released pads the load was queued with.
    np_release_seat_pads(s);
    g_np.admitted = 1;
    np_sched_set_admit_stall("");
    return 1;
}

void np_rb_produce_local_tip_for_sim(uint32_t t) {
    if (!g_np.active || !g_np.session || !rnet_session_is_running(g_np.session) || sim_tick() != t) return;
    if (psx_start_bisect_no_replay_produce()) return;
    if (g_np.live_pad_valid) {
        g_np.staged_pad = g_np.live_pad;
        psx_netplay_normalize_pad(&g_np.staged_pad);
        g_np.staged_pad_valid = 1;
        if (psx_start_bisect_enabled()) {
            const int live_start = (g_np.live_pad.buttons & kStartBit) ? 0 : 1;
            const int staged_start = (g_np.staged_pad.buttons & kStartBit) ? 0 : 1;
            psx_start_bisect_log("tip", t, -1, live_start, staged_start, -1, g_np.stage_latch ? 1 : 0, 1, 1);
        }
        if (np_pad_trace_enabled()) {
            const uint16_t before = s_tip_traced ? s_tip_trace_buttons : kReleased;
            const uint16_t after = g_np.staged_pad.buttons;
            if (!s_tip_traced || before != after) {
                const bool down = (before & kStartBit) && !(after & kStartBit);
                const bool up = !(before & kStartBit) && (after & kStartBit);
                const char* ctx = np_pad_trace_ctx();
                std::fprintf(stderr,
                             "kestrix: rb pad-trace tip-produce sim=%u wire=%u buttons=%04x→%04x%s%s "
                             "path=replay/finish %s\n",
                             t, np_sched_wire_for_sim(t), before, after, down ? " START↓" : "", up ? " START↑" : "",
                             ctx);
                if (down && (np_pad_trace_stage_buttons() & kStartBit))
                    std::fprintf(stderr,
                                 "kestrix: rb pad-trace VERDICT tip_without_stage sim=%u (produce Start↓ with no "
                                 "staged Start — §58-class bypass) %s\n",
                                 t, ctx);
                std::fflush(stderr);
            }
            s_tip_traced = true;
            s_tip_trace_buttons = after;
        }
    }
    g_np.stage_latch = 0;
    rnet_session_prepare_local_tip(g_np.session, t);
    g_np.stage_latch = 1;
    g_np.latched_tick = t;
}
