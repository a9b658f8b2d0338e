// The rollback driver's record, binding, start, shutdown and cold reset, the
// bookkeeping's host callbacks, the snapshot cadence and the resumable-PC
// rules.
#include "base/env_switches.h"
#include "net/session/rollback/netplay_rb.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_load_accel.h"
#include "core/device_regs.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/guest_kernel.h"
#include "core/netplay_hooks.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/rollback/netplay_digest.h"
#include "net/transport/rnet_proto.h"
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

PsxNetplayRb initial_record() {
    PsxNetplayRb r{};
    r.last_commit_epoch = -1;
    r.peer_commit_epoch = -1;
    r.abort_class = 1;
    return r;
}

PsxNetplayRb s_rb = initial_record();
PsxNetplayRbTunables s_tun{};
bool s_tun_read = false;

void log_flush(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_flush(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

// "%u" within [lo, hi]; false when unset, empty, unparsable or outside.
bool env_u32_in(const char* name, uint32_t lo, uint32_t hi, uint32_t* out) {
    const char* v = base_env(name);
    if (!v || !v[0]) return false;
    unsigned parsed = 0;
    if (std::sscanf(v, "%u", &parsed) != 1 || parsed < lo || parsed > hi) return false;
    *out = parsed;
    return true;
}

void read_tunables() {
    if (s_tun_read) return;
    s_tun_read = true;
    s_tun.snap_interval_ticks = 16;
    env_u32_in("PSX_NET_SNAP_INTERVAL", 1, 32, &s_tun.snap_interval_ticks);
    s_tun.tip_dense = 8;
    env_u32_in("PSX_NET_SNAP_DENSE", 0, kRbDenseMax, &s_tun.tip_dense);
    const char* kf = base_env("PSX_NET_FMV_MEDIA_KF");
    s_tun.media_kf_mode = kf && kf[0] == '0' ? 0 : 1;
    const char* fmv = base_env("PSX_NET_FMV_SNAP_INTERVAL");
    s_tun.fmv_snap_interval = (!fmv || !fmv[0]) && s_tun.media_kf_mode ? 2 : 4;
    env_u32_in("PSX_NET_FMV_SNAP_INTERVAL", 1, 16, &s_tun.fmv_snap_interval);
}

CPUState* bound_cpu() { return s_rb.bound && s_rb.binding.cpu ? *s_rb.binding.cpu : nullptr; }

const uint32_t* header_words() { return s_rb.bound ? s_rb.binding.integrity : nullptr; }

rnet_session* bound_session() {
    if (!s_rb.bound || !s_rb.binding.match) return nullptr;
    return static_cast<PsxNetplayMatch*>(s_rb.binding.match)->session;
}

uint32_t session_sim_tick() { return bound_session() ? psx_netplay_sim_tick() : 0; }

bool resimulating() { return rnet_rb_is_resimulating(s_rb.rb); }
bool tip_holding() { return rnet_rb_is_tip_holding(s_rb.rb); }

void free_pin() {
    std::free(s_rb.pin_bytes);
    s_rb.pin_bytes = nullptr;
    s_rb.pin_size = 0;
    s_rb.pin_tick = 0;
    s_rb.pin_valid = false;
}

// A realignment load waiting for the poll; applied by the load path, which
// comes with the episode loads.
void apply_pending_load() {}

// Session input of a slot and tick promoted into the history; the session
// keeps no per-tick remote input yet, so nothing is promoted.
bool promote_from_session(uint32_t, uint32_t, rnet_ih_entry*) { return false; }

void clear_episode_wire_state() {
    const uint32_t epoch = s_rb.rb ? rnet_rb_get_epoch_id(s_rb.rb) : 0;
    const uint32_t seats = psx_netplay_peer_seats();
    rnet_rb_quorum_reset(&s_rb.baseline_quorum, seats, epoch);
    rnet_rb_quorum_reset(&s_rb.post_quorum, seats, epoch);
    s_rb.post_sent = false;
    s_rb.post_ms = 0;
    s_rb.post_av = 0;
    s_rb.peer_post_known = false;
    s_rb.peer_post_av = 0;
    s_rb.post_tip = 0;
    s_rb.post_wait_logged = false;
    s_rb.replay_watch_ms = 0;
    s_rb.media_kf_active = false;
    s_rb.media_kf_ready = false;
    s_rb.media_kf_wait = false;
}

// ---- host callbacks ----

int host_save_state(void*, uint32_t tick) {
    CPUState* cpu = bound_cpu();
    const uint32_t* words = header_words();
    if (!s_rb.ring || !cpu || !words) return -1;
    const uint32_t pc = pick_snap_resume_pc(cpu, 0);
    if (pc == 0) return -1;
    CPUState copy = *cpu;
    copy.pc = pc;
    return netplay_snap_ring_save(s_rb.ring, tick, &copy, words[0], words[1]) ? 0 : -1;
}

void host_load_state(void*, uint32_t tick) {
    s_rb.pending_load_tick = tick;
    s_rb.load_pending = true;
}

// The emulator's own frame loop advances the simulation.
void host_advance_sim(void*) {}

uint32_t host_state_digest(void*) { return netplay_core_digest(bound_cpu()); }

bool host_hash_confirm_through(void*, uint32_t tick) {
    const rnet_hc* hc = s_rb.bound ? s_rb.binding.hc : nullptr;
    return hc && rnet_hc_confirm_through(hc, tick);
}

bool host_get_input_row(void*, uint32_t slot, uint32_t tick, rnet_ih_entry* out) {
    rnet_ih* history = s_rb.bound ? s_rb.binding.history : nullptr;
    if (!out || !history) return false;
    return promote_from_session(slot, tick, out) || rnet_ih_get(history, int(slot), tick, out) ||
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
    s_rb.snap_pending = true;
    s_rb.snap_pending_tick = tick;
}

bool tick_protected(uint32_t tick) {
    if (s_rb.pin_valid && s_rb.pin_tick == tick) return true;
    if (rnet_rb_is_active(s_rb.rb) && rnet_rb_get_load_tick(s_rb.rb) == tick) return true;
    return s_rb.agreed_valid && s_rb.last_commit_through <= tick && tick <= s_rb.agreed;
}

void tip_dense_push(uint32_t tick) {
    if (s_tun.tip_dense == 0) return;
    bool has_floor = false;
    uint32_t floor = 0;
    if (s_rb.ext_deferred && s_rb.ext_from != 0) {
        has_floor = true;
        floor = s_rb.ext_from;
    } else if (tip_holding() && s_rb.agreed_valid) {
        has_floor = true;
        floor = s_rb.agreed;
    }
    const uint32_t capacity = has_floor ? kRbDenseMax : s_tun.tip_dense;
    while (s_rb.dense_count >= capacity) {
        const uint32_t oldest_at = (s_rb.dense_head + kRbDenseMax - s_rb.dense_count) % kRbDenseMax;
        const uint32_t oldest = s_rb.dense_ticks[oldest_at];
        if (has_floor && oldest > floor) break;
        s_rb.dense_count--;
        if (!tick_protected(oldest)) rbe_snap_ring_drop_tick(s_rb.ring, oldest);
    }
    if (s_rb.dense_count <= kRbDenseMax - 1) {
        s_rb.dense_ticks[s_rb.dense_head] = tick;
        s_rb.dense_head = (s_rb.dense_head + 1) % kRbDenseMax;
        s_rb.dense_count++;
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
    const uint32_t n = s_rb.snap_audit_count < kRbSnapAuditMax ? s_rb.snap_audit_count : kRbSnapAuditMax;
    for (uint32_t i = 0; i < n; ++i) {
        PsxNetplayRbSnapAudit& a = s_rb.snap_audit[(s_rb.snap_audit_head + kRbSnapAuditMax - 1 - i) % kRbSnapAuditMax];
        if (a.tick == tick) {
            a.size = uint32_t(size);
            a.checksum = sum;
            return;
        }
    }
    s_rb.snap_audit[s_rb.snap_audit_head] = PsxNetplayRbSnapAudit{tick, uint32_t(size), sum};
    s_rb.snap_audit_head = (s_rb.snap_audit_head + 1) % kRbSnapAuditMax;
    if (s_rb.snap_audit_count < kRbSnapAuditMax) s_rb.snap_audit_count++;
}

// Takes the pending snapshot (steps 2-6 of the poll).
void take_pending_snapshot(CPUState* cpu, uint32_t hint) {
    const uint32_t* words = header_words();
    if (!s_rb.snap_pending || !words) return;
    const uint32_t tick = s_rb.snap_pending_tick;
    if (bound_session()) {
        const uint32_t sim = psx_netplay_sim_tick();
        if (sim > tick) {
            if (!s_rb.logged_save_dropped) {
                s_rb.logged_save_dropped = true;
                log_flush("kestrix: rb snap save DROP tick=%u — sim advanced to %u before a dispatchable PC (stale "
                          "defer)\n",
                          tick, sim);
            }
            s_rb.snap_pending = false;
            return;
        }
    }
    const uint32_t pc = pick_snap_resume_pc(cpu, hint);
    if (pc == 0) {
        if (!s_rb.logged_save_deferred) {
            s_rb.logged_save_deferred = true;
            log_flush("kestrix: rb snap save DEFERRED tick=%u — no dispatchable PC (hint=0x%08x cpu=0x%08x "
                      "irq=0x%08x check=0x%08x)\n",
                      tick, hint, cpu->pc, psx_compiled_irq_resume_pc(), psx_last_irq_check_pc());
        }
        return;
    }
    CPUState copy = *cpu;
    copy.pc = pc;
    if (tick == 0) sio_netplay_canonicalize_session_pads();
    if (!netplay_snap_ring_save(s_rb.ring, tick, &copy, words[0], words[1])) {
        if (!s_rb.logged_save_failed) {
            s_rb.logged_save_failed = true;
            log_flush("kestrix: rb snap save FAILED tick=%u (ring stays empty until saves succeed)\n", tick);
        }
        return;
    }
    if (rb_resume_pc_ok(pc)) s_rb.sticky_pc = rb_remap_sticky_pc(pc);
    if (resimulating() && tick > s_rb.resim_snap_high) s_rb.resim_snap_high = tick;
    if (rb_fmv_media_active()) note_media_audit(tick);
    s_rb.snap_pending = false;
    s_rb.logged_save_failed = false;
    s_rb.logged_save_deferred = false;
    if (!s_rb.logged_save_ok) {
        s_rb.logged_save_ok = true;
        log_flush("kestrix: rb snap save ok tick=%u pc=0x%08x interval=%u (count=%u)\n", tick, pc,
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

uint32_t rb_remap_sticky_pc(uint32_t pc) {
    if (pc == kNetplayWaitLoopFirstPc) return 0x8006CDA0u;
    if (pc == kNetplayWaitLoopSecondPc) return 0x80076880u;
    return pc;
}

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
    const uint32_t candidates[6] = {psx_last_irq_check_pc(),
                                    s_rb.sticky_pc,
                                    psx_compiled_irq_resume_pc(),
                                    cpu ? cpu->gpr[31] : 0,
                                    hint,
                                    cpu ? cpu->pc : 0};
    const bool running = bound_session() && psx_netplay_sim_tick() != 0 &&
                         !(s_rb.snap_pending && s_rb.snap_pending_tick == 0);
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
    if (rb_resume_pc_ok(pc)) s_rb.sticky_pc = rb_remap_sticky_pc(pc);
}

uint32_t psx_netplay_rb_sticky_bb_pc() { return s_rb.sticky_pc; }

int psx_netplay_rb_recover_null_pc(CPUState* cpu, uint32_t* pc_out) {
    if (!cpu || !pc_out || !psx_scheduler_top_level_resume_active()) return 0;
    const uint32_t candidates[4] = {cpu->gpr[31], s_rb.sticky_pc, psx_last_irq_check_pc(),
                                    psx_compiled_irq_resume_pc()};
    for (uint32_t pc : candidates) {
        if (!rb_resume_pc_ok(pc)) continue;
        log_flush("kestrix: rb recover null-pc → 0x%08x (ra=0x%08x sticky=0x%08x)\n", pc, cpu->gpr[31],
                  s_rb.sticky_pc);
        *pc_out = pc;
        s_rb.sticky_pc = rb_remap_sticky_pc(pc);
        return 1;
    }
    log_flush("kestrix: rb recover null-pc FAILED ra=0x%08x sticky=0x%08x\n", cpu->gpr[31], s_rb.sticky_pc);
    psx_scheduler_top_level_resume_clear();
    return 0;
}

// ---- requests and poll ----

void psx_netplay_rb_request_snap(uint32_t tick) {
    dirty_ram_irq_ambient_resync_after_restore();
    if (!s_rb.ring) return;
    if (s_rb.pin_valid && s_rb.pin_tick == tick) return;
    if (rnet_rb_is_active(s_rb.rb) && rnet_rb_get_load_tick(s_rb.rb) == tick) return;
    read_tunables();
    if (resimulating()) return request(tick);
    if (s_rb.resim_snap_high != 0 && tick <= s_rb.resim_snap_high) return;
    if (tip_holding() && s_tun.tip_dense != 0) {
        tip_dense_push(tick);
        return request(tick);
    }
    if (rb_fmv_media_active()) {
        if (s_tun.fmv_snap_interval >= 2 && tick % s_tun.fmv_snap_interval != 0) return;
        if (tick > s_rb.fmv_snap_high) s_rb.fmv_snap_high = tick;
        return request(tick);
    }
    const uint32_t sim = session_sim_tick();
    if (sim < s_rb.settle_until || s_rb.platform_nondet || s_rb.desync_hold ||
        (s_rb.fmv_end != 0 && sim < s_rb.fmv_end + kFmvSettleTicks && sim < s_rb.dense_until + kDenseTailTicks)) {
        if (tick > s_rb.fmv_snap_high) s_rb.fmv_snap_high = tick;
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
    if (s_rb.load_pending && s_rb.realign_load) apply_pending_load();
}

// ---- binding and lifecycle ----

void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding) {
    s_rb.binding = binding ? *binding : PsxNetplayRbBinding{};
    s_rb.bound = binding != nullptr;
}

void psx_netplay_rb_shutdown() {
    rnet_rb_destroy(s_rb.rb);
    rbe_snap_ring_destroy(s_rb.ring);
    s_rb.rb = nullptr;
    s_rb.ring = nullptr;
    psx_irq_clear_resume_latches();
    free_pin();
    // Kept until the next start clears them: the log-once flags of saving,
    // the commit count and the episode's load tick and pin.
    const PsxNetplayRb kept = s_rb;
    s_rb = initial_record();
    s_rb.bound = kept.bound;
    s_rb.binding = kept.binding;
    s_rb.logged_save_ok = kept.logged_save_ok;
    s_rb.logged_save_failed = kept.logged_save_failed;
    s_rb.logged_save_deferred = kept.logged_save_deferred;
    s_rb.logged_save_dropped = kept.logged_save_dropped;
    s_rb.commit_count = kept.commit_count;
    s_rb.episode_load_tick = kept.episode_load_tick;
    s_rb.episode_pin_agreed = kept.episode_pin_agreed;
    clear_episode_wire_state();
    gpu_vram_dirty_set_tracking(0);
    boot_state_vram_mirror_reset(0);
}

void psx_netplay_rb_start() {
    if (!s_rb.bound || !s_rb.binding.match) {
        psx_netplay_rb_shutdown();
        return;
    }
    rnet_session* session = bound_session();
    psx_netplay_rb_shutdown();
    if (!s_rb.bound || !session) return;

    psx_irq_clear_resume_latches();
    gpu_vram_dirty_set_tracking(1);
    boot_state_vram_mirror_reset(0);

    s_rb.ring = rbe_snap_ring_create(kRbSnapRingDepth);
    s_rb.dense_count = 0;
    s_rb.dense_head = 0;
    if (!s_rb.ring) {
        log_flush("kestrix: rb snap ring create FAILED — rewind disabled\n");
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
        log_flush("kestrix: rb session create FAILED\n");
        rbe_snap_ring_destroy(s_rb.ring);
        s_rb.ring = nullptr;
        return;
    }

    // The shutdown above returned everything else to its initial value.
    s_rb.commit_count = 0;
    s_rb.episode_load_tick = 0;
    s_rb.episode_pin_agreed = false;
    s_rb.logged_save_ok = false;
    s_rb.logged_save_failed = false;
    s_rb.logged_save_deferred = false;
    s_rb.logged_save_dropped = false;
    clear_episode_wire_state();

    log_flush("kestrix: rb snap ring ready depth=%u snap_interval=%u tip_dense=%u\n", rbe_snap_ring_depth(s_rb.ring),
              snap_interval(), tip_dense_window());
}

void psx_netplay_rb_cold_reset() {
    s_rb.snap_pending = false;
    s_rb.load_pending = false;
    s_rb.resume_pending = false;
    s_rb.realign_load = false;
    free_pin();
    s_rb.sticky_pc = 0;
    s_rb.platform_fork_tick = 0;
    s_rb.dense_count = 0;
    s_rb.dense_head = 0;
    s_rb.replay_ticks = 0;
    s_rb.replay_ticks_total = 0;
    s_rb.fmv_defer_on = false;
    s_rb.fmv_first = 0;
    s_rb.fmv_last = 0;
    s_rb.fmv_end = 0;
    s_rb.fmv_snap_high = 0;
    s_rb.settle_until = 0;
    s_rb.dense_until = 0;
    s_rb.unlock_grace = 0;
    s_rb.confirm_streak = 0;
    s_rb.confirm_high = 0;
    s_rb.desync_hold = false;
    s_rb.desync_hold_since = 0;
    s_rb.platform_nondet = false;
    s_rb.platform_pin = 0;
    s_rb.platform_until = 0;
    s_rb.platform_count = 0;
    s_rb.heal_sticky_until = 0;
    s_rb.heal_fork = false;
    s_rb.heal_loop = 0;
    s_rb.heal_mismatch = 0;
    s_rb.heal_kf_requested = false;
    clear_episode_wire_state();
}

int psx_netplay_rb_is_resimulating() { return resimulating() ? 1 : 0; }

// The boot digest gate comes with the episode protocol; until then it never
// sees a mismatch.
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }

uint64_t psx_netplay_rb_take_replay_ticks() {
    const uint64_t n = s_rb.replay_ticks;
    s_rb.replay_ticks = 0;
    return n;
}

CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* out, const CPUState* src) {
    if (out && src) {
        *out = *src;
        out->pc = 0;
    }
    return out;
}

bool psx_netplay_rb_platform_fork_accepted(uint32_t tick) {
    return s_rb.platform_fork_tick != 0 && s_rb.platform_fork_tick == tick;
}

int psx_netplay_rb_top_level_resume_active() { return psx_scheduler_top_level_resume_active(); }

const PsxNetplayRb* psx_netplay_rb_view() { return &s_rb; }

PsxNetplayRb* psx_netplay_rb_mut() { return &s_rb; }
