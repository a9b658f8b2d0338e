// Overlay dispatch: decides for one guest target whether a registered
// overlay function still matches RAM (loading a library for it first when
// the lazy index names one) and runs it natively with the bookkeeping the
// runtime relies on; counts why a dispatch was declined. Also the
// self-modification blacklist. (The loader's set-up: overlay_loader_init.cpp;
// the native blocklist: overlay_native_block.cpp.)
// Emulation thread only; nothing here allocates on the dispatch path.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/code_pages.h"
#include "core/host_span.h"
#include "core/debug_hooks.h"
#include "core/diag.h"
#include "core/exceptions.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/report_globals.h"
#include "exec/mod_hooks.h"
#include "exec/overlay_dispatch.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shadow.h"
#include "base/env_switches.h"

extern "C" {
int g_psx_cps_mode = 0;
uint32_t g_psx_last_block = 0;
// Written by compiled code only; the interpreter keeps no recent-function ring.
uint32_t g_psx_recent_fn[PSX_RECENT_FN_RING] = {};
uint32_t g_psx_recent_fn_i = 0;
uint32_t g_psx_recursion_func = 0;
}

namespace ovl {

int g_native_exec = 1;

namespace {

constexpr int kMissReasons = 13;
constexpr int kMissSlots = 16384;
constexpr int kRangeSlots = 16384;
constexpr int kRingSlots = 16384;
constexpr int kHotSlots = 256;
constexpr uint8_t kTakeOutLimit = 32;
enum Reason {
    kCachedMiss = 0,
    kMiss = 1,
    kNoMatch = 2,
    kOutside = 3,
    kDeviceTouch = 4,
    kDeclined = 5,
    kShadowGated = 6,
    kBadEntry = 8,
    kHotModText = 9,
    kLoadBound = 10,
    kKernelPatch = 11,
    kStaticText = 12,
};

struct MissSlot {
    uint32_t pc, code_gen, write_gen, loader_gen;
};
struct RangeSlot {
    uint32_t key, gen;
    int32_t result;
};
struct OverlayNativeRingSlot {
    uint32_t addr, crc, frame;
    uint64_t seq;
    int32_t returned;
};
struct HotSlot {
    uint32_t entry;
    uint64_t count;
};

struct State {
    int hot_on;
    MissSlot miss[kMissSlots];
    uint8_t takeout[kPages];
    uint8_t modtext_loads[kPages];
    uint64_t pages_takeout_limit, modtext_load_count, pages_load_limit, takeout_events;
    int load_limit;  // 0 until read
    RangeSlot range[kRangeSlots];
    OverlayNativeRingSlot ring[kRingSlots];
    uint64_t ring_count, native_seq;
    int32_t stack[kNativeStackCap];
    int depth;
    uint32_t in_progress;
    HotSlot hot[kHotSlots];
    uint32_t probe_pc;
    uint64_t probe_hits;
    uint32_t probe_entry;
    int32_t probe_cand, probe_nranges, probe_match, probe_reason, probe_containing;
    uint64_t miss_above[kMissReasons], miss_kernel[kMissReasons];
    uint64_t native_dispatches, kernel_native, native_entries, would_run, seg_native, seg_alias_interp;
    int entries_overflow;
    uint64_t fastpath, revalidations, failed_revalidations, reloads, takeouts, invalidations, blacklistings;
    uint32_t self_mod_pc, self_mod_addr, self_mod_len;
    uint64_t interior_gated;
    int post_pump, have_pump_cycle;
    uint64_t pump_last_cycle, pump_suppressed;
    int diff_on;
    uint32_t diff_addr;
};
State s;
// Generations start at 1 so that a zeroed miss slot never matches.
uint32_t s_write_gen = 1, s_loader_gen = 1;

}  // namespace

namespace {

bool page_dirty(uint32_t p) {
    const uint32_t page = p >> 12;
    return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1;
}

bool text_modified(uint32_t p) {
    const uint32_t page = p >> 12;
    return (dirty_ram_text_modified_bitmap_word(page >> 5) >> (page & 31)) & 1;
}

int load_limit() {
    if (!s.load_limit) {
        s.load_limit = int(base_env_int("PSX_OVERLAY_MODTEXT_LOAD_LIMIT", 1, 255).value_or(8));
    }
    return s.load_limit;
}

// Clean game text between the kernel window and the overlay floor.
bool clean_text(uint32_t p) { return p >= 0x10000u && p < g_overlay_region_floor && !page_dirty(p); }

bool hot_modified_text(uint32_t p) {
    return p < kPhysLimit && s.takeout[p >> 12] >= kTakeOutLimit && clean_text(p);
}

bool lazy_load_window_contains(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p <= 0xFFFFu || p >= g_overlay_region_floor || (p < kPhysLimit && page_dirty(p))) return true;
    if (p >= kPhysLimit || !text_modified(p)) return false;
    const uint32_t page = p >> 12;
    if (s.takeout[page] >= kTakeOutLimit || s.modtext_loads[page] >= load_limit() || !g_cfg.initialised)
        return false;
    return lazy_names_pc(pc) != 0;
}

bool modtext_load_bound_miss(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p >= kPhysLimit || !clean_text(p) || !text_modified(p)) return false;
    const uint32_t page = p >> 12;
    return s.takeout[page] < kTakeOutLimit && s.modtext_loads[page] >= load_limit() && g_cfg.initialised &&
           lazy_names_pc(pc);
}

void modtext_note_taken_out(const OverlayCandidate& c) {
    static uint32_t seen[kPages];
    static uint32_t call;
    if (++call == 0) {
        std::memset(seen, 0, sizeof seen);
        call = 1;
    }
    bool noted = false;
    for (int r = 0; r < c.nranges; ++r) {
        const uint32_t ps = c.range_start[r];
        if (c.range_len[r] == 0 || ps >= kPhysLimit) continue;
        uint64_t last = (uint64_t(ps) + c.range_len[r] - 1) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (uint32_t pg = ps >> 12; pg <= last; ++pg) {
            if (seen[pg] == call) continue;
            seen[pg] = call;
            const uint32_t a = pg << 12;
            if (pg > 15 && a < g_overlay_region_floor && !page_dirty(a) && text_modified(a)) {
                if (s.takeout[pg] < kTakeOutLimit && ++s.takeout[pg] == kTakeOutLimit) ++s.pages_takeout_limit;
                noted = true;
            }
        }
    }
    if (noted) ++s.takeout_events;
}

void advance(uint32_t& gen) {
    if (++gen == 0) {
        std::memset(s.miss, 0, sizeof s.miss);
        gen = 1;
    }
}

bool range_candidate_matches(int ci, uint32_t seg, uint32_t p) {
    const OverlayCandidate& c = g_cand[ci];
    if (c.state == kCandBlacklisted || c.seg != seg || c.nranges <= 0) return false;
    bool contains = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int r = 0; r < c.nranges; ++r) {
        if (p >= c.range_start[r] && p - c.range_start[r] < c.range_len[r]) contains = true;
        if (c.range_start[r] < lowest) lowest = c.range_start[r];
    }
    if (!contains || c.addr != lowest || hot_modified_text(p)) return false;
    return validate_candidate(ci, nullptr) != 0;
}

int overlay_find_by_range(uint32_t seg, uint32_t p) {
    if (!g_cfg.initialised || p >= kPhysLimit) return -1;
    const uint32_t key = seg | p;
    RangeSlot& slot = s.range[(key * 14769u) & (kRangeSlots - 1)];
    if (slot.key == key && slot.gen == g_reg_gen && slot.result >= 0 && range_candidate_matches(slot.result, seg, p))
        return slot.result;
    int best = -1;
    auto consider = [&](int c) {
        if (range_candidate_matches(c, seg, p) && (best < 0 || g_cand[c].tier >= g_cand[best].tier)) best = c;
    };
    if (g_range_pages.overflow) {
        for (int c = 0; c < g_cand_count; ++c) consider(c);
    } else {
        for (int l = g_range_pages.head[p >> 12]; l >= 0; l = g_range_pages.links[l].next)
            consider(g_range_pages.links[l].index);
    }
    slot = {key, g_reg_gen, best};
    return best;
}

int cand_kernel_patch(int ci) {
    OverlayCandidate& c = g_cand[ci];
    if (c.kernel_patch == 0) {
        bool overlaps = false;
        for (int r = 0; r < c.nranges && !overlaps; ++r)
            overlaps = psx_kernel_patch_range_overlaps(c.range_start[r], c.range_len[r]) != 0;
        c.kernel_patch = overlaps ? 2 : 1;
    }
    return c.kernel_patch == 2;
}

int cand_static_text(int ci) {
    const OverlayCandidate& c = g_cand[ci];
    for (int r = 0; r < c.nranges; ++r) {
        if (!dirty_ram_text_ref_overlaps(c.range_start[r], c.range_len[r])) continue;
        // The static code's verdict covers the whole text, so one query per
        // range settles it.
        if (psx_game_text_native_ok_full()) return 1;
    }
    return 0;
}

bool shadow_wanted(int ci) {
    return s.diff_on && cand_selected_for_diff(ci) && (s.diff_addr != 0 || g_cand[ci].diff_passes <= 31);
}

void post_dispatch_irq_pump(CPUState* cpu) {
    if (!s.post_pump || g_overlay_shadow_active) return;
    const OverlayCiPolicy policy = overlay_loader_ci_policy();
    if (policy.budget) {
        const uint64_t now = psx_get_cycle_count();
        if (s.have_pump_cycle && now - s.pump_last_cycle < policy.budget) {
            ++s.pump_suppressed;
            return;
        }
        s.have_pump_cycle = 1;
        s.pump_last_cycle = now;
    }
    if (cpu->pc) psx_check_interrupts_at(cpu, cpu->pc);
    else psx_check_interrupts(cpu);
}

// Runs candidate ci natively; 1 when it ran, else a reason through *reason.
int run_candidate(CPUState* cpu, int ci, uint32_t ring_addr, uint32_t p, uint32_t seg, int* reason) {
    OverlayCandidate& c = g_cand[ci];
    OverlayNativeRingSlot& slot = s.ring[s.ring_count++ & (kRingSlots - 1)];
    slot = {ring_addr, c.crc, uint32_t(s_frame_count), ++s.native_seq, 0};
    const uint32_t saved_progress = s.in_progress;
    s.in_progress = c.addr;
    if (s.native_entries == UINT64_MAX) native_entries_mark_overflow();
    else ++s.native_entries;
    if (s.hot_on) {
        HotSlot& h = s.hot[((c.addr / 4) * 177u) & (kHotSlots - 1)];
        if (h.entry == c.addr) ++h.count;
        else h = {c.addr, 1};
    }
    if (s.depth < kNativeStackCap) s.stack[s.depth++] = ci;
    ++s.native_dispatches;
    if (p < 0x10000u) ++s.kernel_native;
    const int saved_phase = g_exec_phase;
    const PsxOverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    g_overlay_flush_pending_cycles = c.dll >= 0 && c.dll < kLoadedCap ? g_dll_flush[c.dll] : nullptr;
    psx_store_watch_refresh();
    psx_exec_phase_set(PSX_EXEC_PHASE_NATIVE);
    c.native(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles(0, 0);
    g_overlay_flush_pending_cycles = saved_flush;
    psx_store_watch_refresh();
    psx_exec_phase_set(saved_phase);
    post_dispatch_irq_pump(cpu);
    if (s.depth > 0) --s.depth;
    slot.returned = 1;
    s.in_progress = saved_progress;
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s.native_dispatches;
        if (p < 0x10000u) --s.kernel_native;
        *reason = kBadEntry;
        return 0;
    }
    if (seg != 0x80000000u) ++s.seg_native;
    return 1;
}

void probe_record(int g, uint32_t p) {
    ++s.probe_hits;
    s.probe_cand = g;
    s.probe_entry = g >= 0 ? g_cand[g].addr : 0;
    s.probe_nranges = g >= 0 ? g_cand[g].nranges : -1;
    int containing = 0;
    for (int c = 0; c < g_cand_count; ++c) {
        if (g_cand[c].state == kCandBlacklisted) continue;
        for (int r = 0; r < g_cand[c].nranges; ++r)
            if (p >= g_cand[c].range_start[r] && p - g_cand[c].range_start[r] < g_cand[c].range_len[r]) {
                ++containing;
                break;
            }
    }
    s.probe_containing = containing;
    s.probe_match = -1;
    s.probe_reason = g >= 0 ? -1 : 0;
}

int decline(uint32_t pc, uint32_t p, uint32_t seg, int reason) {
    if (p < 0x10000u) ++s.miss_kernel[reason];
    else ++s.miss_above[reason];
    if (seg != 0x80000000u) ++s.seg_alias_interp;
    (void)pc;
    return 0;
}

}  // namespace

uint32_t cand_pagegen_sum(const OverlayCandidate& c) {
    uint32_t g = 0;
    for (int r = 0; r < c.nranges; ++r) {
        const uint32_t ps = c.range_start[r];
        if (ram_range_ok(ps, c.range_len[r])) g += overlay_watch_pagegen_sum(ps & g_psx_ram_mask, c.range_len[r]);
    }
    return g;
}

int validate_candidate(int ci, bool* fast_path) {
    OverlayCandidate& c = g_cand[ci];
    const int32_t g = int32_t(cand_pagegen_sum(c));
    if (fast_path) *fast_path = false;
    if (c.state == kCandInvalid && g == c.val_gen) return 0;
    if (c.state == kCandValid && g == c.val_gen) {
        ++s.fastpath;
        if (fast_path) *fast_path = true;
        return 1;
    }
    bool in_ram = false;
    const uint32_t live = record_live_crc(c.range_start, c.range_len, c.nranges, &in_ram);
    ++s.revalidations;
    g_last_crc = live;
    c.val_gen = g;
    if (in_ram && live == c.crc && ranges_delay_slots_hashed(c.range_start, c.range_len, c.nranges)) {
        if (c.state != kCandValid) {
            c.state = kCandValid;
            ++s.reloads;
            ++g_valid_count;
        }
        return 1;
    }
    ++s.failed_revalidations;
    if (c.state == kCandValid) {
        ++s.takeouts;
        modtext_note_taken_out(c);
        if (g_valid_count > 0) --g_valid_count;
    }
    c.state = kCandInvalid;
    ++s.invalidations;
    return 0;
}

void advance_loader_gen() { advance(s_loader_gen); }

int diff_mode() { return s.diff_on; }
uint32_t diff_address() { return s.diff_addr; }

uint64_t native_entries() { return s.native_entries; }
int native_entries_overflow() { return s.entries_overflow; }
void native_entries_mark_overflow() { s.entries_overflow = 1; }

void dispatch_init(bool hot_on) {
    s.hot_on = hot_on ? 1 : 0;
    std::memset(s.range, 0, sizeof s.range);
}

void dispatch_apply_switches(const DispatchSwitches& sw) {
    if (sw.restart_pump_budget) s.have_pump_cycle = 0;
    if (sw.post_pump) s.post_pump = 1;
    if (sw.diff_on) s.diff_on = 1;
    if (sw.has_diff_addr) s.diff_addr = sw.diff_addr;
}

void dispatch_reset() {
    std::memset(&s, 0, sizeof s);
    native_block_reset();
    s_write_gen = s_loader_gen = 1;
    g_native_exec = 1;
}

}  // namespace ovl

using namespace ovl;

extern "C" {

uint32_t overlay_loader_native_inprogress(void) { return s.in_progress; }
uint32_t overlay_loader_get_inprogress(void) { return s.in_progress; }

void overlay_loader_note_code_write(void) { advance(s_write_gen); }

void overlay_loader_active_write_check(uint32_t addr, int width) {
    const uint32_t a = addr & 0x1FFFFFFFu;
    const uint64_t end = uint64_t(a) + uint32_t(width);
    for (int i = 0; i < s.depth; ++i) {
        OverlayCandidate& c = g_cand[s.stack[i]];
        bool hit = false;
        for (int r = 0; r < c.nranges && !hit; ++r)
            hit = a < uint64_t(c.range_start[r]) + c.range_len[r] && c.range_start[r] < end;
        if (!hit || c.state == kCandBlacklisted) continue;
        if (c.state == kCandValid && g_valid_count > 0) --g_valid_count;
        c.state = kCandBlacklisted;
        ++s.blacklistings;
        s.self_mod_pc = g_debug_last_store_pc;
        s.self_mod_addr = addr;
        s.self_mod_len = uint32_t(width);
        msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, addr);
    }
}

int overlay_loader_is_candidate(uint32_t pc) {
    return g_cfg.initialised && !(pc & 0x1F800000u) && !(pc & 3) && exact_bit_test(pc & 0x1FFFFFFFu);
}

void overlay_loader_resident_shard(uint32_t, uint32_t* crc_out, uint8_t* resident_out) {
    if (crc_out) *crc_out = g_last_crc;
    if (resident_out) *resident_out = 0;
}

void overlay_loader_revalidate_mappings(void) {
    for (int c = 0; c < g_cand_count; ++c) g_cand[c].val_gen = int32_t(uint32_t(g_cand[c].val_gen) - 0x80000000u);
}

int overlay_loader_dispatch(CPUState* cpu, uint32_t pc) {
    if (!g_cfg.initialised) return 0;
    const uint32_t p = pc & 0x1FFFFFFFu;
    const uint32_t seg = pc & 0xE0000000u;
    if (!(p & 0x1F800000u) && hot_modified_text(p)) return decline(pc, p, seg, kHotModText);
    if (tier_hold_active()) {
        tier_violation_check(p);
        tier_note_dispatch_block();
        return decline(pc, p, seg, kDeclined);
    }
    if (seg != 0x80000000u && seg != 0 && seg != 0xA0000000u) return decline(pc, p, seg, kOutside);
    if (g_psx_mod_function_entry_hooks && g_psx_mod_hooks->function_entry_has_hook(pc))
        return decline(pc, p, seg, kDeclined);
    MissSlot& miss = s.miss[(pc / 4) & (kMissSlots - 1)];
    if (lazy_load_window_contains(pc) && miss.pc == pc && miss.code_gen == g_dirty_ram_code_gen &&
        miss.write_gen == s_write_gen && miss.loader_gen == s_loader_gen)
        return decline(pc, p, seg, kCachedMiss);

    bool may_load = true, existed = false;
    for (;;) {
        // Exact candidates of the entry, in chain order.
        int selected = -1;
        bool any = false;
        for (int c = idx_find(p); c >= 0; c = g_cand[c].next) {
            if (g_cand[c].seg != seg) continue;
            // A blacklisted candidate still counts as one that exists.
            any = true;
            if (g_cand[c].state == kCandBlacklisted) continue;
            if (validate_candidate(c, nullptr)) {
                selected = c;
                break;
            }
        }
        if (selected >= 0) {
            if (g_cand[selected].device_touch) return decline(pc, p, seg, kDeviceTouch);
            if (cand_kernel_patch(selected)) return decline(pc, p, seg, kKernelPatch);
            if (cand_static_text(selected)) return decline(pc, p, seg, kStaticText);
            if (shadow_wanted(selected) && p >= 0x10000u && !g_overlay_shadow_active) {
                if (psx_get_in_exception()) {
                    ++s.interior_gated;
                    return decline(pc, p, seg, kShadowGated);
                }
                if (run_shadow_diff(cpu, selected, pc)) return 1;
            }
            if (!g_native_exec || native_block_hit(g_cand[selected].addr)) {
                ++s.would_run;
                return decline(pc, p, seg, kDeclined);
            }
            if (!tier_native_allowed(pc)) return decline(pc, p, seg, kDeclined);
            int reason = 0;
            if (run_candidate(cpu, selected, g_cand[selected].addr, p, seg, &reason)) return 1;
            return decline(pc, p, seg, reason);
        }
        if (any) existed = true;
        bool loaded = false;
        int g = -1;
        if (!any) {
            // Lazy: a library the index names for this target.
            if (lazy_load_window_contains(pc)) {
                if (g_psx_cps_mode) g = overlay_find_by_range(seg, p);
                if (may_load && (!g_psx_cps_mode || g < 0 || (lazy_names_pc(pc) && g_cand[g].device_touch)))
                    loaded = try_load_region(seg, p) != 0;
            }
            if (!loaded && g_psx_cps_mode) {
                if (g < 0) g = overlay_find_by_range(seg, p);
                const bool probing = s.probe_pc && s.probe_pc == p;
                if (probing) probe_record(g, p);
                if (g >= 0) {
                    bool fast = false;
                    const int valid = validate_candidate(g, &fast);
                    if (probing) {
                        s.probe_match = fast ? 1 : valid;
                        s.probe_reason = valid ? -1 : 1;
                    }
                    if (!valid) {
                        existed = true;
                    } else {
                        const OverlayCandidate& c = g_cand[g];
                        int reason = -1;
                        if (c.device_touch) reason = kDeviceTouch;
                        else if (cand_kernel_patch(g)) reason = kKernelPatch;
                        else if (cand_static_text(g)) reason = kStaticText;
                        if (probing && reason >= 0)
                            s.probe_reason = reason == kDeviceTouch ? 3 : reason == kKernelPatch ? 8 : 9;
                        if (reason >= 0) return decline(pc, p, seg, reason);
                        const bool own_shadow = g_overlay_shadow_active && overlay_shadow_native_candidate() == g;
                        if (!own_shadow) {
                            if (shadow_wanted(g) && p >= 0x10000u) {
                                ++s.interior_gated;
                                if (probing) s.probe_reason = 5;
                                return decline(pc, p, seg, kShadowGated);
                            }
                            if (!g_native_exec || native_block_hit(c.addr) || native_block_hit(p)) {
                                ++s.would_run;
                                if (probing) s.probe_reason = 4;
                                return decline(pc, p, seg, kDeclined);
                            }
                        }
                        if (probing) s.probe_reason = 2;
                        if (!tier_native_allowed(pc)) return decline(pc, p, seg, kDeclined);
                        cpu->pc = pc;
                        if (run_candidate(cpu, g, pc, p, seg, &reason)) return 1;
                        return decline(pc, p, seg, reason);
                    }
                }
            }
        }
        if (!loaded && may_load && g_cfg.initialised && lazy_load_window_contains(pc) && (any || g_psx_cps_mode))
            loaded = try_load_region(seg, p) != 0;
        if (!loaded) break;
        if (clean_text(p)) {
            ++s.modtext_load_count;
            if (p < kPhysLimit && s.modtext_loads[p >> 12] < 255 &&
                ++s.modtext_loads[p >> 12] == load_limit())
                ++s.pages_load_limit;
        }
        may_load = false;
    }
    if (lazy_load_window_contains(pc)) {
        miss = {pc, g_dirty_ram_code_gen, s_write_gen, s_loader_gen};
        return decline(pc, p, seg, existed ? kNoMatch : kMiss);
    }
    return decline(pc, p, seg, modtext_load_bound_miss(pc) ? kLoadBound : kOutside);
}

}  // extern "C"

namespace {

// A call's native run once the table is live and native runs are on.
__attribute__((noinline)) int call_native_live(CPUState* cpu, uint32_t pc) {
    const uint32_t seg = pc & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return 0;
    bool known = false;
    for (int c = idx_find(pc & 0x1FFFFFFFu); c >= 0 && !known; c = g_cand[c].next) known = g_cand[c].seg == seg;
    if (!known && !lazy_names_pc(pc)) return 0;
    const bool fingerprint = overlay_fp_enabled() != 0;
    uint32_t snapshot[OVERLAY_FP_REGS];
    if (fingerprint) overlay_regs_snap(snapshot, cpu);
    const bool defer = overlay_unit_defer_enabled() != 0;
    if (defer) ++g_call_unit_depth;
    const int r = overlay_loader_dispatch(cpu, pc);
    if (defer) --g_call_unit_depth;
    if (fingerprint && r) overlay_fp_log(pc, snapshot, cpu, 1);
    return r ? 1 : 0;
}

inline bool native_on() { return g_cfg.initialised && g_native_exec; }

}  // namespace

extern "C" {

// Inlined into the interpreter's call (under LTO): with no overlay table or
// native runs off, a call tests two words and makes no host call.
__attribute__((always_inline)) int overlay_loader_call_native_on(void) { return native_on(); }

__attribute__((always_inline)) int overlay_loader_call_native(CPUState* cpu, uint32_t pc) {
    if (!native_on()) return 0;
    return call_native_live(cpu, pc);
}

}  // extern "C"

bool overlay_loader_native_top_contains(uint32_t pc) {
    if (s.depth <= 0) return false;
    const OverlayCandidate& c = g_cand[s.stack[s.depth - 1]];
    if ((pc & 0xE0000000u) != c.seg) return false;
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int r = 0; r < c.nranges; ++r)
        if (p >= c.range_start[r] && p - c.range_start[r] < c.range_len[r]) return true;
    return false;
}

void overlay_loader_set_native_exec(int on) {
    if (tier_hold_active()) {
        if (on) tier_note_blocked_flag_change();
        return;
    }
    g_native_exec = on ? 1 : 0;
}
int overlay_loader_get_native_exec() { return g_native_exec; }

void overlay_loader_set_diff_mode(int on) { s.diff_on = on != 0; }

void overlay_loader_set_irq_suppress(int on, uint32_t rate) {
    OverlayCiPolicy policy = overlay_loader_ci_policy();
    policy.suppress = on != 0;
    policy.rate = rate;
    overlay_loader_set_ci_policy(policy);
}
void overlay_loader_get_irq_suppress(int* on, uint32_t* rate, uint64_t* suppressed) {
    const OverlayCiPolicy policy = overlay_loader_ci_policy();
    if (on) *on = policy.suppress ? 1 : 0;
    if (rate) *rate = policy.rate;
    if (suppressed) *suppressed = overlay_loader_get_ci_skip_diag().suppressed;
}

void overlay_loader_native_nesting(int* depth, uint32_t* in_progress) {
    if (depth) *depth = s.depth;
    if (in_progress) *in_progress = s.in_progress;
}
void overlay_loader_set_native_nesting(int depth, uint32_t in_progress) {
    if (depth >= 0 && depth <= kNativeStackCap) s.depth = depth;
    s.in_progress = in_progress;
}

int overlay_loader_call_unit_depth() { return g_call_unit_depth; }

void overlay_loader_cps_probe_set(uint32_t pc) {
    s.probe_pc = pc & 0x1FFFFFFFu;
    s.probe_hits = 0;
    s.probe_entry = 0;
    s.probe_containing = 0;
    s.probe_cand = -2;
    s.probe_nranges = s.probe_match = s.probe_reason = -1;
}
void overlay_loader_cps_probe_get(uint32_t* pc, uint64_t* hits, uint32_t* entry, int* candidate, int* nranges,
                                  int* match, int* reason, int* containing) {
    if (pc) *pc = s.probe_pc;
    if (hits) *hits = s.probe_hits;
    if (entry) *entry = s.probe_entry;
    if (candidate) *candidate = s.probe_cand;
    if (nranges) *nranges = s.probe_nranges;
    if (match) *match = s.probe_match;
    if (reason) *reason = s.probe_reason;
    if (containing) *containing = s.probe_containing;
}

// --- counters for the diagnostics ---------------------------------------------

void overlay_loader_get_miss_reasons(uint64_t* above_kernel, uint64_t* kernel) {
    if (above_kernel) std::memcpy(above_kernel, s.miss_above, sizeof s.miss_above);
    if (kernel) std::memcpy(kernel, s.miss_kernel, sizeof s.miss_kernel);
}

namespace ovl {
DispatchCounters dispatch_counters() {
    DispatchCounters c{};
    c.native_dispatches = s.native_dispatches;
    c.kernel_native = s.kernel_native;
    c.native_entries = s.native_entries;
    c.would_run = s.would_run;
    c.seg_native = s.seg_native;
    c.seg_alias_interp = s.seg_alias_interp;
    c.fastpath = s.fastpath;
    c.revalidations = s.revalidations;
    c.failed_revalidations = s.failed_revalidations;
    c.reloads = s.reloads;
    c.takeouts = s.takeouts;
    c.invalidations = s.invalidations;
    c.blacklistings = s.blacklistings;
    c.self_mod_pc = s.self_mod_pc;
    c.self_mod_addr = s.self_mod_addr;
    c.self_mod_len = s.self_mod_len;
    c.interior_gated = s.interior_gated;
    c.modtext_loads = s.modtext_load_count;
    c.takeout_events = s.takeout_events;
    c.pages_takeout_limit = s.pages_takeout_limit;
    c.pages_load_limit = s.pages_load_limit;
    c.load_limit = uint32_t(load_limit());
    c.hot_on = s.hot_on;
    c.ring_count = s.ring_count;
    return c;
}

int ring_slot(uint64_t back, uint32_t* addr, uint32_t* crc, uint32_t* frame, uint64_t* seq,
                             int* returned) {
    if (back >= s.ring_count || back >= uint64_t(kRingSlots)) return 0;
    const OverlayNativeRingSlot& r = s.ring[(s.ring_count - 1 - back) & (kRingSlots - 1)];
    if (r.seq == 0) return 0;
    *addr = r.addr;
    *crc = r.crc;
    *frame = r.frame;
    *seq = r.seq;
    *returned = r.returned;
    return 1;
}
}  // namespace ovl

void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* count) {
    uint32_t best_entry = 0;
    uint64_t best = 0;
    if (s.hot_on) {
        for (HotSlot& h : s.hot) {
            if (h.count > best) {
                best = h.count;
                best_entry = h.entry;
            }
        }
        for (HotSlot& h : s.hot) h.count = 0;
    }
    if (entry) *entry = best_entry;
    if (count) *count = best;
}

