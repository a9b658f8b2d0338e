// Widescreen substitutions of interpreted code at configured sites: the
// interpreter asks these after computing the console result, only while the
// widescreen policy has sites. The first rule that applies wins.
#include "exec/interp_ws.h"

#include <cstring>

#include "core/memory.h"
#include "exec/interpreter.h"
#include "exec/ws_sites.h"

namespace {

inline int32_t simm(uint32_t w) { return (int16_t)(w & 0xFFFF); }

// BLTZ classification per code generation: key PC, generation, word.
struct BltzCacheEntry {
    uint32_t pc, gen, word, result;
};
constexpr uint32_t kCacheSize = 8192;
BltzCacheEntry s_bltz_cache[kCacheSize];

// Copies the code words from 512 bytes before pc (not below 0) to 512 bytes
// after it (not beyond RAM); returns the count and pc's index.
uint32_t code_window(uint32_t pc, uint32_t* index_out) {
    const uint32_t p = (pc & 0x1FFFFFFFu & g_psx_ram_mask) & ~3u;
    const uint32_t lo = p >= 512 ? p - 512 : 0;
    uint64_t hi = uint64_t(p) + 512 + 4;
    if (hi > g_psx_ram_size) hi = g_psx_ram_size;
    uint32_t n = 0;
    for (uint64_t a = lo; a < hi && n < kInterpWsWindowWords; a += 4)
        std::memcpy(&g_interp_ws_window[n++], g_psx_ram + a, 4);
    *index_out = (p - lo) / 4;
    return n;
}

bool bltz_is_cull(uint32_t pc, uint32_t word) {
    BltzCacheEntry& e = s_bltz_cache[(pc / 4) % kCacheSize];
    if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.result != 0;
    uint32_t index = 0;
    const uint32_t n = code_window(pc, &index);
    const bool cull = n && index < n && psx_ws_func_has_screen_cull(g_interp_ws_window, n) &&
                      psx_ws_cull_bltz_at(g_interp_ws_window, n, index);
    e = {pc, g_dirty_ram_code_gen, word, cull ? 1u : 0u};
    return cull;
}

}  // namespace

uint32_t g_interp_ws_window[kInterpWsWindowWords];
uint32_t g_ws_backdrop_lo = 0;
uint32_t g_ws_backdrop_hi = 0;

int ws_branch_keep(uint32_t pc, int taken) {
    return taken && psx_ws_is_cull_branch_keep_site(pc) && psx_ws_x_margin() > 0 ? 0 : taken;
}

int dirty_ram_bltz_taken(uint32_t pc, uint32_t word, uint32_t rs_value) {
    if (psx_ws_is_cull_bltz_site(pc)) return psx_ws_cull_bltz(rs_value);
    if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_bltz_hi(rs_value);
    if (psx_ws_auto_cull_on() && bltz_is_cull(pc, word)) return psx_ws_cull_bltz(rs_value);
    return int32_t(rs_value) < 0;
}

int interp_ws_branch(CPUState* cpu, uint32_t pc, uint32_t word, int taken) {
    const uint32_t op = word >> 26, rt = (word >> 16) & 31;
    const uint32_t v = cpu->gpr[(word >> 21) & 31];
    if (op == 1) {
        if (rt == 0) taken = dirty_ram_bltz_taken(pc, word, v);
        else if (rt == 1 && psx_ws_is_cull_bgez_site(pc)) taken = psx_ws_cull_bgez(v);
    }
    // BEQ applies the keep rule whether or not equal (it is taken on
    // "equal", and keeping means not taken).
    taken = ws_branch_keep(pc, taken);
    if (op == 5 || op == 1) taken = psx_ws_masked_reject_site(pc, word, v, taken);
    if (op == 6 || op == 7 || op == 1) taken = psx_ws_nclip_branch(pc, word, v, taken);
    return taken;
}

uint32_t interp_ws_alu(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t plain) {
    const uint32_t op = word >> 26;
    const uint32_t rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    const uint32_t a = cpu->gpr[rs], b = cpu->gpr[rt];
    const uint32_t imm = uint32_t(simm(word));
    uint32_t out = 0;
    switch (op) {
    case 0:
        switch (word & 63) {
        case 34: case 35:
            if (rs == 0 && psx_ws_is_cull_negsub_site(pc)) return uint32_t(-psx_ws_x_margin()) - b;
            return plain;
        case 36:
            if (psx_ws_sxy_cull_sites_exist()) {
                const uint32_t vreg = psx_ws_sxy_cull_vertex_reg(pc, word, sxy_fold_word) & 31;
                if (vreg) {
                    const uint32_t other = rs == vreg ? b : a;
                    return psx_ws_cull_sxy_and(other, cpu->gpr[vreg]);
                }
            }
            return plain;
        case 42:
            if (psx_ws_cull_scale_site(pc, word, a, b, &out) || psx_ws_aspect_cone_site(cpu, pc, word, plain, &out) ||
                psx_ws_cull_keep_site(pc, word, plain, &out))
                return out;
            return plain;
        case 43:
            if (psx_ws_cull_packed_x_site(pc, word, a, b, &out) || psx_ws_cull_scale_site(pc, word, a, b, &out) ||
                psx_ws_cull_keep_site(pc, word, plain, &out))
                return out;
            if (psx_ws_is_cull_screen_x_site(pc)) return uint32_t(psx_ws_cull_sltu_band(a, b));
            return plain;
        default: return plain;
        }
    case 8: case 9:
        if (psx_ws_angle_site(pc, word, &out)) return out;
        if (op == 9 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word)) return psx_ws_screen_x_bound(imm);
        if (psx_ws_is_cull_bias_lower_site(pc)) return a + imm - uint32_t(psx_ws_activation_margin());
        if (psx_ws_is_cull_bias_site(pc)) return a + imm + uint32_t(psx_ws_activation_margin());
        return plain;
    case 10: case 11: {
        if (op == 10 && psx_ws_aspect_cone_site(cpu, pc, word, plain, &out)) return out;
        if (psx_ws_cull_keep_site(pc, word, plain, &out)) return out;
        if (psx_ws_is_cull_depth_site(pc)) {
            const uint32_t bound = psx_ws_depth_bound(imm);
            return op == 10 ? uint32_t(int32_t(a) < int32_t(bound)) : uint32_t(a < bound);
        }
        if (op == 11) {
            if (psx_ws_is_cull_vxrange_site(pc)) return uint32_t(psx_ws_cull_vxrange(a, word & 0xFFFF));
            if (psx_ws_is_cull_range_site(pc))
                return uint32_t(a < imm + 2u * uint32_t(psx_ws_activation_margin()));
        } else {
            if ((word & 0xFFFF) == 0 && psx_ws_is_cull_screen_x_site(pc)) return uint32_t(psx_ws_cull_bltz_hi(a));
            if (psx_ws_is_cull_slti_lower_site(pc)) return uint32_t(psx_ws_cull_slti_lower(a, word & 0xFFFF));
        }
        const bool screen = op == 11 && psx_ws_is_cull_screen_x_site(pc);
        const bool listed = op == 10 && psx_ws_is_cull_slti_site(pc);
        if (screen || listed || (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm) && ws_cull_site(pc)))
            return op == 10 ? uint32_t(psx_ws_cull_slti(a, imm)) : uint32_t(psx_ws_cull_sltiu(a, imm));
        return plain;
    }
    case 13:
        if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word)) return psx_ws_screen_x_bound(word & 0xFFFF);
        return plain;
    case 15:
        if (psx_ws_is_signed_x_bound_site(pc, word)) return psx_ws_player_x_bound(word << 16);
        if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_lui_hi(word & 0xFFFF);
        return plain;
    default: return plain;
    }
}

uint32_t interp_ws_load(uint32_t pc, uint32_t word, uint32_t value) {
    if ((word >> 26) == 35) {
        if (psx_ws_is_local_viewport_width_site(pc)) return psx_ws_local_viewport_width(value);
        if (psx_ws_is_cull_plane_nx_site(pc)) return psx_ws_plane_nx(value);
        if (psx_ws_is_cull_xclip_load_site(pc)) return psx_ws_xclip_bound(value);
    }
    return ws_clip_edge_load(pc, value);
}

uint32_t interp_ws_store_half(uint32_t pc, uint32_t value) {
    return psx_ws_is_backdrop_site(pc) ? psx_ws_backdrop_x(value) : value;
}

// --- backdrop sites ----------------------------------------------------------

namespace {

struct BackdropCacheEntry {
    uint32_t pc, gen, word, kind, magnitude;
};
BackdropCacheEntry s_bd_cache[kCacheSize];

struct BackdropSite {
    uint32_t index, kind, magnitude;
};

inline uint32_t f_op(uint32_t w) { return w >> 26; }
inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t f_fn(uint32_t w) { return w & 63; }

// An addition of register d to a screen-x value: ADDIU x, d, imm, or ADDU
// with d as one operand (the immediate is the offset of the LW that loaded
// the other operand in the instructions before, else 0). LW itself only
// supplies offsets.
bool adds_result(const uint32_t* w, uint32_t i, uint32_t from, uint32_t d, int32_t* imm) {
    const uint32_t x = w[i];
    if (f_op(x) == 9 && f_rs(x) == d) {
        *imm = simm(x);
        return true;
    }
    if (f_op(x) == 0 && f_fn(x) == 0x21 && (f_rs(x) == d || f_rt(x) == d)) {
        const uint32_t other = f_rs(x) == d ? f_rt(x) : f_rs(x);
        *imm = 0;
        for (uint32_t k = i; k > from; --k) {
            const uint32_t y = w[k - 1];
            if (f_op(y) == 35 && f_rt(y) == other) {
                *imm = simm(y);
                break;
            }
        }
        return true;
    }
    return false;
}

// The multiplier of the backdrop pattern is loaded within this many
// instructions of the MULT; the analyses look this deep.
constexpr uint32_t kBdConstantReach = 48;
constexpr uint32_t kBdConstantDepth = 4;
constexpr uint32_t kBdCameraDepth = 8;
constexpr uint32_t kBdMultiplier = 0x66666667u;

bool is_bd_multiplier(uint32_t e, uint32_t low, uint32_t reg) {
    uint32_t v = 0;
    return psx_ws_bd_constant(e, low, reg, kBdConstantDepth, &v) && v == kBdMultiplier;
}

// Finds MULT by 0x66666667 of a camera value, MFHI, SRA by 5, and the two
// additions of the result; at most 32 sites.
uint32_t scan_backdrop_sites(const uint32_t* w, uint32_t n, BackdropSite* out) {
    uint32_t found = 0;
    for (uint32_t e = 0; e < n && found < 32; ++e) {
        const uint32_t x = w[e];
        if (f_op(x) != 0 || f_fn(x) != 0x18 || f_rs(x) == f_rt(x)) continue;
        const uint32_t a = f_rs(x), b = f_rt(x);
        const uint32_t low = e > kBdConstantReach ? e - kBdConstantReach - 1 : 0;
        const bool ok = (is_bd_multiplier(e, low, a) && psx_ws_bd_camera(e, low, b, kBdCameraDepth)) ||
                        (is_bd_multiplier(e, low, b) && psx_ws_bd_camera(e, low, a, kBdCameraDepth));
        if (!ok) continue;
        uint32_t d = 0, sra_at = 0;
        for (uint32_t i = e + 1; i < n && i <= e + 17 && !d; ++i) {
            const uint32_t y = w[i];
            if (f_op(y) == 0 && f_fn(y) == 0x10 && f_rd(y)) {
                const uint32_t h = f_rd(y);
                for (uint32_t j = i + 1; j < n && j <= e + 17; ++j) {
                    const uint32_t z = w[j];
                    if (f_op(z) == 0 && f_fn(z) == 3 && f_rt(z) == h && ((z >> 6) & 31) == 5 && f_rd(z)) {
                        d = f_rd(z);
                        sra_at = j;
                        break;
                    }
                }
            }
        }
        if (!d) continue;
        uint32_t first = 0, count = 0;
        int32_t imm_first = 0;
        for (uint32_t i = sra_at + 1; i < n && i <= sra_at + 10; ++i) {
            int32_t imm;
            if (!adds_result(w, i, sra_at + 1, d, &imm)) continue;
            if (count == 0) {
                first = i;
                imm_first = imm;
                count = 1;
                continue;
            }
            const int64_t diff = int64_t(imm_first) - imm;
            const uint32_t mag = uint32_t(diff < 0 ? -diff : diff);
            if (found < 32) out[found++] = {first, diff < 0 ? 1u : 2u, mag};
            if (found < 32) out[found++] = {i, diff < 0 ? 2u : 1u, mag};
            break;
        }
    }
    return found;
}

}  // namespace

int interp_ws_backdrop(CPUState* cpu, uint32_t pc, uint32_t word) {
    if (!psx_ws_backdrop_preload()) return 0;
    BackdropCacheEntry& c = s_bd_cache[(pc / 4) % kCacheSize];
    if (!(c.pc == pc && c.gen == g_dirty_ram_code_gen && c.word == word)) {
        uint32_t index = 0;
        const uint32_t n = code_window(pc, &index);
        BackdropSite sites[32];
        const uint32_t found = scan_backdrop_sites(g_interp_ws_window, n, sites);
        c = {pc, g_dirty_ram_code_gen, word, 0, 0};
        for (uint32_t i = 0; i < found; ++i) {
            if (sites[i].index == index) {
                c.kind = sites[i].kind;
                c.magnitude = sites[i].magnitude;
                break;
            }
        }
    }
    if (!c.kind) return 0;
    const uint32_t op = word >> 26, rs = (word >> 21) & 31, rt = (word >> 16) & 31;
    uint32_t* r = cpu->gpr;
    g_ws_bd_from_interp = 1;
    const bool imm_form = op == 8 || op == 9;
    const uint32_t operand = imm_form ? r[rs] + uint32_t(simm(word)) : (rt ? r[rt] : r[rs]);
    const uint32_t value = psx_ws_backdrop_value(operand, c.kind == 2, c.magnitude);
    r[imm_form ? rt : ((word >> 11) & 31)] = value;
    r[0] = 0;
    const int32_t nn = int16_t(r[23] & 0xFFFF);
    const int32_t h = int32_t(cpu->read_word(0x1F800174u)) >> 16;
    const uint32_t b = cpu->read_byte(r[16] + 3);
    psx_ws_backdrop_ring_note(pc, c.kind, c.magnitude, operand, value, nn, h, b, r[20], r[16]);
    if (nn >= 1 && nn <= 256) {
        const uint32_t wv = cpu->read_word(r[20] + 4u * uint32_t(nn));
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + wv + 1024u;
    }
    return 1;
}
