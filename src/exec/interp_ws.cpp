// Widescreen substitutions of interpreted code at configured sites: the
// interpreter asks these after computing the console result, only while the
// widescreen policy has sites. The first rule that applies wins.
#include "exec/interp_ws.h"

#include <cstring>

#include "core/memory.h"
#include "exec/interpreter.h"
#include "gpu/ws_sites.h"

namespace {

inline int32_t simm(uint32_t w) { return (int16_t)(w & 0xFFFF); }

// BLTZ classification per code generation: key PC, generation, word.
struct BltzCacheEntry {
    uint32_t pc, gen, word, result;
};
constexpr uint32_t kCacheSize = 8192;
BltzCacheEntry s_bltz_cache[kCacheSize];
uint32_t s_window[258];

// Copies the code words from 512 bytes before pc (not below 0) to 512 bytes
// after it (not beyond RAM); returns the count and pc's index.
uint32_t code_window(uint32_t pc, uint32_t* index_out) {
    const uint32_t p = (pc & 0x1FFFFFFFu & g_psx_ram_mask) & ~3u;
    const uint32_t lo = p >= 512 ? p - 512 : 0;
    uint64_t hi = uint64_t(p) + 512 + 4;
    if (hi > g_psx_ram_size) hi = g_psx_ram_size;
    uint32_t n = 0;
    for (uint64_t a = lo; a < hi && n < 258; a += 4) std::memcpy(&s_window[n++], g_psx_ram + a, 4);
    *index_out = (p - lo) / 4;
    return n;
}

bool bltz_is_cull(uint32_t pc, uint32_t word) {
    BltzCacheEntry& e = s_bltz_cache[(pc / 4) % kCacheSize];
    if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.result != 0;
    uint32_t index = 0;
    const uint32_t n = code_window(pc, &index);
    const bool cull = n && index < n && psx_ws_func_has_screen_cull(s_window, n) && psx_ws_cull_bltz_at(s_window, n, index);
    e = {pc, g_dirty_ram_code_gen, word, cull ? 1u : 0u};
    return cull;
}

}  // namespace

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
            if (psx_ws_cull_scale_site(pc, word, a, b, &out) || psx_ws_aspect_cone_site(pc, word, a, b, &out) ||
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
        if (op == 9 && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc)) return psx_ws_screen_x_bound(imm);
        if (psx_ws_is_cull_bias_lower_site(pc)) return a + imm - uint32_t(psx_ws_activation_margin());
        if (psx_ws_is_cull_bias_site(pc)) return a + imm + uint32_t(psx_ws_activation_margin());
        return plain;
    case 10: case 11: {
        if (op == 10 && psx_ws_aspect_cone_site(pc, word, a, imm, &out)) return out;
        if (psx_ws_cull_keep_site(pc, word, plain, &out)) return out;
        if (psx_ws_is_cull_depth_site(pc)) {
            const uint32_t bound = psx_ws_depth_bound(imm);
            return op == 10 ? uint32_t(int32_t(a) < int32_t(bound)) : uint32_t(a < bound);
        }
        if (op == 11) {
            if (psx_ws_is_cull_vxrange_site(pc)) return uint32_t(psx_ws_cull_vxrange(a, word & 0xFFFF));
            if (psx_ws_is_cull_range_site(pc))
                return uint32_t(int32_t(a) < int32_t(imm + 2u * uint32_t(psx_ws_activation_margin())));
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
        if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc)) return psx_ws_screen_x_bound(word & 0xFFFF);
        return plain;
    case 15:
        if (psx_ws_is_signed_x_bound_site(pc)) return psx_ws_player_x_bound(word << 16);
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
