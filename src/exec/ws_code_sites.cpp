// Widescreen analyses of guest code that the interpreter runs: whether the
// function around a pc holds a screen cull (cached per pc), the clip-edge
// load, and the backward register analyses over the interpreter's code
// window that find the backdrop camera pattern. Emulation thread only.
#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "exec/interp_ws.h"
#include "exec/ws_sites.h"

namespace {

struct CullCacheEntry {
    uint32_t pc, gen, word, result;
};
constexpr uint32_t kCullCacheSize = 8192;
CullCacheEntry s_cull_cache[kCullCacheSize];
uint64_t s_cull_analyses = 0;

constexpr uint32_t kCullSpanBytes = 512;
constexpr uint32_t kCullWords = 256;
constexpr uint32_t kCameraHalf = 0x1F800176u;

inline uint32_t f_op(uint32_t w) { return w >> 26; }
inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t f_fn(uint32_t w) { return w & 63; }
inline int32_t simm(uint32_t w) { return int16_t(w & 0xFFFF); }

uint32_t ram_word(uint32_t p) {
    if (uint64_t(p) + 4 > g_psx_ram_size) return 0;
    uint32_t v;
    std::memcpy(&v, g_psx_ram + p, 4);
    return v;
}

bool is_conditional_branch(uint32_t w) {
    const uint32_t op = f_op(w);
    return op == 1 || (op >= 4 && op <= 7);
}

// The register instruction w writes, 32 for none.
uint32_t written_reg(uint32_t w) {
    const uint32_t op = f_op(w);
    if (op == 0) {
        const uint32_t fn = f_fn(w);
        if (fn == 0x10 || fn == 0x12 || fn < 8 || fn == 9 || (fn >= 0x20 && fn <= 0x2B)) return f_rd(w);
        return 32;
    }
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return f_rt(w);
    if ((op == 16 || op == 18) && (f_rs(w) == 0 || f_rs(w) == 2)) return f_rt(w);
    if (op == 3) return 31;
    return 32;
}

bool is_call(uint32_t w) { return f_op(w) == 3 || (f_op(w) == 0 && f_fn(w) == 9); }

enum class Walk { Found, Failed, Rejoined };

// The backward walk both analyses share: from index - 1 down to low + 1, the
// instruction that last wrote reg before index. Across a J the value can come
// only from the one branch into the instruction after the J's delay slot;
// then *rejoin holds where the walk continues (that branch's delay slot + 1).
Walk find_definition(const uint32_t* w, uint32_t index, uint32_t low, uint32_t reg, uint32_t* at,
                     uint32_t* rejoin) {
    for (uint32_t i = index - 1; i > low && i < index; --i) {
        if (i - 1 > low && f_op(w[i - 1]) == 2) {
            uint32_t found = 0, count = 0;
            for (uint32_t b = i - 2; b > low && b < i; --b) {
                if (is_conditional_branch(w[b]) && int64_t(b) + 1 + simm(w[b]) == int64_t(i) + 1) {
                    found = b;
                    ++count;
                }
            }
            if (count != 1) return Walk::Failed;
            *rejoin = found + 2;
            return Walk::Rejoined;
        }
        if (is_call(w[i]) && !(reg >= 16 && reg <= 23)) return Walk::Failed;
        if (written_reg(w[i]) == reg) {
            *at = i;
            return Walk::Found;
        }
    }
    return Walk::Failed;
}

}  // namespace

extern "C" {

int ws_cull_site(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    CullCacheEntry& e = s_cull_cache[(pc >> 2) & (kCullCacheSize - 1)];
    const uint32_t word = ram_word(p);
    if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return int(e.result);
    uint32_t words[kCullWords];
    uint32_t n = 0;
    const uint64_t end = std::min<uint64_t>(uint64_t(p) + kCullSpanBytes, g_psx_ram_size);
    for (uint64_t a = p >= kCullSpanBytes ? p - kCullSpanBytes : 0; a + 4 <= end && n < kCullWords; a += 4)
        std::memcpy(&words[n++], g_psx_ram + a, 4);
    ++s_cull_analyses;
    const int result = psx_ws_func_has_screen_cull(words, n) ? 1 : 0;
    e = {pc, g_dirty_ram_code_gen, word, uint32_t(result)};
    return result;
}

uint64_t ws_cull_site_analyses(void) { return s_cull_analyses; }

uint32_t ws_clip_edge_load(uint32_t pc, uint32_t value) {
    return psx_ws_is_cull_clip_edge_x_load_site(pc) ? psx_ws_clip_edge_x(value, psx_ws_clip_edge_width()) : value;
}

int psx_ws_bd_constant(uint32_t index, uint32_t low, uint32_t reg, uint32_t depth, uint32_t* out) {
    if (reg == 0) {
        if (out) *out = 0;
        return 1;
    }
    if (depth == 0) return 0;
    const uint32_t* w = g_interp_ws_window;
    uint32_t at = 0, rejoin = 0;
    switch (find_definition(w, index, low, reg, &at, &rejoin)) {
    case Walk::Failed: return 0;
    case Walk::Rejoined: return psx_ws_bd_constant(rejoin, low, reg, depth - 1, out);
    case Walk::Found: break;
    }
    const uint32_t x = w[at];
    uint32_t v = 0;
    switch (f_op(x)) {
    case 0x0F: v = (x & 0xFFFF) << 16; break;
    case 0x09:
        if (!psx_ws_bd_constant(at, low, f_rs(x), depth - 1, &v)) return 0;
        v += uint32_t(simm(x));
        break;
    case 0x0D:
        if (!psx_ws_bd_constant(at, low, f_rs(x), depth - 1, &v)) return 0;
        v |= x & 0xFFFF;
        break;
    case 0x00: {
        if (f_fn(x) != 0x21 && f_fn(x) != 0x25) return 0;
        if (f_rs(x) != 0 && f_rt(x) != 0) return 0;
        const uint32_t other = f_rs(x) ? f_rs(x) : f_rt(x);
        if (!psx_ws_bd_constant(at, low, other, depth - 1, &v)) return 0;
        break;
    }
    default: return 0;
    }
    if (out) *out = v;
    return 1;
}

int psx_ws_bd_camera(uint32_t index, uint32_t low, uint32_t reg, uint32_t depth) {
    if (reg == 0 || depth == 0) return 0;
    const uint32_t* w = g_interp_ws_window;
    uint32_t at = 0, rejoin = 0;
    switch (find_definition(w, index, low, reg, &at, &rejoin)) {
    case Walk::Failed: return 0;
    case Walk::Rejoined: return psx_ws_bd_camera(rejoin, low, reg, depth - 1);
    case Walk::Found: break;
    }
    const uint32_t x = w[at];
    const uint32_t op = f_op(x);
    if (op == 0x21 || op == 0x25) {
        uint32_t base = 0;
        return psx_ws_bd_constant(at, low, f_rs(x), 4, &base) && base + uint32_t(simm(x)) == kCameraHalf;
    }
    if (op >= 0x20 && op <= 0x27) return psx_ws_bd_camera(at, low, f_rs(x), depth - 1);
    if (op != 0) return 0;
    const uint32_t fn = f_fn(x);
    const bool sub = fn == 0x23;
    if (fn == 0x25 && f_rs(x) != 0 && f_rt(x) != 0) return 0;
    if (fn != 0x21 && !sub && fn != 0x25) return 0;
    if (psx_ws_bd_camera(at, low, f_rs(x), depth - 1)) return 1;
    return !sub && psx_ws_bd_camera(at, low, f_rt(x), depth - 1);
}

}  // extern "C"
