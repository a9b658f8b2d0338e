// Overlay tier hold: while a replay or a netplay session holds the tier, no
// library loads and native overlay execution stays off, so every run of the
// same input executes the same code; the witness records whether a hold
// interval was kept. Also the load freeze and the load admission test.
// Emulation thread only.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/frame_counter.h"
#include "core/netplay_hooks.h"
#include "core/overlay_report.h"
#include "exec/abi/cpu_state.h"
#include "exec/overlay_internal.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"
#include "base/env_switches.h"

namespace ovl {
namespace {

struct Hold {
    uint32_t holders[2];
    int saved_native;
    int load_frozen;
    OverlayTierWitness w;
};
Hold h;

void sat_inc(uint64_t& v) {
    if (v == UINT64_MAX) h.w.overflow = 1;
    else ++v;
}

void mark(uint64_t* frame, uint64_t* cycle, uint64_t* entries, uint32_t* cands, uint32_t* dlls) {
    *frame = s_frame_count;
    *cycle = psx_get_cycle_count();
    *entries = native_entries();
    *cands = uint32_t(g_cand_count);
    *dlls = uint32_t(g_dll_count);
}

// A witness id of at most 96 characters of [A-Za-z0-9-.:_], else empty.
const char* witness_id() {
    const char* v = base_env("PSX_TIER_WITNESS_ID");
    if (!v || std::strlen(v) > 96) return "";
    for (const char* p = v; *p; ++p)
        if (!std::isalnum(static_cast<unsigned char>(*p)) && !std::strchr("-.:_", *p)) return "";
    return v;
}

}  // namespace

int tier_hold_active() { return h.holders[0] != 0 || h.holders[1] != 0; }

void tier_violation_check(uint32_t pc) {
    uint32_t flags = 0;
    if (g_native_exec) flags |= 1;
    if (uint32_t(g_cand_count) != h.w.begin_candidates) flags |= 2;
    if (uint32_t(g_dll_count) != h.w.begin_dlls) flags |= 4;
    if (native_entries() != h.w.begin_native_entries) flags |= 8;
    if (flags && !h.w.violations) {
        h.w.first_violation_frame = s_frame_count;
        h.w.first_violation_cycle = psx_get_cycle_count();
        h.w.first_violation_pc = pc;
    }
    h.w.violations |= flags;
}

void tier_note_dispatch_block() {
    sat_inc(h.w.dispatch_checks);
    sat_inc(h.w.blocked_dispatches);
}

void tier_note_blocked_flag_change() { sat_inc(h.w.blocked_flag_changes); }

int tier_native_allowed(uint32_t pc) {
    if (!tier_hold_active()) return 1;
    tier_violation_check(pc);
    tier_note_dispatch_block();
    return 0;
}

void tier_reset() { std::memset(&h, 0, sizeof h); }

}  // namespace ovl

using namespace ovl;

int overlay_loads_allowed() {
    if (tier_hold_active()) {
        tier_violation_check(0);
        sat_inc(h.w.admission_checks);
        sat_inc(h.w.blocked_admissions);
        return 0;
    }
    if (h.load_frozen) return 0;
    return g_psx_netplay_hooks->is_resimulating() ? 0 : 1;
}

int overlay_loader_tier_hold(int index) {
    if (index < 0 || index >= 2) return 0;
    if (h.holders[index] == 0xFFFFFFFFu) {
        h.w.overflow = 1;
        return 0;
    }
    if (!tier_hold_active()) {
        h.saved_native = g_native_exec;
        mark(&h.w.begin_frame, &h.w.begin_cycle, &h.w.begin_native_entries, &h.w.begin_candidates, &h.w.begin_dlls);
        sat_inc(h.w.intervals);
        g_native_exec = 0;
    }
    ++h.holders[index];
    tier_violation_check(0);
    return 1;
}

void overlay_loader_tier_release(int index) {
    if (index < 0 || index >= 2 || h.holders[index] == 0) return;
    tier_violation_check(0);
    --h.holders[index];
    if (!tier_hold_active()) {
        mark(&h.w.end_frame, &h.w.end_cycle, &h.w.end_native_entries, &h.w.end_candidates, &h.w.end_dlls);
        g_native_exec = h.saved_native;
    }
}

void overlay_loader_tier_witness(OverlayTierWitness* out) {
    if (!out) return;
    if (tier_hold_active()) {
        tier_violation_check(0);
        mark(&h.w.end_frame, &h.w.end_cycle, &h.w.end_native_entries, &h.w.end_candidates, &h.w.end_dlls);
    }
    if (native_entries_overflow()) h.w.overflow = 1;
    *out = h.w;
    out->holders_replay = h.holders[0];
    out->holders_netplay = h.holders[1];
    out->native_exec = uint32_t(g_native_exec);
    out->load_frozen = uint32_t(overlay_loader_load_frozen());
    out->candidates = uint32_t(g_cand_count);
    out->dlls = uint32_t(g_dll_count);
    out->native_entries = native_entries();
}

int overlay_loader_tier_witness_json(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    OverlayTierWitness w;
    overlay_loader_tier_witness(&w);
    using ull = unsigned long long;
    const int n = std::snprintf(
        buffer, size_t(size),
        "{\"schema\":\"overlay-tier-witness-v1\",\"source\":\"\",\"tree\":\"\",\"measurement\":\"%s\","
        "\"holders\":{\"replay\":%u,\"netplay\":%u},\"native_exec\":%u,\"load_frozen\":%u,\"candidates\":%u,"
        "\"dlls\":%u,\"native_entries\":%llu,\"intervals\":%llu,\"admission_checks\":%llu,"
        "\"blocked_admissions\":%llu,\"dispatch_checks\":%llu,\"blocked_dispatches\":%llu,"
        "\"blocked_flag_changes\":%llu,\"begin\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,"
        "\"native_entries\":%llu},\"end\":{\"frame\":%llu,\"cycle\":%llu,\"candidates\":%u,\"dlls\":%u,"
        "\"native_entries\":%llu},\"violations\":%u,\"first_violation\":{\"frame\":%llu,\"cycle\":%llu,\"pc\":%u},"
        "\"overflow\":%u}",
        witness_id(), w.holders_replay, w.holders_netplay, w.native_exec, w.load_frozen, w.candidates, w.dlls,
        ull(w.native_entries), ull(w.intervals), ull(w.admission_checks), ull(w.blocked_admissions),
        ull(w.dispatch_checks), ull(w.blocked_dispatches), ull(w.blocked_flag_changes), ull(w.begin_frame),
        ull(w.begin_cycle), w.begin_candidates, w.begin_dlls, ull(w.begin_native_entries), ull(w.end_frame),
        ull(w.end_cycle), w.end_candidates, w.end_dlls, ull(w.end_native_entries), w.violations,
        ull(w.first_violation_frame), ull(w.first_violation_cycle), w.first_violation_pc, w.overflow);
    if (n < 0 || n >= size) {
        buffer[0] = 0;
        return 0;
    }
    return n;
}

void overlay_loader_set_load_freeze(int on) {
    if (tier_hold_active() && !on) tier_note_blocked_flag_change();
    h.load_frozen = on ? 1 : 0;
}

int overlay_loader_load_frozen(void) { return tier_hold_active() || h.load_frozen ? 1 : 0; }
