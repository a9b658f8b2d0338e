// The coordinated save and load on the wire: the host's save and load
// requests, the load's commit, and the step the session pump runs on every
// pump, which answers the host's probes, takes finished transfers, notices an
// applied load, drives the host's side of each step and starts the memory-card
// exchange. Emulation thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devices/memcard.h"
#include "exec/abi/psx_mod_netplay.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_rb.h"
#include "state/session_services.h"

namespace {

constexpr uint8_t kOpSave = 0, kOpLoad = 1, kOpCards = 2, kOpMediaKeyframe = 3, kOpCardUpload = 5;

bool savestates_off() { return savestate_title_blocked() || !psx_mod_netplay_savestates_supported(); }

int transfer_idle(rnet_session* s) {
    return !rnet_session_state_busy(s) && !rnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr) ? 1
                                                                                                                 : 0;
}

// Sends the slot file as a transfer: 1 started (its size in `out_size`), 0
// when it cannot be read or the session refuses it.
int send_slot(rnet_session* s, uint8_t op, int slot, size_t* out_size) {
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(slot, &bytes, &size)) return 0;
    const int ok = size <= UINT32_MAX && rnet_session_state_begin(s, op, uint8_t(slot), bytes, uint32_t(size)) == 0;
    std::free(bytes);
    if (out_size) *out_size = size;
    return ok ? 1 : 0;
}

void end_load_barrier_inputs(rnet_session* s) { rnet_session_set_input_send_suppress(s, 0); }

// Guests: the host's probe, answered once.
void guest_probe(rnet_session* s) {
    uint8_t op = 0, arg = 0;
    uint32_t size = 0, digest = 0;
    if (!rnet_session_state_probe_pending(s, &op, &arg, &size, &digest)) return;
    PsxNetplayBarrier& b = g_np.barrier;
    if (op == kOpSave || op == kOpLoad) {
        // No slot file exists for a byte above 11: such a step cannot be joined.
        if (savestates_off() || arg > kNpLastSlot) {
            rnet_session_state_probe_reply(s, 0);
            return;
        }
    }
    if (op == kOpLoad && size == 0 && digest == kNpLoadReadyDigest) {
        if (b.state == kNpBarrierLoadApplying) {
            if (savestate_pending()) return;
            if (savestate_take_load_completed()) np_enter_load_ready(int(b.slot));
            else if (!b.load_done) return;
        }
        if (b.state != kNpBarrierLoadReady && !b.load_done) return;
        if (rnet_session_state_probe_reply(s, 1) != 0) return;
        np_commit_load_sync();
        if (!b.load_ready_acked) {
            b.load_ready_acked = 1;
            std::fprintf(stderr, "kestrix: netplay load slot=%u — ready acked, waiting lockstep…\n",
                         unsigned(b.slot));
        }
        return;
    }
    if (op == kOpSave && size == 0) {
        np_guest_arm_save(arg, digest);
        const int answer = np_guest_save_answer();
        if (answer >= 0) rnet_session_state_probe_reply(s, answer);
        return;
    }
    if (op == kOpMediaKeyframe) {
        const int match = psx_netplay_rb_media_kf_probe_match(size, digest);
        rnet_session_state_probe_reply(s, match);
        std::fprintf(stderr, "kestrix: netplay MEDIA-KF probe — %s (size=%u crc=%08x)\n", match ? "match" : "miss",
                     size, digest);
        return;
    }
    if (op == kOpCards) {
        rnet_session_state_probe_reply(s, np_guest_card_probe_answer(size, digest));
        return;
    }
    if (op == kOpSave || op == kOpLoad) {
        rnet_session_state_probe_reply(s, np_guest_hash_probe(op == kOpLoad, arg, size, digest));
        return;
    }
    rnet_session_state_probe_reply(s, 0);
}

// A finished transfer, sent or received, taken and ended.
void take_finished_transfer(rnet_session* s) {
    int from = -1;
    uint8_t op = 0, arg = 0;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!rnet_session_state_take_ready_from(s, &from, &op, &arg, &bytes, &size)) return;
    PsxNetplayBarrier& b = g_np.barrier;
    const bool host = g_np.local_slot == 0;
    auto finish = [&] {
        rnet_session_state_finish(s, 0);
        b.state = kNpBarrierNone;
    };
    if ((op == kOpSave || op == kOpLoad) && (savestates_off() || !bytes || size == 0)) {
        finish();
        return;
    }
    switch (op) {
    case kOpSave:
        if (host) {
            std::fprintf(stderr, "kestrix: netplay save slot=%u — transfer complete\n", unsigned(arg));
            np_rb_save_complete();
        } else if (np_guest_take_saved_slot(arg, bytes, size)) {
            np_rb_save_complete();
        }
        finish();
        break;
    case kOpLoad:
        // The blob stays lent until the finish: take it first.
        np_take_load_transfer(arg, bytes, size);
        rnet_session_state_finish(s, 0);
        break;
    case kOpCards:
        np_take_card_transfer(bytes, size);
        finish();
        break;
    case kOpCardUpload:
        if (host && from != 0) np_take_card_upload(from, bytes, size);
        finish();
        g_np.admitted = 0;
        break;
    case kOpMediaKeyframe:
        psx_netplay_rb_media_kf_on_ready(bytes, size);
        finish();
        break;
    default: finish(); break;
    }
}

// The host's load probe was answered: load locally or send the file.
void host_load_answered(rnet_session* s, int all_yes) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (!np_host_load_probe_answered(all_yes)) return;
    const int slot = int(b.slot);
    size_t size = 0;
    b.load_done = 0;
    b.load_sync_committed = 0;
    if (!send_slot(s, kOpLoad, slot, &size)) {
        b.state = kNpBarrierNone;
        return;
    }
    std::fprintf(stderr, "kestrix: netplay load slot=%d — transferring %zu bytes\n", slot, size);
    b.state = kNpBarrierLoadXfer;
}

void host_steps(rnet_session* s) {
    PsxNetplayBarrier& b = g_np.barrier;
    int yes = 0;
    switch (b.state) {
    case kNpBarrierMcProbe: {
        if (!rnet_session_state_probe_take_reply(s, &yes)) return;
        rnet_session_state_probe_finish(s);
        b.state = kNpBarrierNone;
        if (yes) {
            b.cards_agreed = 1;
            return;
        }
        uint8_t* blob = new (std::nothrow) uint8_t[kNpMcBlobSize];
        uint32_t size = 0;
        if (blob && np_build_mc_blob(blob, &size) == 0 && rnet_session_state_begin(s, kOpCards, 0, blob, size) == 0)
            b.state = kNpBarrierMcXfer;
        else
            b.cards_agreed = 1;  // play starts on possibly different cards
        delete[] blob;
        return;
    }
    case kNpBarrierSaveCoord: {
        const int written = np_host_save_written();
        if (written == 0) rnet_session_state_probe_finish(s);  // the guests' arming ends too
        if (written != 1 || !rnet_session_state_probe_take_reply(s, &yes)) return;
        rnet_session_state_probe_finish(s);
        uint32_t size = 0, digest = 0;
        if (np_slot_crc(int(b.slot), &size, &digest) &&
            rnet_session_state_probe(s, kOpSave, uint8_t(b.slot), size, digest) == 0) {
            std::fprintf(stderr, "kestrix: netplay save slot=%d — hash probe (%u bytes, pc=0x%08X)\n", int(b.slot),
                         size, savestate_last_save_pc());
            b.state = kNpBarrierSaveProbe;
        } else {
            std::fprintf(stderr, "kestrix: netplay save slot=%d — hash probe failed\n", int(b.slot));
            b.state = kNpBarrierNone;
        }
        return;
    }
    case kNpBarrierSaveProbe: {
        if (!rnet_session_state_probe_take_reply(s, &yes)) return;
        rnet_session_state_probe_finish(s);
        if (!np_host_save_probe_answered(yes)) return;
        size_t size = 0;
        if (send_slot(s, kOpSave, int(b.slot), &size)) {
            std::fprintf(stderr, "kestrix: netplay save slot=%d — transferring %zu bytes to guest (pc=0x%08X)\n",
                         int(b.slot), size, savestate_last_save_pc());
            b.state = kNpBarrierSaveXfer;
        } else {
            std::fprintf(stderr, "kestrix: netplay save slot=%d — transfer begin failed\n", int(b.slot));
            b.state = kNpBarrierNone;
        }
        return;
    }
    case kNpBarrierLoadProbe:
        if (!rnet_session_state_probe_take_reply(s, &yes)) return;
        rnet_session_state_probe_finish(s);
        host_load_answered(s, yes);
        return;
    case kNpBarrierLoadReady:
        if (b.load_ready_acked || !rnet_session_state_probe_take_reply(s, &yes)) return;
        rnet_session_state_probe_finish(s);
        np_commit_load_sync();
        b.load_ready_acked = 1;
        std::fprintf(stderr, "kestrix: netplay load slot=%d — mutual ready, waiting lockstep…\n", int(b.slot));
        return;
    default: return;
    }
}

// The local load in "load_applying": failed, or applied and the host asks
// the guests whether they are ready.
void local_load_step(rnet_session* s) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state != kNpBarrierLoadApplying || savestate_pending()) return;
    const int r = np_poll_local_load();
    if (r < 0) {
        rnet_session_state_finish(s, 0);
        end_load_barrier_inputs(s);
        return;
    }
    if (r == 0 || g_np.local_slot != 0) return;
    if (rnet_session_state_probe(s, kOpLoad, uint8_t(b.slot), 0, kNpLoadReadyDigest) == 0) {
        std::fprintf(stderr, "kestrix: netplay load slot=%d — applied, waiting for guest…\n", int(b.slot));
        return;
    }
    std::fprintf(stderr, "kestrix: netplay load slot=%d — ready probe failed\n", int(b.slot));
    b.load_done = 0;
    b.state = kNpBarrierNone;
    end_load_barrier_inputs(s);
}

// Before play: the lent card goes up, then the host compares the cards.
void card_exchange(rnet_session* s) {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.state != kNpBarrierNone || !transfer_idle(s)) return;
    const int seat = g_np.local_slot;
    if (seat != 0) {
        if (!b.guest_memcard || b.guest_card_sent || seat != np_guest_card_slot()) return;
        uint8_t* blob = new (std::nothrow) uint8_t[kNpCardUploadSize];
        uint32_t size = 0;
        if (blob && np_build_card_upload(blob, &size) &&
            rnet_session_state_begin(s, kOpCardUpload, uint8_t(seat), blob, size) == 0) {
            b.guest_card_sent = 1;
            b.state = kNpBarrierMcUpload;
            std::fprintf(stderr, "kestrix: netplay MEMCARD upload — sending local slot-1 card to host (%u bytes)\n",
                         size);
        }
        delete[] blob;
        return;
    }
    if (!b.guest_card_settled || b.card_probe_sent || b.cards_agreed) return;
    uint32_t size = 0, digest = 0;
    if (np_mc_blob_crc(&size, &digest) && rnet_session_state_probe(s, kOpCards, 0, size, digest) == 0) {
        b.card_probe_sent = 1;
        b.state = kNpBarrierMcProbe;
    } else {
        b.cards_agreed = 1;
    }
}

}  // namespace

void np_pump_barrier() {
    rnet_session* s = g_np.session;
    if (!s || !rnet_session_is_running(s)) return;
    if (g_np.local_slot != 0) guest_probe(s);
    np_maybe_stage_target_save();
    take_finished_transfer(s);
    local_load_step(s);
    if (g_np.local_slot == 0) host_steps(s);
    card_exchange(s);
}

void np_commit_load_sync() {
    PsxNetplayBarrier& b = g_np.barrier;
    if (b.load_sync_committed || !g_np.session) return;
    rnet_session_set_input_send_suppress(g_np.session, 1);
    rnet_session_hard_resync(g_np.session);
    const PsxNetPad pad = np_load_sync_pad();
    uint8_t bytes[sizeof pad];
    std::memcpy(bytes, &pad, sizeof pad);
    rnet_session_prime_delay_inputs(g_np.session, bytes, int(sizeof bytes));
    g_np.staged_pad = pad;
    g_np.staged_pad_valid = 1;
    rnet_hc_reset(&g_np.hc);
    np_frame_commit_reset();
    g_np_side.state_desync = NetplayStateDesync{};
    g_np_side.state_desync.after_load = 1;
    if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay load sync");
    b.load_sync_committed = 1;
    g_np.admitted = 0;
    g_np.stage_latch = 0;
}

int psx_netplay_request_save(int slot) {
    rnet_session* s = g_np.session;
    const NpRequestVerdict v = np_request_verdict(np_request_facts(s ? transfer_idle(s) : 0));
    if (v != kNpRequestStart) return v == kNpRequestNotOurs ? 0 : 1;
    const int use = np_clamp_slot(slot);
    const uint32_t now = rnet_session_sim_tick(s);
    const uint32_t target = np_save_target_tick(now, psx_netplay_input_delay());
    if (rnet_session_state_probe(s, kOpSave, uint8_t(use), 0, target) != 0) return 1;
    np_host_arm_save(use, target, now);
    return 1;
}

int psx_netplay_request_load(int slot) {
    rnet_session* s = g_np.session;
    const NpRequestVerdict v = np_request_verdict(np_request_facts(s ? transfer_idle(s) : 0));
    if (v != kNpRequestStart) return v == kNpRequestNotOurs ? 0 : 1;
    const int use = np_clamp_slot(slot);
    uint32_t size = 0, digest = 0;
    if (!np_host_load_check(use, &size, &digest)) return 1;
    if (rnet_session_state_probe(s, kOpLoad, uint8_t(use), size, digest) != 0) return 1;
    np_host_arm_load(use, size);
    return 1;
}
