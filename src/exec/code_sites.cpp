// The draw-distance clamp and mod-immediate site tables with their lookups,
// and the selector state of mod immediates. Emulation thread only.
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "exec/abi/psx_code_sites.h"
#include "exec/interpreter.h"
#include "exec/mod_hooks.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

PSXDrawDistanceClampSite s_clamp[PSX_DRAW_DISTANCE_CLAMP_CAP];
int s_clamp_count = 0;
int s_clamp_switch = 0;

PSXModImmediateSite s_imm[PSX_MOD_IMMEDIATE_CAP];
int s_imm_count = 0;
uint8_t s_selector[PSX_MOD_IMMEDIATE_GROUPS];
int s_activation = 0, s_online = 0, s_invalid = 0;

// One bit per word address modulo 64 Ki words: the per-instruction patch
// tests it before searching, so instructions far from every site pay one load.
constexpr uint32_t kFilterBits = 1u << 16;
uint64_t s_imm_filter[kFilterBits / 64];

inline uint32_t filter_key(uint32_t phys) { return (phys >> 2) & (kFilterBits - 1); }

void clamp_live_update() { g_psx_draw_distance_clamp_live = s_clamp_switch && s_clamp_count > 0 ? 1 : 0; }

// The interpreter's loops read the flag as last settled: settle it too.
void imm_live_update() {
    int any = 0;
    for (uint8_t s : s_selector) any |= s;
    g_psx_mod_immediate_live = s_imm_count > 0 && any ? 1 : 0;
    interp_refresh_extras();
}

// Cuts a configured count to the cap with the configuration's message.
int kept_count(int count, int cap, const char* table) {
    if (count <= cap) return count;
    base_logf("kestrix: [[%s]] lists %d sites; keeping the first %d\n", table, count, cap);
    return cap;
}

}  // namespace

extern "C" {
int g_psx_draw_distance_clamp_live = 0;
int g_psx_mod_immediate_live = 0;

int psx_draw_distance_set_clamp_sites(const PSXDrawDistanceClampSite* sites, int count) {
    s_clamp_count = 0;
    if (sites && count > 0) {
        const int n = kept_count(count, PSX_DRAW_DISTANCE_CLAMP_CAP, "draw_distance.clamp");
        for (int i = 0; i < n; ++i) {
            s_clamp[i] = sites[i];
            s_clamp[i].address &= kPhysMask;
        }
        std::stable_sort(s_clamp, s_clamp + n, [](const PSXDrawDistanceClampSite& a, const PSXDrawDistanceClampSite& b) {
            return a.address < b.address;
        });
        s_clamp_count = n;
    }
    clamp_live_update();
    return s_clamp_count;
}

int psx_draw_distance_clamp_site_count(void) { return s_clamp_count; }

const PSXDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t pc, uint32_t instruction) {
    const uint32_t a = pc & kPhysMask;
    const PSXDrawDistanceClampSite* end = s_clamp + s_clamp_count;
    const PSXDrawDistanceClampSite* it = std::lower_bound(
        static_cast<const PSXDrawDistanceClampSite*>(s_clamp), end, a, [](const PSXDrawDistanceClampSite& s, uint32_t v) { return s.address < v; });
    return it != end && it->address == a && it->expected == instruction ? it : nullptr;
}

int psx_mod_set_draw_distance_clamp(int on) {
    s_clamp_switch = on != 0;
    clamp_live_update();
    return s_clamp_count > 0;
}

int psx_mod_draw_distance_clamp_enabled(void) { return s_clamp_switch; }

int psx_mod_immediate_set_sites(const PSXModImmediateSite* sites, int count) {
    s_imm_count = 0;
    std::memset(s_imm_filter, 0, sizeof s_imm_filter);
    if (sites && count > 0) {
        const int n = kept_count(count, PSX_MOD_IMMEDIATE_CAP, "mod_immediate.sites");
        for (int i = 0; i < n; ++i) {
            const PSXModImmediateSite& s = sites[i];
            if (s.group >= PSX_MOD_IMMEDIATE_GROUPS || s.count < 1 || s.count > 15) continue;
            PSXModImmediateSite& d = s_imm[s_imm_count++];
            d = s;
            d.address &= kPhysMask;
            const uint32_t k = filter_key(d.address);
            s_imm_filter[k / 64] |= uint64_t(1) << (k % 64);
        }
        std::stable_sort(s_imm, s_imm + s_imm_count, [](const PSXModImmediateSite& a, const PSXModImmediateSite& b) {
            return a.address != b.address ? a.address < b.address : a.expected < b.expected;
        });
    }
    imm_live_update();
    return s_imm_count;
}

int psx_mod_immediate_site_count(void) { return s_imm_count; }

uint32_t psx_mod_immediate_patch(uint32_t pc, uint32_t word) {
    const uint32_t a = pc & kPhysMask;
    const uint32_t k = filter_key(a);
    if (!((s_imm_filter[k / 64] >> (k % 64)) & 1u)) return word;
    const PSXModImmediateSite* end = s_imm + s_imm_count;
    const PSXModImmediateSite* it =
        std::lower_bound(static_cast<const PSXModImmediateSite*>(s_imm), end, a, [](const PSXModImmediateSite& s, uint32_t v) { return s.address < v; });
    for (; it != end && it->address == a; ++it) {
        if (it->expected != word) continue;
        const uint32_t sel = s_selector[it->group];
        if (sel == 0 || sel > it->count) return word;
        return (word & 0xFFFF0000u) | it->values[sel - 1];
    }
    return word;
}

int psx_mod_set_immediate_selector(uint32_t group, uint32_t selector) {
    if (group >= PSX_MOD_IMMEDIATE_GROUPS || selector > 15 || !s_activation) return 0;
    if (selector != 0 && s_online) {
        s_invalid = 1;
        return 0;
    }
    s_selector[group] = uint8_t(selector);
    imm_live_update();
    return s_imm_count > 0;
}

uint32_t psx_mod_immediate_select(uint32_t group) {
    return group < PSX_MOD_IMMEDIATE_GROUPS ? s_selector[group] : 0;
}

uint32_t psx_mod_immediate_selector(uint32_t group) { return psx_mod_immediate_select(group); }

void psx_mod_immediate_reset(void) {
    psx_mod_immediate_begin_session(0);
}

void psx_mod_immediate_begin_session(int online) {
    s_invalid = 0;
    s_activation = 0;
    s_online = online != 0;
    std::memset(s_selector, 0, sizeof s_selector);
    imm_live_update();
}

void psx_mod_immediate_begin_activation(void) { s_activation = 1; }
void psx_mod_immediate_end_activation(void) { s_activation = 0; }
int psx_mod_immediate_session_valid(void) { return s_invalid ? 0 : 1; }
}
