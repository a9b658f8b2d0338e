// The rollback driver's record, binding, start, shutdown and cold reset, the
// bookkeeping's host callbacks, the snapshot cadence and the resumable-PC
// rules.
#include "base/env_switches.h"
#include "net/session/rollback/netplay_rb.h"
#include "net/session/rollback/netplay_rb_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_load_accel.h"
#include "core/checksum.h"
#include "core/gpu_services.h"
#include "core/irq_state_sections.h"
#include "core/scheduler.h"
#include "core/device_regs.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/guest_kernel.h"
#include "core/netplay_hooks.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/transport/rnet_proto.h"
#include "net/transport/rnet_session_rb.h"
#include "state/boot_state.h"

namespace {

constexpr uint32_t kBiosRomFirst = 0xBFC00000u;
constexpr uint32_t kBiosRomLast = 0xBFCFFFFFu;
constexpr uint32_t kBiosExceptionVector = 0xBFC00180u;
// Masks 0x80000000 and 0x80000080 (the RAM exception vectors) to one value.
constexpr uint32_t kRamVectorMask = 0xFFFFFF7Cu;
constexpr uint32_t kRamVector = 0x80000000u;
constexpr uint32_t kLowRamReserved = 0x1000u;
// Media frames snapped densely after a movie, and the dense tail beyond it.
constexpr uint32_t kFmvSettleTicks = 332;
constexpr uint32_t kDenseTailTicks = 32;
constexpr uint32_t kMdecRecentFrames = 8;

PsxNetplayRb s_rb{};
PsxNetplayRbTunables s_tun{};
bool s_tun_read = false;

uint32_t env_u32(const char* name, uint32_t lo, uint32_t hi, uint32_t fallback) {
    return uint32_t(base_env_int(name, lo, hi).value_or(fallback));
}

void read_tunables() {
    if (s_tun_read) return;
    s_tun_read = true;
    s_tun.snap_interval_ticks = env_u32("PSX_NET_SNAP_INTERVAL", 1, 32, 16);
    s_tun.tip_dense = env_u32("PSX_NET_SNAP_DENSE", 0, kRbDenseMax, 8);
    s_tun.media_kf_mode = base_env_on("PSX_NET_FMV_MEDIA_KF", true) ? 1 : 0;
    const uint32_t fmv_default = !base_env_is_set("PSX_NET_FMV_SNAP_INTERVAL") && s_tun.media_kf_mode ? 2 : 4;
    s_tun.fmv_snap_interval = env_u32("PSX_NET_FMV_SNAP_INTERVAL", 1, 16, fmv_default);
    s_tun.chain_min_ahead = env_u32("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, kRbTunableUnset);
    s_tun.chain_max_hops = env_u32("PSX_RB_CHAIN_MAX_HOPS", 0, 64, kRbTunableUnset);
    s_tun.chain_max_ticks = env_u32("PSX_RB_CHAIN_MAX_TICKS", 1, 512, kRbTunableUnset);
    s_tun.chain_suppress_ticks = env_u32("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48);
    s_tun.chain_suppress_ms = env_u32("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800);
}

const uint32_t* header_words() { return s_rb.bound ? s_rb.binding.integrity : nullptr; }

uint32_t session_sim_tick() { return rb_session() ? psx_netplay_sim_tick() : 0; }

bool resimulating() { return rnet_rb_is_resimulating(s_rb.rb); }
bool tip_holding() { return rnet_rb_is_tip_holding(s_rb.rb); }

}  // namespace

namespace {

// A released pin's buffer, kept for the next capture: a fresh one of a few
// megabytes costs a page fault per page on every tip hold.
uint8_t* s_pin_spare = nullptr;
size_t s_pin_spare_capacity = 0;

}  // namespace

bool rb_capture_pin(const CPUState* cpu, uint8_t** bytes, size_t* size) {
    uint8_t* data = s_pin_spare;
    size_t capacity = s_pin_spare_capacity;
    s_pin_spare = nullptr;
    s_pin_spare_capacity = 0;
    size_t used = 0;
    if (!boot_state_capture_into(cpu, &data, &capacity, &used)) {
        s_pin_spare = data;
        s_pin_spare_capacity = data ? capacity : 0;
        return false;
    }
    *bytes = data;
    *size = used;
    return true;
}

void rb_free_pin() {
    if (s_rb.pin.pin_bytes && s_rb.pin.pin_size >= s_pin_spare_capacity) {
        std::free(s_pin_spare);
        s_pin_spare = s_rb.pin.pin_bytes;
        s_pin_spare_capacity = s_rb.pin.pin_size;
    } else {
        std::free(s_rb.pin.pin_bytes);
    }
    s_rb.pin = PsxNetplayRbPin{};
}

void rb_clear_episode_wire_state() {
    const uint32_t epoch = s_rb.rb ? rnet_rb_get_epoch_id(s_rb.rb) : 0;
    const uint32_t seats = psx_netplay_peer_seats();
    s_rb.baseline = PsxNetplayRbBaseline{};
    rnet_rb_quorum_reset(&s_rb.baseline.baseline_quorum, seats, epoch);
    // The POST digests stay: they are read only behind the flags cleared here.
    PsxNetplayRbPost& post = s_rb.post;
    rnet_rb_quorum_reset(&post.post_quorum, seats, epoch);
    post.post_sent = false;
    post.post_ms = 0;
    post.post_av = 0;
    post.peer_post_known = false;
    post.peer_post_av = 0;
    post.post_tip = 0;
    post.post_wait_logged = false;
    s_rb.load.replay_watch_ms = 0;
    s_rb.tip.seal_export_logged = false;
    s_rb.kf.media_kf_active = false;
    s_rb.kf.media_kf_ready = false;
    s_rb.kf.media_kf_wait = false;
}

namespace {

// ---- host callbacks ----

int host_save_state(void*, uint32_t tick) {
    CPUState* cpu = rb_cpu();
    const uint32_t* words = header_words();
    if (!s_rb.ring || !cpu || !words) return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (pc == 0) return -1;
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(s_rb.ring, tick, &copy, words[0], words[1]) ? 0 : -1;
}

void host_load_state(void*, uint32_t tick) {
    s_rb.pending.pending_load_tick = tick;
    s_rb.pending.load_pending = true;
}

// The emulator's own frame loop advances the simulation.
void host_advance_sim(void*) {}

uint32_t host_state_digest(void*) { return netplay_core_digest(rb_cpu()); }

bool host_hash_confirm_through(void*, uint32_t tick) {
    const rnet_hc* hc = s_rb.bound ? s_rb.binding.hc : nullptr;
    return hc && rnet_hc_confirm_through(hc, tick);
}

bool host_get_input_row(void*, uint32_t slot, uint32_t tick, rnet_ih_entry* out) {
    rnet_ih* history = s_rb.bound ? s_rb.binding.history : nullptr;
    if (!out || !history) return false;
    return host_promote_from_session(int(slot), tick, out) || rnet_ih_get(history, int(slot), tick, out) ||
           rnet_ih_invent_idle(history, int(slot), tick, out);
}

// The contract's predicted-small hook; its user data is a pointer to a tick.
int host_hash_confirm_promote(void* user) {
    const rnet_hc* hc = s_rb.bound ? s_rb.binding.hc : nullptr;
    if (!user || !hc) return 0;
    return rnet_hc_confirm_through(hc, *static_cast<const uint32_t*>(user)) ? 1 : 0;
}

// ---- cadence ----

void request(uint32_t tick) {
    s_rb.snap.snap_pending = true;
    s_rb.snap.snap_pending_tick = tick;
}

bool tick_protected(uint32_t tick) {
    if (s_rb.pin.pin_valid && s_rb.pin.pin_tick == tick) return true;
    if (rnet_rb_is_active(s_rb.rb) && rnet_rb_get_load_tick(s_rb.rb) == tick) return true;
    return s_rb.commit.agreed_valid && s_rb.commit.last_commit_through <= tick && tick <= s_rb.commit.agreed;
}

void tip_dense_push(uint32_t tick) {
    if (s_tun.tip_dense == 0) return;
    bool has_floor = false;
    uint32_t floor = 0;
    if (s_rb.tip.ext_deferred && s_rb.tip.ext_from != 0) {
        has_floor = true;
        floor = s_rb.tip.ext_from;
    } else if (tip_holding() && s_rb.commit.agreed_valid) {
        has_floor = true;
        floor = s_rb.commit.agreed;
    }
    const uint32_t capacity = has_floor ? kRbDenseMax : s_tun.tip_dense;
    while (s_rb.snap.dense_count >= capacity) {
        const uint32_t oldest_at = (s_rb.snap.dense_head + kRbDenseMax - s_rb.snap.dense_count) % kRbDenseMax;
        const uint32_t oldest = s_rb.snap.dense_ticks[oldest_at];
        if (has_floor && oldest > floor) break;
        s_rb.snap.dense_count--;
        if (!tick_protected(oldest)) rbe_snap_ring_drop_tick(s_rb.ring, oldest);
    }
    if (s_rb.snap.dense_count <= kRbDenseMax - 1) {
        s_rb.snap.dense_ticks[s_rb.snap.dense_head] = tick;
        s_rb.snap.dense_head = (s_rb.snap.dense_head + 1) % kRbDenseMax;
        s_rb.snap.dense_count++;
    }
}

bool pc_in_bios_rom(uint32_t pc) { return pc >= kBiosRomFirst && pc <= kBiosRomLast; }

// Rules 1-3: aligned, dispatchable, not an exception vector.
bool pc_basic_ok(uint32_t pc) {
    if (pc & 3u) return false;
    if (!psx_is_dispatchable(pc)) return false;
    if (pc == kBiosExceptionVector) return false;
    return (pc & kRamVectorMask) != kRamVector;
}

void note_media_audit(uint32_t tick) {
    size_t size = 0;
    const uint8_t* bytes = rbe_snap_ring_peek(s_rb.ring, tick, &size);
    if (!bytes || size == 0 || tick == 0) return;
    const uint32_t sum = rnet_checksum(bytes, size);
    const uint32_t n = s_rb.saves.snap_audit_count < kRbSnapAuditMax ? s_rb.saves.snap_audit_count : kRbSnapAuditMax;
    for (uint32_t i = 0; i < n; ++i) {
        PsxNetplayRbSnapAudit& a = s_rb.saves.snap_audit[(s_rb.saves.snap_audit_head + kRbSnapAuditMax - 1 - i) % kRbSnapAuditMax];
        if (a.tick == tick) {
            a.size = uint32_t(size);
            a.checksum = sum;
            return;
        }
    }
    s_rb.saves.snap_audit[s_rb.saves.snap_audit_head] = PsxNetplayRbSnapAudit{tick, uint32_t(size), sum};
    s_rb.saves.snap_audit_head = (s_rb.saves.snap_audit_head + 1) % kRbSnapAuditMax;
    if (s_rb.saves.snap_audit_count < kRbSnapAuditMax) s_rb.saves.snap_audit_count++;
}

// Takes the pending snapshot (steps 2-6 of the poll).
void take_pending_snapshot(CPUState* cpu, uint32_t hint) {
    const uint32_t* words = header_words();
    if (!s_rb.snap.snap_pending || !words) return;
    const uint32_t tick = s_rb.snap.snap_pending_tick;
    if (rb_session()) {
        const uint32_t sim = psx_netplay_sim_tick();
        if (sim > tick) {
            if (!s_rb.saves.logged_save_dropped) {
                s_rb.saves.logged_save_dropped = true;
                rb_log("kestrix: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC (stale "
                       "defer)\n",
                       tick, sim);
            }
            s_rb.snap.snap_pending = false;
            return;
        }
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (pc == 0) {
        if (!s_rb.saves.logged_save_deferred) {
            s_rb.saves.logged_save_deferred = true;
            rb_log("kestrix: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x "
                   "irq=0x%08x check=0x%08x)\n",
                   tick, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        return;
    }
    CPUState copy = *cpu;
    copy.pc = pc;
    if (tick == 0) sio_netplay_canonicalize_session_pads();
    if (!netplay_snap_ring_save(s_rb.ring, tick, &copy, words[0], words[1])) {
        if (!s_rb.saves.logged_save_failed) {
            s_rb.saves.logged_save_failed = true;
            rb_log("kestrix: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n", tick);
        }
        return;
    }
    if (rb_resume_pc_ok(pc)) s_rb.snap.sticky_pc = rb_remap_sticky_pc(pc);
    if (resimulating() && tick > s_rb.saves.resim_snap_high) s_rb.saves.resim_snap_high = tick;
    if (rb_fmv_media_active()) note_media_audit(tick);
    s_rb.snap.snap_pending = false;
    s_rb.saves.logged_save_failed = false;
    s_rb.saves.logged_save_deferred = false;
    if (!s_rb.saves.logged_save_ok) {
        s_rb.saves.logged_save_ok = true;
        rb_log("kestrix: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick, pc,
               s_tun.snap_interval_ticks, rbe_snap_ring_count(s_rb.ring));
    }
}

}  // namespace

// ---- tunables and PC rules ----

uint32_t snap_interval() {
    read_tunables();
    return s_tun.snap_interval_ticks;
}

uint32_t tip_dense_window() {
    read_tunables();
    return s_tun.tip_dense;
}

const PsxNetplayRbTunables* psx_netplay_rb_tunables() {
    read_tunables();
    return &s_tun;
}

void psx_netplay_rb_test_reread_env() { s_tun_read = false; }

bool rb_fmv_media_active() {
    return gpu_display_is_depth24() || mdec_recently_active(kMdecRecentFrames) || cdrom_xa_stream_active();
}

int psx_netplay_rb_fmv_media_active() { return rb_fmv_media_active() ? 1 : 0; }

bool rb_resume_pc_ok(uint32_t pc) {
    if (!pc_basic_ok(pc)) return false;
    if (pc_in_bios_rom(pc)) return true;
    const uint32_t phys = pc & 0x1FFFFFFCu;
    return phys >= kLowRamReserved && phys < g_psx_ram_size;
}

// The PC a snapshot and the sticky PC name in place of each guest wait loop.
constexpr uint32_t kWaitLoopFirstResumePc = 0x8006CDA0u;
constexpr uint32_t kWaitLoopSecondResumePc = 0x80076880u;

uint32_t rb_remap_sticky_pc(uint32_t pc) {
    if (pc == kNetplayWaitLoopFirstPc) return kWaitLoopFirstResumePc;
    if (pc == kNetplayWaitLoopSecondPc) return kWaitLoopSecondResumePc;
    return pc;
}

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
    const uint32_t candidates[6] = {psx_last_irq_check_pc(),
                                    s_rb.snap.sticky_pc,
                                    psx_compiled_irq_resume_pc(),
                                    cpu ? cpu->gpr[31] : 0,
                                    hint,
                                    cpu ? cpu->pc : 0};
    const bool running = rb_session() && psx_netplay_sim_tick() != 0 &&
                         !(s_rb.snap.snap_pending && s_rb.snap.snap_pending_tick == 0);
    for (uint32_t pc : candidates) {
        if (running) {
            if (rb_resume_pc_ok(pc)) return rb_remap_sticky_pc(pc);
        } else if (pc_basic_ok(pc) && pc_in_bios_rom(pc)) {
            // A guest that has not yet left the BIOS must resume in it.
            return pc;
        }
    }
    return 0;
}

void note_good_bb_pc(uint32_t pc) {
    if (rb_resume_pc_ok(pc)) s_rb.snap.sticky_pc = rb_remap_sticky_pc(pc);
}

uint32_t psx_netplay_rb_sticky_bb_pc() { return s_rb.snap.sticky_pc; }

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out) {
    if (!cpu || !pc_out || !psx_scheduler_top_level_resume_active()) return 0;
    const uint32_t candidates[4] = {cpu->gpr[31], s_rb.snap.sticky_pc, psx_last_irq_check_pc(),
                                    psx_compiled_irq_resume_pc()};
    for (uint32_t pc : candidates) {
        if (!rb_resume_pc_ok(pc)) continue;
        rb_log("kestrix: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, cpu->gpr[31],
               s_rb.snap.sticky_pc);
        *pc_out = pc;
        s_rb.snap.sticky_pc = rb_remap_sticky_pc(pc);
        return 1;
    }
    rb_log("kestrix: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", cpu->gpr[31], s_rb.snap.sticky_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

// ---- requests and poll ----

void psx_netplay_rb_request_snap(uint32_t tick) {
    dirty_ram_irq_ambient_resync_after_restore();
    if (!s_rb.ring) return;
    if (s_rb.pin.pin_valid && s_rb.pin.pin_tick == tick) return;
    if (rnet_rb_is_active(s_rb.rb) && rnet_rb_get_load_tick(s_rb.rb) == tick) return;
    read_tunables();
    if (resimulating()) return request(tick);
    if (s_rb.saves.resim_snap_high != 0 && tick <= s_rb.saves.resim_snap_high) return;
    if (tip_holding() && s_tun.tip_dense != 0) {
        tip_dense_push(tick);
        return request(tick);
    }
    if (rb_fmv_media_active()) {
        if (s_tun.fmv_snap_interval >= 2 && tick % s_tun.fmv_snap_interval != 0) return;
        if (tick > s_rb.snap.fmv_snap_high) s_rb.snap.fmv_snap_high = tick;
        return request(tick);
    }
    const uint32_t sim = session_sim_tick();
    if (sim < s_rb.media.settle_until || s_rb.media.platform_nondet || s_rb.media.desync_hold ||
        (s_rb.media.fmv_end != 0 && sim < s_rb.media.fmv_end + kFmvSettleTicks && sim < s_rb.media.dense_until + kDenseTailTicks)) {
        if (tick > s_rb.snap.fmv_snap_high) s_rb.snap.fmv_snap_high = tick;
        return request(tick);
    }
    if (s_tun.snap_interval_ticks <= 1 || tick % s_tun.snap_interval_ticks == 0) return request(tick);
    if (s_tun.tip_dense == 0) return;
    tip_dense_push(tick);
    request(tick);
}

void psx_netplay_rb_poll(CPUState* cpu, uint32_t pc_hint) {
    if (!cpu || !s_rb.ring) return;
    take_pending_snapshot(cpu, pc_hint);
    if (s_rb.pending.load_pending && s_rb.pending.realign_load) try_apply_pending_load(cpu);
}

// ---- binding and lifecycle ----

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    s_rb.binding = binding ? *binding : PsxNetplayRbBinding{};
    s_rb.bound = binding != nullptr;
}

namespace {

// The last driver's ring, emptied but for its largest buffer, for the next
// start: a fresh ring pays a page fault per page on its first capture.
rbe_snap_ring* s_idle_ring = nullptr;

}  // namespace

void psx_netplay_rb_shutdown() {
    rnet_rb_destroy(s_rb.rb);
    if (s_rb.ring) {
        rbe_snap_ring_empty(s_rb.ring);
        rbe_snap_ring_destroy(s_idle_ring);
        s_idle_ring = s_rb.ring;
    }
    s_rb.rb = nullptr;
    s_rb.ring = nullptr;
    psx_irq_clear_resume_latches();
    rb_free_pin();
    // Kept until the next start clears them: the log-once flags of saving,
    // the commit count and the episode's load tick and pin.
    const PsxNetplayRb kept = s_rb;
    s_rb = PsxNetplayRb{};
    s_rb.bound = kept.bound;
    s_rb.binding = kept.binding;
    s_rb.saves.logged_save_ok = kept.saves.logged_save_ok;
    s_rb.saves.logged_save_failed = kept.saves.logged_save_failed;
    s_rb.saves.logged_save_deferred = kept.saves.logged_save_deferred;
    s_rb.saves.logged_save_dropped = kept.saves.logged_save_dropped;
    s_rb.commit.commit_count = kept.commit.commit_count;
    s_rb.load.episode_load_tick = kept.load.episode_load_tick;
    s_rb.commit.episode_pin_agreed = kept.commit.episode_pin_agreed;
    rb_clear_episode_wire_state();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset(0);
}

void psx_netplay_rb_start() {
    if (!s_rb.bound || !s_rb.binding.match) {
        psx_netplay_rb_shutdown();
        return;
    }
    rnet_session* session = rb_session();
    psx_netplay_rb_shutdown();
    if (!s_rb.bound || !session) return;

    psx_irq_clear_resume_latches();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset(0);

    s_rb.ring = s_idle_ring ? s_idle_ring : rbe_snap_ring_create(kRbSnapRingDepth);
    s_idle_ring = nullptr;
    s_rb.snap.dense_count = 0;
    s_rb.snap.dense_head = 0;
    if (!s_rb.ring) {
        rb_log("kestrix: rb snap ring create FAILED — rewind disabled\n");
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset(0);
        return;
    }

    const PsxNetplayRbBinding& b = s_rb.binding;
    rnet_rb_config config{};
    config.local_slot = b.local_slot && *b.local_slot > 0 ? uint32_t(*b.local_slot) : 0;
    config.input_delay = b.input_delay ? uint32_t(*b.input_delay < 0 ? 0 : *b.input_delay) : 2;
    config.seal_capacity = 0;
    const int32_t slots = b.seat_count ? *b.seat_count : 2;
    config.num_slots = uint32_t(slots < 2 ? 2 : slots > 8 ? 8 : slots);
    config.tip_runway = 24;
    config.tip_seal_slack = 0;
    config.light_tip_max_depth = 24;
    config.peer_mask = 0;

    rnet_rb_host host{};
    host.user_data = nullptr;
    host.save_state = host_save_state;
    host.load_state = host_load_state;
    host.advance_sim = host_advance_sim;
    host.state_digest = host_state_digest;
    host.hash_confirm_through = host_hash_confirm_through;
    host.get_input_row = host_get_input_row;
    host.contract_hooks = rnet_contract_hooks{};
    host.contract_hooks.predicted_small = host_hash_confirm_promote;

    s_rb.rb = rnet_rb_create(&config, &host);
    if (!s_rb.rb) {
        rb_log("kestrix: rb session create FAILED\n");
        rbe_snap_ring_destroy(s_rb.ring);
        s_rb.ring = nullptr;
        return;
    }

    // The shutdown above returned everything else to its initial value.
    s_rb.commit.commit_count = 0;
    s_rb.load.episode_load_tick = 0;
    s_rb.commit.episode_pin_agreed = false;
    s_rb.saves.logged_save_ok = false;
    s_rb.saves.logged_save_failed = false;
    s_rb.saves.logged_save_deferred = false;
    s_rb.saves.logged_save_dropped = false;
    rb_clear_episode_wire_state();

    rb_log("kestrix: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", rbe_snap_ring_depth(s_rb.ring),
           snap_interval(), tip_dense_window());
}

namespace {

// The boot gate starts over but for the last differing pair it saw.
PsxNetplayRbBootGate gate_after_cold_reset(const PsxNetplayRbBootGate& gate) {
    PsxNetplayRbBootGate fresh{};
    fresh.dig0_mismatch_local = gate.dig0_mismatch_local;
    fresh.dig0_mismatch_peer = gate.dig0_mismatch_peer;
    return fresh;
}

}  // namespace

// Every sub-record that names ticks of the old machine starts over.
void psx_netplay_rb_cold_reset() {
    s_rb.snap = PsxNetplayRbCadence{};
    s_rb.pending = PsxNetplayRbPending{};
    rb_free_pin();
    s_rb.media = PsxNetplayRbMedia{};
    s_rb.heal = PsxNetplayRbHeal{};
    s_rb.gate = gate_after_cold_reset(s_rb.gate);
    s_rb.follow = PsxNetplayRbFollow{};
    s_rb.stash = PsxNetplayRbBaselineStashes{};
    s_rb.remote = PsxNetplayRbRemote{};
    rb_clear_episode_wire_state();
}

int psx_netplay_rb_is_resimulating() { return resimulating() ? 1 : 0; }


CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* src) {
    if (out && src) {
        *out = *src;
        out->pc = 0;
    }
    return out;
}

bool psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
    return s_rb.media.platform_fork_tick != 0 && s_rb.media.platform_fork_tick == tick;
}

int psx_netplay_rb_top_level_resume_active() { return psx_scheduler_top_level_resume_active(); }

const PsxNetplayRb* psx_netplay_rb_view() { return &s_rb; }


// ---- loads and resume ----

namespace {

// Restores the snapshot of tick t from the pin (when use_pin) or the ring.
bool restore_snapshot(CPUState* cpu, uint32_t t, bool use_pin) {
    const uint32_t* words = header_words();
    if (use_pin) return boot_state_load_buffer(s_rb.pin.pin_bytes, s_rb.pin.pin_size, words[0], words[1], cpu) != 0;
    return netplay_snap_ring_load(s_rb.ring, t, cpu, words[0], words[1]) != 0;
}

bool pin_holds(uint32_t t) { return s_rb.pin.pin_valid && s_rb.pin.pin_tick == t && s_rb.pin.pin_bytes && s_rb.pin.pin_size != 0; }

void resync_after_restore() {
    psx_cycles_resync_after_restore();
    interrupts_resync_after_restore();
    cdrom_resync_deadlines_after_restore();
    const bool cd_restored = spu_cd_take_restored() != 0;
    if (!cd_restored && !cdrom_xa_stream_active() && !cdrom_fmv_stream_pending()) spu_cd_audio_reset();
    overlay_loader_clear_lazy_miss();
    netplay_host_port()->rb_snap_loaded();
}

// Steps 3.2-3.4: the ownership hand-over continues from the agreed tick
// without a rewind. Returns false to fall through to the ordinary load.
bool ownership_skip_snap(CPUState* cpu, uint32_t t) {
    s_rb.load.skip_snap_pin = false;
    bool ok = false;
    if (pin_holds(t)) {
        ok = restore_snapshot(cpu, t, true);
    } else {
        ok = restore_snapshot(cpu, t, false);
        if (ok) pin_baseline_from_ring(t);
    }
    if (!ok) {
        rb_log("kestrix: rb ownership skip-snap FAILED load=%u — fall through\n", t);
        return false;
    }
    uint32_t pc = rb_remap_sticky_pc(cpu->pc);
    if (!rb_resume_pc_ok(pc)) pc = pick_snap_resume_pc(cpu, pc);
    if (pc == 0) {
        rb_log("kestrix: rb ownership skip-snap FAILED load=%u — no safe resume pc\n", t);
        abort_episode("ownership skip-snap: no resume pc");
        return true;
    }
    cpu->pc = pc;
    note_good_bb_pc(pc);
    resync_after_restore();
    s_rb.load.fin_valid = false;
    s_rb.pending.load_pending = false;
    s_rb.pending.resume_pending = true;
    s_rb.load.episode_load_applied = true;
    s_rb.load.episode_load_tick = t;
    s_rb.pending.resume_pc = pc;
    if (rnet_session* session = rb_session()) rnet_session_set_sim_tick(session, t + 1);
    rb_log("kestrix: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume deferred)\n",
           t, pc, t + 1);
    maybe_send_baseline();
    return true;
}

}  // namespace

void try_apply_pending_load(CPUState* cpu) {
    if (!s_rb.ring || !s_rb.pending.load_pending || !cpu) return;
    for (;;) {
        const uint32_t* words = header_words();
        if (!words) return;
        const bool realign = s_rb.pending.realign_load;
        const uint32_t t = s_rb.pending.pending_load_tick;
        if (!realign && s_rb.load.rereplay_load && tip_extend_keep_live(t)) return;
        if (s_rb.load.skip_snap_pin && !realign && s_rb.commit.agreed_valid) {
            if (t != s_rb.commit.agreed) {
                s_rb.load.skip_snap_pin = false;
            } else if (ownership_skip_snap(cpu, t)) {
                return;
            }
        }
        if (!(s_rb.commit.agreed_valid && t == s_rb.commit.agreed)) s_rb.load.skip_snap_pin = false;
        if (s_rb.kf.media_kf_active && !s_rb.kf.media_kf_ready) return;

        const bool use_pin = pin_holds(t) && (s_rb.kf.media_kf_active || realign || s_rb.load.rereplay_load);
        if (!restore_snapshot(cpu, t, use_pin)) {
            rb_log("kestrix: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", t,
                   s_rb.pin.pin_valid && s_rb.pin.pin_tick == t ? 1 : 0, rbe_snap_ring_has(s_rb.ring, t) ? 1 : 0,
                   rbe_snap_ring_count(s_rb.ring), rbe_snap_ring_newest_tick(s_rb.ring));
            s_rb.pending.realign_load = false;
            if (!realign) abort_episode("snap load failed");
            return;
        }
        const uint32_t snap_pc = cpu->pc;
        const uint32_t s = rb_remap_sticky_pc(snap_pc);
        const bool fin_applies = s_rb.load.fin_valid && s_rb.load.fin_tick == t;
        const uint32_t fin_core = s_rb.load.fin_core;
        s_rb.pending.load_pending = false;
        s_rb.pending.realign_load = false;
        s_rb.load.fin_valid = false;

        uint32_t p = 0;
        if (t == 0 && rb_resume_pc_ok(s) && !pc_in_bios_rom(s)) {
            // The boot snapshot holds a game PC: it must resume in the BIOS.
            p = pick_snap_resume_pc(cpu, s);
            if (p == 0) p = kBiosRomFirst;
            rb_log("kestrix: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", s, p);
        } else {
            p = rb_resume_pc_ok(s) ? s : pick_snap_resume_pc(cpu, s);
            if (p == 0) {
                char reason[96];
                std::snprintf(reason, sizeof reason, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", t, s);
                if (realign) {
                    rb_log("kestrix: rb realign FAILED — %s\n", reason);
                    return;
                }
                abort_episode(reason);
                return;
            }
        }
        if (p != snap_pc) rb_log("kestrix: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x\n", t, snap_pc, p);
        cpu->pc = p;
        if (rb_resume_pc_ok(p)) s_rb.snap.sticky_pc = rb_remap_sticky_pc(p);

        resync_after_restore();

        if (fin_applies) {
            const uint32_t loaded = netplay_core_digest(cpu);
            if (loaded != fin_core) {
                rb_log("kestrix: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x "
                       "src=%s — loaded snap differs from just-simulated state",
                       t, loaded, fin_core, p, s, use_pin ? "pin" : "ring");
                if (s_rb.load.rereplay_load) {
                    rbe_snap_ring_drop_tick(s_rb.ring, t);
                    if (s_rb.saves.resim_snap_high >= t) s_rb.saves.resim_snap_high = t ? t - 1 : 0;
                    const uint32_t f = s_rb.load.episode_load_tick;
                    if (f != 0 && f < t &&
                        ((s_rb.pin.pin_valid && s_rb.pin.pin_tick == f) || rbe_snap_ring_has(s_rb.ring, f))) {
                        rb_log(" — drop poison; fallback load=%u\n", f);
                        s_rb.pending.pending_load_tick = f;
                        s_rb.pending.load_pending = true;
                        s_rb.load.rereplay_load = true;
                        s_rb.pending.resume_pending = false;
                        s_rb.load.episode_load_applied = false;
                        if (!s_rb.ring) return;
                        continue;
                    }
                    rb_log(" — drop poison; no fallback (abort)\n");
                    s_rb.load.rereplay_load = false;
                    abort_episode("tip-extend SNAP-STALE: no safe fallback");
                    return;
                }
                rb_log("\n");
            }
        }

        s_rb.pending.resume_pc = p;
        s_rb.pending.resume_pending = true;

        if (realign) {
            realign_invalidate_evidence(t);
            // The ports still hold the thrown-away frame's pads, which the
            // guest may read before the next admission: the tick after the
            // snapshot gets its own from the history.
            if (s_rb.binding.publish_hist) s_rb.binding.publish_hist(t + 1);
            rb_log("kestrix: rb realign applied tick=%u pc=0x%08x core=%08x cd=%08x\n", t, p,
                   netplay_core_digest(cpu), netplay_cdrom_digest());
            if (rb_active() && rb_phase() == RNET_RB_AWAIT_BASELINE && rnet_rb_get_load_tick(s_rb.rb) == t) {
                s_rb.load.episode_load_applied = true;
                s_rb.load.episode_load_tick = t;
                pin_baseline_from_ring(t);
                rb_log("kestrix: rb realign also episode snap load=%u (handshake)\n", t);
                maybe_send_baseline();
            }
            return;
        }
        if (s_rb.load.rereplay_load) {
            s_rb.load.rereplay_load = false;
            rb_log("kestrix: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)\n", t, p,
                   s_rb.load.episode_load_tick);
            arm_rereplay_after_load(t);
            return;
        }
        s_rb.load.episode_load_applied = true;
        s_rb.load.episode_load_tick = t;
        pin_baseline_from_ring(t);
        rb_log("kestrix: rb snap applied tick=%u pc=0x%08x (resume deferred)\n", t, p);
        if (rb_fmv_media_active()) {
            s_rb.media.fmv_defer_on = true;
            if (!s_rb.load.fmv_defer_logged) {
                s_rb.load.fmv_defer_logged = true;
                rb_log("kestrix: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                       s_rb.kf.media_kf_active ? 1 : 0);
            }
            if (s_rb.media.fmv_first == 0 || s_rb.media.fmv_first > t) s_rb.media.fmv_first = t;
            if (t > s_rb.media.fmv_last) s_rb.media.fmv_last = t;
            if (t != 0 && !s_rb.kf.media_kf_active && !s_rb.load.skip_snap_pin) {
                char reason[64];
                std::snprintf(reason, sizeof reason, "episode load into FMV media (load=%u)", t);
                abort_episode_realign(reason);
                return;
            }
        }
        maybe_send_baseline();
        return;
    }
}

// Unwinds the current guest call stack into the scheduler: nothing on this
// path may hold a destructor or a lock.
void psx_netplay_rb_flush_resume() {
    if (!s_rb.pending.resume_pending) return;
    if (s_rb.rb && rb_active()) {
        if (rb_phase() != RNET_RB_REPLAYING) return;
    } else if (!psx_netplay_live_realign_admit()) {
        return;
    }
    CPUState* cpu = rb_cpu();
    if (!rb_resume_pc_ok(s_rb.pending.resume_pc)) {
        const uint32_t alt = pick_snap_resume_pc(cpu, s_rb.pending.resume_pc);
        rb_log("kestrix: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", s_rb.pending.resume_pc, alt);
        if (alt == 0) {
            s_rb.pending.resume_pending = false;
            s_rb.load.empty_span_verify = false;
            abort_episode("flush_resume: no safe resume pc");
            return;
        }
        s_rb.pending.resume_pc = alt;
    }
    if (s_rb.load.empty_span_verify && rb_phase() == RNET_RB_REPLAYING) {
        // An episode whose replay span is empty goes straight to verification.
        s_rb.load.empty_span_verify = false;
        const uint32_t target = rnet_rb_get_target_tick(s_rb.rb);
        rb_log("kestrix: rb flush_resume empty-span verify tip=%u pc=0x%08x\n", target, s_rb.pending.resume_pc);
        enter_verify_at_tip(target);
    }
    s_rb.pending.resume_pending = false;
    s_rb.load.replay_watch_ms = rb_now_ms();
    const uint32_t pc = s_rb.pending.resume_pc;
    const uint32_t remapped = rb_remap_sticky_pc(pc);
    if (rb_resume_pc_ok(remapped)) s_rb.snap.sticky_pc = remapped;

    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    const int depth24 = gpu_display_is_depth24() ? 1 : 0;
    const int mdec_recent = mdec_recently_active(kMdecRecentFrames) ? 1 : 0;
    const int xa = cdrom_xa_stream_active() ? 1 : 0;
    rb_log("kestrix: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d "
           "xa=%d fmv_pending=%d i_stat=%08x sr=%08x\n",
           pc, depth24, mdec_recent, rb_fmv_media_active() ? 1 : 0, int(cd.reading), int(cd.read_countdown), xa,
           cdrom_fmv_stream_pending() ? 1 : 0, cd.i_stat, cpu ? cpu->cop0[12] : 0u);
    // Media resumed mid-stream is where a CD read drifts: trace it from here.
    if (depth24 || mdec_recent || xa || cd.reading) psx_netplay_cd_bisect_arm(session_sim_tick(), 0);

    gpu_vblank_clear_deferred_present();
    psx_cycles_drop_batch();
    psx_scheduler_resume_at(pc);
}

void abort_episode(const char* reason) {
    rb_log("kestrix: rb episode ABORT — %s\n", reason ? reason : "?");
    const bool was_active = rb_active();
    if (was_active && !s_rb.aborts.abort_from_peer) {
        if (rnet_session* session = rb_session()) {
            const uint32_t epoch = rnet_rb_get_epoch_id(s_rb.rb);
            for (int i = 0; i < 3; ++i)
                rnet_session_send_rb_sync(session, epoch, s_rb.aborts.abort_class, s_rb.aborts.abort_tick, 0, 0, kRbSyncOpAbort, 0);
        }
    }
    s_rb.aborts.abort_class = 1;
    s_rb.aborts.abort_tick = 0;
    psx_netplay_timesync_on_episode_boundary();
    if (!s_rb.pending.realign_load) s_rb.pending.load_pending = false;
    s_rb.pending.resume_pending = false;
    s_rb.load.empty_span_verify = false;
    s_rb.load.episode_load_applied = false;
    s_rb.load.replay_armed = false;
    s_rb.commit.episode_pin_agreed = false;
    s_rb.heal.heal_episode = false;
    s_rb.tip.end_extension();
    s_rb.load.rereplay_load = false;
    psx_scheduler_top_level_resume_clear();
    rb_clear_episode_wire_state();
    s_rb.load.skip_snap_pin = false;
    s_rb.commit.ownership_target = 0;
    s_rb.chain.chain_hops = 0;
    s_rb.chain.chain_origin = 0;
    s_rb.episode.peer_ahead_light = false;
    if (was_active) {
        rnet_rb_set_phase(s_rb.rb, RNET_RB_ABORTED);
        rnet_rb_session_reset(s_rb.rb);
    }
}

void enter_verify_at_tip(uint32_t tip) {
    rnet_session* session = rb_session();
    if (!s_rb.rb || !session) return;
    if (!pin_baseline_from_cpu(tip)) rb_log("kestrix: rb verify tip pin FAILED tip=%u\n", tip);
    s_rb.post.post_av = netplay_av_digest();
    const uint32_t cd = netplay_cdrom_digest();
    CPUState* cpu = rb_cpu();
    if (cpu) {
        log_cpu_digest_split(cpu, "post");
        CPUState copy{};
        psx_netplay_rb_cpu_for_present_digest(&copy, cpu);
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(&copy, &parts);
        NetplaySioDigestParts sio_parts{};
        netplay_sio_digest_parts(&sio_parts);
        const uint32_t aux = netplay_aux_digest();
        s_rb.post.post_core = parts.core;
        rb_log("kestrix: rb post parts core=%08x aux=%08x (wire dig_m=%08x) dig=%08x | cpu=%08x clk=%08x tim=%08x "
               "ram=%08x dirty=%08x spad=%08x dma=%08x sio=%08x sioP=%08x/%08x/%08x/%08x/%08x\n",
               parts.core, aux, parts.core, netplay_master_digest(&copy), parts.cpu, parts.clock, parts.timer,
               parts.ram, parts.dirty, netplay_spad_digest(), netplay_dma_digest(), netplay_sio_digest(),
               sio_parts.part[0], sio_parts.part[1], sio_parts.part[2], sio_parts.part[3], sio_parts.part[4]);
    } else {
        s_rb.post.post_core = 0;
    }
    s_rb.post.post_tip = tip;
    rnet_rb_set_phase(s_rb.rb, RNET_RB_VERIFYING);
    s_rb.post.post_ms = rb_now_ms();
    rnet_session_send_rb_post(session, rnet_rb_get_epoch_id(s_rb.rb), tip, s_rb.post.post_core, s_rb.post.post_av, 1);
    s_rb.post.post_sent = true;
    s_rb.post.post_wait_logged = false;
    s_rb.post.peer_post_known = rnet_rb_quorum_complete(&s_rb.post.post_quorum);
    if (s_rb.post.peer_post_known) {
        const uint32_t reference[4] = {s_rb.post.post_core, s_rb.post.post_av, 0, 0};
        uint32_t values[4] = {};
        int seat = -1;
        rnet_rb_quorum_view(&s_rb.post.post_quorum, reference, values, &seat);
        s_rb.post.peer_post_core = values[0];
        s_rb.post.peer_post_av = values[1];
    }
    rb_log("kestrix: rb post sent tip=%u dig_m=%08x av=%08x cd=%08x (peer_ok=%d)\n", tip, s_rb.post.post_core,
           s_rb.post.post_av, cd, s_rb.post.peer_post_known ? 1 : 0);
    if (!s_rb.post.peer_post_known) return;
    if (s_rb.post.peer_post_core == s_rb.post.post_core && s_rb.post.peer_post_av == s_rb.post.post_av) {
        ownership_on_post_match(rnet_rb_get_target_tick(s_rb.rb));
        return;
    }
    char reason[128];
    if (s_rb.post.peer_post_core != s_rb.post.post_core)
        std::snprintf(reason, sizeof reason, "post core diverge local=%08x peer=%08x", s_rb.post.post_core,
                      s_rb.post.peer_post_core);
    else
        std::snprintf(reason, sizeof reason, "post av diverge local=%08x peer=%08x", s_rb.post.post_av, s_rb.post.peer_post_av);
    rnet_rb_on_post_diverge(s_rb.rb);
    abort_episode_realign(reason);
}

void psx_netplay_rb_poll_replay_stall() {
    if (!rb_active() || rb_phase() != RNET_RB_REPLAYING || s_rb.load.replay_watch_ms == 0) return;
    const uint64_t now = rb_now_ms();
    if (now >= s_rb.load.replay_watch_ms && now - s_rb.load.replay_watch_ms > 4999)
        abort_episode("replay stall (no finish_frame after resume)");
}

// ---- boot digest gate ----

namespace {

uint32_t now_ms32() { return uint32_t(rb_now_ms()); }

void dig0_resend_local() {
    if (!s_rb.gate.dig0_local_known || s_rb.gate.dig0_synced || !s_rb.bound) return;
    rnet_session* session = rb_session();
    if (!session) return;
    const uint32_t now = now_ms32();
    if (s_rb.gate.dig0_rexmit_ms != 0 && uint32_t(now - s_rb.gate.dig0_rexmit_ms) < 100u) return;
    s_rb.gate.dig0_rexmit_ms = now ? now : 1;
    rnet_session_send_rb_frame_commit(session, 0, s_rb.gate.dig0_local);
}

}  // namespace

void psx_netplay_rb_boot_dig0_note_local(uint32_t digest) {
    s_rb.gate.dig0_local = digest;
    s_rb.gate.dig0_local_known = true;
}

void psx_netplay_rb_boot_dig0_note_peer(uint32_t digest) {
    s_rb.gate.dig0_peer = digest;
    s_rb.gate.dig0_peer_known = true;
}

int psx_netplay_rb_boot_dig0_gate() {
    const rnet_hc* hc = s_rb.bound ? s_rb.binding.hc : nullptr;
    if (s_rb.gate.dig0_synced || !hc || !s_rb.ring) return 0;
    if (!s_rb.gate.dig0_local_known) {
        uint32_t d = 0;
        if (!rnet_hc_local_digest(hc, 0, &d)) {
            if (!s_rb.gate.dig0_wait_logged) {
                s_rb.gate.dig0_wait_logged = true;
                rb_log("kestrix: rb boot dig0 wait — local dig0 not published\n");
            }
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_local(d);
    }
    if (!s_rb.gate.dig0_peer_known) {
        uint32_t d = 0;
        if (!rnet_hc_peer_digest(hc, 0, &d)) {
            if (!s_rb.gate.dig0_wait_logged) {
                s_rb.gate.dig0_wait_logged = true;
                rb_log("kestrix: rb boot dig0 wait — peer dig0 missing (rexmit local=%08x)\n", s_rb.gate.dig0_local);
            }
            dig0_resend_local();
            return 1;
        }
        psx_netplay_rb_boot_dig0_note_peer(d);
    }
    if (s_rb.gate.dig0_local == s_rb.gate.dig0_peer) {
        s_rb.gate.dig0_mismatch_logged = false;
        s_rb.gate.dig0_wait_logged = false;
        s_rb.gate.dig0_rexmit_ms = 0;
        s_rb.gate.dig0_mismatch_since_ms = 0;
        dig0_resend_local();
        s_rb.gate.dig0_synced = true;
        rb_log("kestrix: rb boot dig0 synced core=%08x\n", s_rb.gate.dig0_local);
        return 0;
    }
    dig0_resend_local();
    if (s_rb.gate.dig0_mismatch_since_ms == 0 || s_rb.gate.dig0_local != s_rb.gate.dig0_mismatch_local ||
        s_rb.gate.dig0_peer != s_rb.gate.dig0_mismatch_peer) {
        const uint32_t now = now_ms32();
        s_rb.gate.dig0_mismatch_since_ms = now ? now : 1;
        s_rb.gate.dig0_mismatch_local = s_rb.gate.dig0_local;
        s_rb.gate.dig0_mismatch_peer = s_rb.gate.dig0_peer;
    }
    if (!s_rb.gate.dig0_mismatch_logged) {
        s_rb.gate.dig0_mismatch_logged = true;
        rb_log("kestrix: rb boot dig0 MISMATCH local=%08x peer=%08x (hold; rematch BIOS backend / HLE plan?)\n",
               s_rb.gate.dig0_local, s_rb.gate.dig0_peer);
    }
    return 1;
}

uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() {
    return s_rb.gate.dig0_synced ? 0 : s_rb.gate.dig0_mismatch_since_ms;
}

// ---- queries ----

int psx_netplay_rb_active() { return rb_active() ? 1 : 0; }
int psx_netplay_rb_tip_holding() { return tip_holding() ? 1 : 0; }
int psx_netplay_rb_phase() { return s_rb.rb ? int(rb_phase()) : 0; }
uint32_t psx_netplay_rb_episode_target() { return rb_active() ? rnet_rb_get_target_tick(s_rb.rb) : 0; }
uint32_t psx_netplay_rb_tip_runway() { return s_rb.rb ? rnet_rb_get_tip_runway(s_rb.rb) : 0; }
uint32_t psx_netplay_rb_tip_hold_invent_slack() {
    return s_rb.rb && !s_rb.tip.ext_deferred ? rnet_rb_get_tip_seal_slack(s_rb.rb) : 0;
}
int psx_netplay_rb_tip_hold_rereplay_pending() { return s_rb.tip.ext_deferred ? 1 : 0; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from() { return s_rb.rb && s_rb.tip.ext_deferred ? s_rb.tip.ext_from : 0; }
int psx_netplay_rb_load_pending() {
    return s_rb.rb && (s_rb.pending.load_pending || s_rb.pending.resume_pending || s_rb.pending.realign_load) ? 1 : 0;
}
int psx_netplay_rb_realign_queued() { return s_rb.rb && s_rb.pending.realign_load ? 1 : 0; }
uint32_t psx_netplay_rb_baseline_fork_cap() { return s_rb.rb ? s_rb.commit.fork_cap : 0; }
uint32_t psx_netplay_rb_episode_count() { return s_rb.rb ? s_rb.commit.commit_count : 0; }
uint64_t psx_netplay_rb_take_replay_ticks() {
    const uint64_t n = s_rb.pending.replay_ticks;
    s_rb.pending.replay_ticks = 0;
    return n;
}
uint64_t psx_netplay_rb_replay_ticks_total() { return s_rb.rb ? s_rb.pending.replay_ticks_total : 0; }
uint32_t psx_netplay_rb_rtt_estimate_ms() { return s_rb.rb ? s_rb.commit.rtt_estimate_ms : 0; }
uint32_t psx_netplay_rb_snap_count() { return s_rb.ring ? rbe_snap_ring_count(s_rb.ring) : 0; }

int psx_netplay_rb_tip_hold_block_quiet(int block) {
    if (!tip_holding()) return 0;
    if (block) {
        s_rb.tip.tip_hold_blocked = true;
        s_rb.tip.defer_flush_wait_ms = 0;
    } else {
        s_rb.tip.tip_hold_blocked = false;
    }
    return 1;
}

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest) {
    const rnet_hc* hc = s_rb.bound ? s_rb.binding.hc : nullptr;
    if (!hc || !rb_active()) return 0;
    if (rb_phase() != RNET_RB_REPLAYING && rb_phase() != RNET_RB_VERIFYING) return 0;
    uint32_t local = 0;
    const bool replayed = rnet_hc_local_digest(hc, sim, &local);
    if (s_rb.tip.rereplay_floor != 0) {
        if (sim <= s_rb.tip.rereplay_floor) return 0;
        return !replayed || local != peer_digest ? 1 : 0;
    }
    // A first replay: a commit of a tick not replayed here yet may be one the
    // peer played live before it followed, delayed or reordered on the link
    // past the priming at the load. Kept, it would stand as the peer's digest
    // and abort a replay that matches; the POST at the tip still decides.
    return sim > rnet_rb_get_load_tick(s_rb.rb) && !replayed ? 1 : 0;
}

int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_digest, uint32_t peer_digest) {
    if (!rb_active() || (rb_phase() != RNET_RB_REPLAYING && rb_phase() != RNET_RB_VERIFYING)) return 0;
    if (psx_netplay_rb_ignore_peer_frame_commit(sim, peer_digest)) return 0;
    if (sim < rnet_rb_get_load_tick(s_rb.rb)) return 0;
    char reason[128];
    std::snprintf(reason, sizeof reason, "resim core diverge sim=%u local=%08x peer=%08x", sim, local_digest,
                  peer_digest);
    rb_log("kestrix: rb ABORT — %s (no false POST commit)\n", reason);
    if (CPUState* cpu = rb_cpu()) {
        log_cpu_digest_split(cpu, "abort");
        CPUState copy{};
        psx_netplay_rb_cpu_for_present_digest(&copy, cpu);
        NetplayCoreDigestParts parts{};
        netplay_core_digest_parts(&copy, &parts);
        NetplaySioDigestParts sio{};
        netplay_sio_digest_parts(&sio);
        rb_log("kestrix: rb abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x "
               "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x\n",
               sim, parts.cpu, parts.clock, parts.timer, parts.ram, parts.dirty, netplay_spad_digest(),
               netplay_dma_digest(), netplay_sio_digest(), sio.part[0], sio.part[1], sio.part[2], sio.part[3],
               sio.part[4], netplay_aux_digest(), netplay_cdrom_digest(), netplay_av_digest());
    }
    rnet_rb_on_post_diverge(s_rb.rb);
    abort_episode_realign(reason);
    return 1;
}

// ---- replay admission and finish ----

int psx_netplay_rb_try_admit() {
    CPUState* cpu = rb_cpu();
    if (s_rb.pending.realign_load || (s_rb.pending.load_pending && !rb_active())) {
        if (cpu) try_apply_pending_load(cpu);
        return 0;
    }
    rnet_session* session = rb_session();
    if (!s_rb.rb || !session || !rb_active()) return 0;
    const uint32_t ph = rb_phase();
    if (s_rb.pending.resume_pending || ph == RNET_RB_SEALING) return 0;
    if (ph == RNET_RB_AWAIT_BASELINE) {
        if (cpu) try_apply_pending_load(cpu);
        maybe_send_baseline();
        maybe_enter_replay();
        return rb_phase() == RNET_RB_REPLAYING && s_rb.load.replay_armed && !s_rb.pending.resume_pending ? 1 : 0;
    }
    if (ph != RNET_RB_REPLAYING) return 0;
    if (s_rb.pending.load_pending) {
        if (cpu) try_apply_pending_load(cpu);
        return s_rb.load.replay_armed ? 1 : 0;
    }
    if (s_rb.pending.resume_pending) return 0;
    if (s_rb.load.replay_armed) {
        s_rb.load.admit_stall_logged = false;
        return 1;
    }
    const uint32_t sim = rnet_session_sim_tick(session);
    const uint32_t target = rnet_rb_get_target_tick(s_rb.rb);
    if (sim > target) {
        if (!s_rb.load.admit_stall_logged) {
            s_rb.load.admit_stall_logged = true;
            rb_log("kestrix: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim, target);
        }
        return 0;
    }
    if (!rb_arm_rows_ready(sim)) return 0;
    arm_replay_tick(sim);
    s_rb.load.admit_stall_logged = false;
    return 1;
}

void psx_netplay_rb_finish_frame() {
    rnet_session* session = rb_session();
    if (!s_rb.rb || !session || !s_rb.load.replay_armed || rb_phase() != RNET_RB_REPLAYING) return;
    psx_scheduler_top_level_resume_clear();
    const uint32_t sim = rnet_session_sim_tick(session);
    const uint32_t target = rnet_rb_get_target_tick(s_rb.rb);
    s_rb.load.replay_watch_ms = rb_now_ms();
    rb_log("kestrix: rb finish_frame sim=%u target=%u\n", sim, target);
    log_resim_tick_audit(sim, "fin");
    psx_netplay_rb_request_snap(sim);
    if (CPUState* cpu = rb_cpu()) psx_netplay_rb_poll(cpu, psx_netplay_snap_resume_hint(cpu));
    rnet_session_advance(session);
    s_rb.load.replay_armed = false;
    psx_netplay_rb_ownership_step();
    if (sim >= target) {
        enter_verify_at_tip(sim);
    } else if (rb_phase() == RNET_RB_REPLAYING) {
        rnet_session_set_sim_tick(session, sim + 1);
        if (rb_arm_rows_ready(sim + 1)) arm_replay_tick(sim + 1);
    }
}

// ---- audits ----

void log_cpu_digest_split(const CPUState* cpu, const char* label) {
    if (!cpu) return;
    const char* l = label ? label : "?";
    const uint32_t hi_lo[2] = {cpu->hi, cpu->lo};
    const uint32_t cop0[3] = {cpu->cop0[12], cpu->cop0[13], cpu->cop0[14]};
    uint32_t gte[64];
    std::memcpy(gte, cpu->gte_data, sizeof cpu->gte_data);
    std::memcpy(gte + 32, cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    rb_log("kestrix: rb cpu-split %s raw_pc=%08x sticky=%08x gpr=%08x hi_lo=%08x cop0=%08x gte=%08x\n", l, cpu->pc,
           s_rb.snap.sticky_pc, crc32_compute(cpu->gpr, sizeof cpu->gpr), crc32_compute(hi_lo, sizeof hi_lo),
           crc32_compute(cop0, sizeof cop0), crc32_compute(gte, sizeof gte));
    const bool dump =
        label && (!std::strcmp(label, "fin") || !std::strcmp(label, "abort") || !std::strcmp(label, "post"));
    if (!dump) return;
    char line[32 * 14 + 64];
    int n = std::snprintf(line, sizeof line, "kestrix: rb gpr-dump %s", label);
    for (int r = 0; r < 32 && n > 0 && size_t(n) < sizeof line; ++r)
        n += std::snprintf(line + n, sizeof line - size_t(n), " r%02d=%08x", r, cpu->gpr[r]);
    rb_log("%s\n", line);
    interrupts_log_last_vblank_irqctx(label);
}

void log_resim_tick_audit(uint32_t sim, const char* label) {
    const bool arm = label && label[0] == 'a';
    uint32_t dig = 0;
    if (arm && s_rb.load.fin_valid && sim == s_rb.load.fin_tick + 1) {
        // The tick starts from the state the previous tick finished in.
        dig = s_rb.load.fin_core;
    } else if (const CPUState* cpu = rb_cpu()) {
        CPUState copy = *cpu;
        if (!rb_resume_pc_ok(copy.pc) && rb_resume_pc_ok(s_rb.snap.sticky_pc)) copy.pc = s_rb.snap.sticky_pc;
        dig = netplay_core_digest(&copy);
    }
    if (!arm) {
        s_rb.load.fin_tick = sim;
        s_rb.load.fin_core = dig;
        s_rb.load.fin_valid = true;
    }
    char line[512];
    int n = std::snprintf(line, sizeof line,
                          "kestrix: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu",
                          label ? label : "?", sim, dig, dig, static_cast<unsigned long long>(psx_cycle_count));
    const int32_t seats = s_rb.bound && s_rb.binding.seat_count ? *s_rb.binding.seat_count : 2;
    for (int32_t seat = 0; seat < seats && seat < int32_t(kRnetMaxSlots) && n > 0 && size_t(n) < sizeof line; ++seat) {
        rnet_ih_entry e{};
        if (s_rb.rb && rnet_rb_get_sealed_frame(s_rb.rb, uint32_t(seat), sim, &e))
            n += std::snprintf(line + n, sizeof line - size_t(n), " s%d=%04x%s:t%u:%02x%02x%02x%02x", seat,
                               unsigned(e.buttons), e.mode ? "A" : "", unsigned(e.mode), unsigned(uint8_t(e.axis0)),
                               unsigned(uint8_t(e.axis1)), unsigned(e.axis2), unsigned(e.axis3));
        else
            n += std::snprintf(line + n, sizeof line - size_t(n), " s%d=----", seat);
    }
    rb_log("%s\n", line);
}


PsxNetplayRb* psx_netplay_rb_mut() { return &s_rb; }
