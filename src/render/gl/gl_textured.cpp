// Textured triangles and rectangles into the textured batch, and how a
// textured batch is drawn: UV limits, the batch key and its break reasons,
// the blend and mask-stencil passes, the bloom-source passes and the GL cache
// of HD replacement textures. Runs on the thread owning the GL context.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "gpu/hd_textures.h"
#include "gpu/mod_gpu_hooks.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_title_config.h"
#include "render/sw/sw_raster.h"
#include "base/env_switches.h"

namespace kxgl {

HdGlCache s_hd_gl_cache;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Limits of an axis from its bounds: the low 8 bits, or the whole page when
// the range crosses one.
void axis_limits(int mn, int mx, int* lo, int* hi) {
    // Ends in different 256-texel blocks (a mirrored range may run below 0).
    if ((mn >> 8) != (mx >> 8)) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo = mn & 255;
        *hi = mx & 255;
    }
}

// The screen-space gradient sign of a texture axis along the one screen
// axis it follows; 0 when it follows neither alone.
int64_t axis_gradient(const int* xs, const int* ys, const int* t, int64_t s, int64_t u) {
    const int64_t nx = int64_t(t[0]) * (ys[1] - ys[2]) + int64_t(t[1]) * (ys[2] - ys[0]) +
                       int64_t(t[2]) * (ys[0] - ys[1]);
    const int64_t ny = int64_t(t[0]) * (xs[2] - xs[1]) + int64_t(t[1]) * (xs[0] - xs[2]) +
                       int64_t(t[2]) * (xs[1] - xs[0]);
    int64_t gr = nx == 0 ? ny : ny == 0 ? nx : 0;
    if (s == u) return 0;
    return s < u ? -gr : gr;
}

// A texture mapped mirrored along a screen axis samples one texel further
// and leaves out the texel the console never reaches.
void affine_axis(const int* t, int64_t gr, float* out, int* lo, int* hi) {
    int mn = std::min({t[0], t[1], t[2]}), mx = std::max({t[0], t[1], t[2]});
    if (gr > 0 && mn < mx) --mx;
    if (gr < 0 && mn < mx) ++mn;
    axis_limits(mn, mx, lo, hi);
    for (int i = 0; i < 3; ++i) out[i] = float(t[i] + (gr < 0 ? 1 : 0));
}

void perspective_axis(const int* t, float* out, int* lo, int* hi) {
    axis_limits(std::min({t[0], t[1], t[2]}), std::max({t[0], t[1], t[2]}), lo, hi);
    for (int i = 0; i < 3; ++i) out[i] = float(t[i]);
}

void rect_axis(int a, int b, int* lo, int* hi) {
    int mn = std::min(a, b), mx = std::max(a, b);
    if (mx > mn && b > a) --mx;
    if (b < a && mn < mx) ++mn;
    axis_limits(mn, mx, lo, hi);
}

// A triangle's record by the console's rule: 12 fractional bits from its
// leftmost vertex (sums wrap; a pixel reads bits 12-19).
void exact_record(int32_t* r, const int* xs, const int* ys, const int* us, const int* vs, const float* colours) {
    int values[5][3];
    for (int i = 0; i < 3; ++i) {
        values[0][i] = us[i];
        values[1][i] = vs[i];
        for (int k = 0; k < 3; ++k) values[2 + k][i] = int(colours[i * 3 + k] * 255.0f + 0.5f);
    }
    sw_console_record(xs, ys, values, r);
}

// The texture source of a batch: the selected bank, if any.
using Source = BankSelection;
Source selected_bank() { return texture_bank_selection(); }

uint32_t hd_slot(uint64_t key_b, uint64_t key_a) {
    const uint64_t h = ((key_b * 0x9E3779B97F4A7C15ull) ^ key_a) * 0xD6E8FEB86659FD93ull;
    return uint32_t(h >> 51);
}

void hd_evict(int i) {
    HdGlCacheEntry& e = s_hd_gl_cache.entries[i];
    glDeleteTextures(1, &e.tex);
    s_hd_gl_cache.bytes -= e.bytes;
    g_gpu_hd_textures->note_gl_cache(1);
    if (s_tb.key.hd_tex == e.tex) s_tb.key.hd_tex = 0;
    e = HdGlCacheEntry{};
}

// The GL texture of a replacement image, from the cache or made now; 0 when
// the image cannot be used.
GLuint hd_texture_for(const HdImage& img) {
    HdGlCache& hc = s_hd_gl_cache;
    const int found = hd_cache_find(img.key_b, img.key_a);
    if (found >= 0) {
        hc.entries[found].stamp = ++hc.uses;
        return hc.entries[found].tex;
    }
    if (!img.pixels || img.width <= 0 || img.height <= 0 || img.src_w <= 0 || img.src_h <= 0 ||
        img.pitch != img.width * 4)
        return 0;
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    const uint64_t size = uint64_t(img.height) * uint64_t(img.pitch);
    if (img.width > max_size || img.height > max_size || size > hd_gl_cache_budget()) return 0;
    const auto free_entry = [&] {
        for (int i = 0; i < 4096; ++i)
            if (!hc.entries[i].tex) return i;
        return -1;
    };
    int slot = free_entry();
    while (slot < 0 || hc.bytes + size > hd_gl_cache_budget()) {
        int oldest = -1;
        for (int i = 0; i < 4096; ++i)
            if (hc.entries[i].tex && (oldest < 0 || hc.entries[i].stamp < hc.entries[oldest].stamp)) oldest = i;
        if (oldest < 0) return 0;
        // Pending draws may still sample the texture about to go.
        flush_flat_batch("hd_evict");
        flush_tex_batch("hd_evict");
        hiw_flush_queue();
        hd_evict(oldest);
        if (slot < 0) slot = free_entry();
    }
    drain_gl_errors();
    GLuint tex = 0;
    glActiveTexture(GL_TEXTURE2);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (g.aniso >= 2) {
        glTexParameterf(GL_TEXTURE_2D, 0x84FE /* max anisotropy */, float(g.aniso));
        drain_gl_errors();  // a driver without anisotropy still takes the image
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, img.pixels);
    if (glGenerateMipmap) glGenerateMipmap(GL_TEXTURE_2D);
    const bool failed = glGetError() != GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    if (failed) {
        glDeleteTextures(1, &tex);
        drain_gl_errors();
        return 0;
    }
    hc.entries[slot] = HdGlCacheEntry{img.key_b, img.key_a, ++hc.uses, tex, size, img.width, img.height};
    hc.hint[hd_slot(img.key_b, img.key_a)] = int16_t(slot + 1);
    hc.bytes += size;
    g_gpu_hd_textures->note_gl_cache(0);
    return tex;
}

bool same_source(const TexBatchKey& k, const TexBatchKey& n) {
    return k.bank_tex == n.bank_tex && k.live_clut == n.live_clut && k.hd_tex == n.hd_tex;
}

// The first difference from the batch's key, in the order of the break
// reasons; -1 when the primitive may join.
int break_reason(const TexBatchKey& k, const TexBatchKey& n, bool solo) {
    if (!same_source(k, n) || solo) return kBreakSource;
    if (k.blend_class != n.blend_class) return kBreakClass;
    if (k.mask_set != n.mask_set) return kBreakMaskSet;
    if (ds.mask_check && k.filter != n.filter) return kBreakFilter;
    if (k.backdrop != n.backdrop) return kBreakBackdrop;
    if (k.texture_window != n.texture_window && !(gl_renderer_get_texture_window_batching() && !ds.mask_check))
        return kBreakWindow;
    if (s_tb.count >= 8188) return kBreakFull;
    if (k.depth_mode != n.depth_mode || k.bloom != n.bloom) return kBreakDepth;
    return -1;
}

void draw_tex(int count) { glDrawArrays(GL_TRIANGLES, 0, count); }

// The main-pass state of a class, as the last pass of tex_draw_passes_ex
// leaves it.
void class_state(int blend_class, int set, int check) {
    if (blend_class == 4) {
        glcap_enable(GL_BLEND);
        glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (set) {
            glcap_enable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glcap_disable(GL_STENCIL_TEST);
        }
        glUniform1i(g.u.semipass, 0);
        return;
    }
    if (blend_class < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(blend_class);
    mask_stencil_ex(1, check);
    glUniform1i(g.u.semipass, 2);
}

}  // namespace

uint64_t parse_hd_cache_mib(const char* text) {
    uint64_t mib = 2048;
    if (text) {
        mib = 0;
        for (const char* p = text; *p >= '0' && *p <= '9' && mib <= 16384; ++p) mib = mib * 10 + uint64_t(*p - '0');
    }
    return std::clamp<uint64_t>(mib, 64, 16384) * kMiB;
}

uint64_t hd_gl_cache_budget() {
    if (!s_hd_gl_cache.budget) s_hd_gl_cache.budget = parse_hd_cache_mib(base_env("PSX_HD_GL_CACHE_MIB"));
    return s_hd_gl_cache.budget;
}

void hd_gl_cache_clear() {
    flush_flat_batch("hd_cache_clear");
    flush_tex_batch("hd_cache_clear");
    hiw_flush_queue();
    for (int i = 0; i < 4096; ++i)
        if (s_hd_gl_cache.entries[i].tex) glDeleteTextures(1, &s_hd_gl_cache.entries[i].tex);
    std::fill(std::begin(s_hd_gl_cache.entries), std::end(s_hd_gl_cache.entries), HdGlCacheEntry{});
    std::fill(std::begin(s_hd_gl_cache.hint), std::end(s_hd_gl_cache.hint), int16_t(0));
    s_hd_gl_cache.bytes = 0;
    s_tb.key.hd_tex = 0;
}

int hd_cache_find(uint64_t key_b, uint64_t key_a) {
    HdGlCache& hc = s_hd_gl_cache;
    const uint32_t slot = hd_slot(key_b, key_a);
    const int hinted = hc.hint[slot] - 1;
    const auto same = [&](int i) {
        const HdGlCacheEntry& e = hc.entries[i];
        return e.tex && e.key_b == key_b && e.key_a == key_a;
    };
    if (hinted >= 0 && same(hinted)) return hinted;
    for (int i = 0; i < 4096; ++i) {
        if (same(i)) {
            hc.hint[slot] = int16_t(i + 1);
            return i;
        }
    }
    return -1;
}

void apply_psx_blend(int mode) {
    mode &= 3;
    glcap_enable(GL_BLEND);
    glBlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    if (mode == 1 || mode == 2) {
        glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    } else if (mode == 0) {
        const float k = g.accurate ? 128.0f / 255.0f : 0.5f;
        glBlendColor(k, k, k, k);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
    } else {
        const float k = g.accurate ? 64.0f / 255.0f : 0.25f;
        glBlendColor(k, k, k, k);
        glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
    }
}

void mask_stencil_ex(int set, int check) {
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void bcls_begin(int textured, int additive) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glcap_disable(GL_BLEND);
    glcap_enable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    if (!textured) glUniform1i(g.u.badd, additive ? 1 : 0);
}

void bcls_end_geo(int blend, int set, int check) {
    glUniform1i(g.u.bcls[0], 0);
    glUniform1i(g.u.badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (blend < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(blend);
    mask_stencil_ex(set, check);
}

void skip_field_apply_uniforms() {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    glUseProgram(g.prog.flat);
    glUniform1i(g.u.skip[0], g.skip_field);
    glUseProgram(g.prog.tex);
    glUniform1i(g.u.skip[1], g.skip_field);
    glUseProgram(GLuint(current));
}

void bind_textured_resources(GLuint t0, GLuint t1, GLuint t2) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, t0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, t1);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, t2 ? t2 : g.native_tex);
    glActiveTexture(GL_TEXTURE0);
    if (!g.sampler_units_once) {
        glUniform1i(g.u.vram, 0);
        glUniform1i(g.u.palette, 1);
        glUniform1i(g.u.hd_texture, 2);
    }
}

void tex_draw_passes_ex(int count, int blend_class, int set, int check, int in_place, int bloom) {
    glUniform1i(g.u.semimode, blend_class >= 0 ? blend_class : 0);
    if (blend_class == 4) {
        class_state(4, set, check);
        draw_tex(count);
        // Texel mask bits reached the colour alpha but not stencil bit 0.
        if (!set && in_place) c.mask_stencil_in_step = 0;
    } else if (blend_class < 0) {
        glcap_disable(GL_BLEND);
        mask_stencil_ex(set, check);
        glUniform1i(g.u.semipass, 0);
        draw_tex(count);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        mask_stencil_ex(1, check);
        glUniform1i(g.u.semipass, 2);
        draw_tex(count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else {
        glcap_disable(GL_BLEND);
        mask_stencil_ex(set, check);
        glUniform1i(g.u.semipass, 1);
        draw_tex(count);
        apply_psx_blend(blend_class);
        mask_stencil_ex(1, check);
        glUniform1i(g.u.semipass, 2);
        draw_tex(count);
    }
    if (!g.bloom_tracking || fg_replay_in_progress()) return;
    bcls_begin(1, 0);
    if (blend_class == -1 && bloom != 1) {
        glStencilFunc(GL_ALWAYS, 0, 255);
        glUniform1i(g.u.bcls[1], 2);
        draw_tex(count);
    }
    if (blend_class != -1 || bloom != 0) {
        glStencilFunc(GL_ALWAYS, 2, 255);
        glUniform1i(g.u.bcls[1], 1);
        draw_tex(count);
    }
    glUniform1i(g.u.bcls[1], 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    class_state(blend_class, set, check);
}

int psx_thin_tri_strip(const int* xs, const int* ys, const int* us, const int* vs, const uint32_t* colours,
                       int* out_us, int* out_vs, uint32_t* out_colours, int* xs2, int* ys2, int* us2, int* vs2,
                       uint32_t* colours2) {
    for (int a = 0; a < 3; ++a) {
        for (int step = 1; step <= 2; ++step) {
            const int b = (a + step) % 3, cc = (a + 3 - step) % 3;
            const int dx = xs[b] - xs[a], dy = ys[b] - ys[a];
            const bool stacked = dx == 0 && (dy == 1 || dy == -1);
            const bool side = dy == 0 && (dx == 1 || dx == -1);
            // C lies on A's line along the other axis, away from A.
            if (!(stacked && ys[cc] == ys[a] && xs[cc] != xs[a]) && !(side && xs[cc] == xs[a] && ys[cc] != ys[a]))
                continue;
            for (int i = 0; i < 3; ++i) {
                out_us[i] = i == b ? us[a] : us[i];
                out_vs[i] = i == b ? vs[a] : vs[i];
                if (colours && out_colours) out_colours[i] = i == b ? colours[a] : colours[i];
            }
            const int cx2 = stacked ? xs[cc] : xs[b], cy2 = stacked ? ys[b] : ys[cc];
            xs2[0] = xs[b], ys2[0] = ys[b];
            xs2[1] = xs[cc], ys2[1] = ys[cc];
            xs2[2] = cx2, ys2[2] = cy2;
            us2[0] = us[a], vs2[0] = vs[a];
            us2[1] = us2[2] = us[cc];
            vs2[1] = vs2[2] = vs[cc];
            if (colours && colours2) colours2[0] = colours[a], colours2[1] = colours2[2] = colours[cc];
            return 1;
        }
    }
    return 0;
}

void gpu_textured_triangle(const int* xs, const int* ys, const int* us, const int* vs, const float* colours,
                           int tpage, int clut_x, int clut_y, uint64_t raw_semi, const int* limits) {
    if (!g.active) return;
    if (prim_culled(xs, ys, 3)) return;
    const int raw = int32_t(uint32_t(raw_semi)) != 0;
    const int semi = int32_t(uint32_t(raw_semi >> 32));
    const bool dither = g.dither_mode != 0 && ds.dither && !raw && !ds.sprite;
    const Source src = selected_bank();

    float u[3], v[3];
    int lim[4];
    if (limits) {
        std::copy(limits, limits + 4, lim);
        for (int i = 0; i < 3; ++i) {
            u[i] = ds.projected ? ds.pu[i] : float(us[i]);
            v[i] = ds.projected ? ds.pv[i] : float(vs[i]);
        }
    } else if (ds.persp) {
        perspective_axis(us, u, &lim[0], &lim[2]);
        perspective_axis(vs, v, &lim[1], &lim[3]);
    } else {
        const int64_t s = int64_t(xs[1] - xs[0]) * (ys[2] - ys[0]), uu = int64_t(ys[1] - ys[0]) * (xs[2] - xs[0]);
        affine_axis(us, axis_gradient(xs, ys, us, s, uu), u, &lim[0], &lim[2]);
        affine_axis(vs, axis_gradient(xs, ys, vs, s, uu), v, &lim[1], &lim[3]);
    }

    ++bs.tex_prims;
    const int page_x = (tpage & 15) * 64, page_y = ((tpage >> 4) & 1) * 256;
    const int depth = std::min((tpage >> 7) & 3, 2);
    flush_cpu_upload();
    if (!src.bank_tex)
        flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    else if (src.live_clut)
        flush_pack_if_sampling(-1, 0, depth, clut_x, clut_y);

    HdImage img{};
    bool leased = false;
    GLuint hd_tex = 0;
    if (c.hd_mode && !src.bank_tex &&
        g_gpu_hd_textures->acquire_gl_draw(tpage, clut_x, clut_y, lim, ds.texture_window, semi >= 0, &img)) {
        leased = true;
        hd_tex = hd_texture_for(img);
        if (hd_tex) g_gpu_hd_textures->note_applied();
    }
    mark_prim_dirty(xs, ys, 3);
    flush_flat_batch("tex_prim");

    const int backdrop = bd_prim_gate(xs, 3, 1);
    const BatchPolicy policy = gl_batch_classify(
        semi, ds.mask_check, g_gpu_mod_hooks->bank_batchable(src.bank_tex != 0, ds.mask_check, semi));
    const bool precise_or_persp = ds.precise || ds.persp;
    int filter = ds.filter;
    if (filter == 2 && (!precise_or_persp || ds.sprite)) filter = 0;
    if (g.texture_lod && !ds.sprite && precise_or_persp) filter += 16;
    if (src.bank_tex) filter = 0;
    const int depth_mode = depth_mode_for(semi < 0);
    const int bloom = g.bloom_tracking && ds.precise && ds.depth ? 1 : 0;
    const TexBatchKey key{policy.blend_class, ds.mask_set ? 1 : 0, filter, backdrop, src.bank_tex,
                          src.live_clut, hd_tex, ds.texture_window & 0xFFFFF, depth_mode, bloom};
    if (s_tb.count) {
        const int reason = break_reason(s_tb.key, key, policy.solo != 0);
        if (reason >= 0) {
            ++bs.tex_breaks[reason];
            flush_tex_batch(reason == kBreakFull ? "tex_full" : "tex_key");
        }
    }
    // Under mask check the passes put texel mask bits in the stencil only
    // after the batch's colour pass (one that sets the mask marks its pixels
    // in the first), so none of an opaque batch may draw over another's
    // pixels; blended ones are drawn alone there.
    SwBlendRun* run = semi >= 0 ? (settle_on() ? &s_tb.settle : nullptr)
                                : (ds.mask_check && !ds.mask_set ? &s_tb.mask_late : nullptr);
    if (run && !settle_join(*run, xs, ys, 3)) {
        flush_tex_batch(run == &s_tb.settle ? "tex_settle" : "tex_mask_late");
        settle_join(*run, xs, ys, 3);
    }
    if (!s_tb.count) s_tb.key = key;

    // At 1x a plain triangle takes its texels and colours by the console's
    // rule, from a record of the batch's table.
    const bool exact = !limits && !ds.persp && !ds.precise && filter == 0 && !hd_tex && glTexBuffer &&
                       g.surface_scale == 1 && g.effective_scale == 1 && !ds.wide_active && !g.window_mode;
    if (exact) {
        exact_record(s_tb.plane + size_t(s_tb.count / 3) * kTexPlaneInts, xs, ys, us, vs, colours);
        s_tb.exact = 1;
    }
    float* out = s_tb.v + size_t(s_tb.count) * kTexFloats;
    const float semi_code = float((semi < 0 ? 0 : semi + 1) + (dither ? 8 : 0) + (exact ? 16 : 0));
    const float mode = hd_tex ? float(img.mode) : 0.0f;
    for (int i = 0; i < 3; ++i) {
        float* p = out + i * kTexFloats;
        p[0] = ds.precise ? ds.px[i] : float(xs[i]);
        p[1] = ds.precise ? ds.py[i] : float(ys[i]);
        p[2] = u[i];
        p[3] = v[i];
        p[4] = colours[i * 3];
        p[5] = colours[i * 3 + 1];
        p[6] = colours[i * 3 + 2];
        p[7] = 1.0f;
        p[8] = float(page_x);
        p[9] = float(page_y);
        p[10] = float(clut_x);
        p[11] = float(clut_y);
        p[12] = float(depth);
        p[13] = float(raw);
        for (int k = 0; k < 4; ++k) p[14 + k] = float(lim[k]);
        p[18] = semi_code;
        p[19] = ds.persp && ds.pw[i] > 0.0f ? 1.0f / ds.pw[i] : 0.0f;
        p[20] = float(ds.texture_window & 0xFFFFF);
        p[21] = hd_tex ? float(img.src_x) : 0.0f;
        p[22] = hd_tex ? float(img.src_y) : 0.0f;
        p[23] = hd_tex ? float(img.src_w) : 0.0f;
        p[24] = hd_tex ? float(img.src_h) : 0.0f;
        p[25] = mode;
        p[26] = float(filter);
    }
    if (ds.precise && ds.depth) {
        float z[3] = {ds.pz[0], ds.pz[1], ds.pz[2]};
        const float d = depth_mode == 1 && g.pgxp_seam ? seam_distance() : 0.0f;
        float x[3] = {out[0], out[kTexFloats], out[2 * kTexFloats]};
        float y[3] = {out[1], out[kTexFloats + 1], out[2 * kTexFloats + 1]}, wgt[9];
        if (d > 0.0f && seam_expand(x, y, wgt, d)) {
            for (int i = 0; i < 3; ++i) out[i * kTexFloats] = x[i], out[i * kTexFloats + 1] = y[i];
            const float q[3] = {out[19], out[kTexFloats + 19], out[2 * kTexFloats + 19]};
            seam_attr(wgt, out + 2, kTexFloats, 2, ds.persp ? q : nullptr);
            const float iz[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr(wgt, out + 4, kTexFloats, 3, g.pgxp_color_persp ? iz : nullptr);
            for (int k = 0; k < 3; ++k) {
                const float nq = wgt[k * 3] * q[0] + wgt[k * 3 + 1] * q[1] + wgt[k * 3 + 2] * q[2];
                if (nq > 1e-9f) out[k * kTexFloats + 19] = nq;
            }
            float nz[3];
            seam_depths(wgt, z, nz);
            std::copy(nz, nz + 3, z);
        }
        if (depth_mode == 1)
            for (int i = 0; i < 3; ++i) out[i * kTexFloats + 7] = depth_code_tex(z[i], g.pgxp_color_persp ? 1 : 0);
    }
    pgxp_tri_log_tri('T', depth_mode, semi, out, kTexFloats);
    s_tb.count += 3;
    if (policy.solo) flush_tex_batch("tex_solo");
    if (leased) g_gpu_hd_textures->release_image(&img);
}

void gpu_textured_rect(int x, int y, int w, int h, int ua, int va, int ub, int vb, uint64_t packed, int semi) {
    if (w < 1 || h < 1) return;
    const float r = float(ds.mod_r) / 255.0f, gr = float(ds.mod_g) / 255.0f, b = float(ds.mod_b) / 255.0f;
    const float colours[9] = {r, gr, b, r, gr, b, r, gr, b};
    int lim[4];
    rect_axis(ua, ub, &lim[0], &lim[2]);
    rect_axis(va, vb, &lim[1], &lim[3]);
    if (ub < ua) ++ua, ++ub;
    if (vb < va) ++va, ++vb;
    const int tpage = int(packed >> 32), clut_y = int((packed >> 16) & 0xFFFF), clut_x = int(packed & 0xFFFF);
    const uint64_t raw_semi = uint64_t(uint32_t(semi)) << 32 | uint32_t(ds.raw ? 1 : 0);
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua3[3] = {ua, ub, ua}, va3[3] = {va, va, vb};
    gpu_textured_triangle(xa, ya, ua3, va3, colours, tpage, clut_x, clut_y, raw_semi, lim);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub3[3] = {ub, ua, ub}, vb3[3] = {va, vb, vb};
    gpu_textured_triangle(xb, yb, ub3, vb3, colours, tpage, clut_x, clut_y, raw_semi, lim);
}

void flush_tex_batch_impl() {
    if (!s_tb.count) return;
    const uint64_t t0 = bs.flush_nesting++ == 0 ? SDL_GetPerformanceCounter() : 0;
    wide_stencil_ready();
    const TexBatchKey key = s_tb.key;
    const int n = s_tb.count, exact = s_tb.exact;
    s_tb.count = 0;
    s_tb.exact = 0;
    s_tb.mask_late.n = 0;
    ++bs.tex_flushes;

    hr_begin(true);
    glUseProgram(g.prog.tex);
    const GLuint unit0 = key.bank_tex ? key.bank_tex : g.vram16_tex;
    const GLuint unit1 = key.bank_tex && !key.live_clut ? key.bank_tex : g.vram16_tex;
    const auto bind = [&] {
        glUseProgram(g.prog.tex);
        bind_textured_resources(unit0, unit1, key.hd_tex);
        glUniform1i(g.u.maskset, key.mask_set);
        glBindVertexArray(g.vao_tex);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo_tex);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(n) * kTexFloats * GLsizeiptr(sizeof(float)), s_tb.v,
                     GL_STREAM_DRAW);
    };
    const auto draw = [&] {
        depth_apply_ex(key.depth_mode, 1);
        tex_draw_passes_ex(n, key.blend_class, key.mask_set, ds.mask_check, 1, key.bloom);
        depth_restore_ex(key.depth_mode, 1, n);
    };
    bind();
    if (exact) exact_table_bind(g.prog.tex, s_tb.plane, n / 3 * kTexPlaneInts);
    draw();
    if (exact) exact_table_unbind();
    settle_end(s_tb.settle);

    WideStretch st{1.0f, 0.0f};
    const bool wide = wide_decide(s_tb.v, n, kTexFloats, key.backdrop, &st);
    s_flush_depth_mode = key.depth_mode;
    bool queued = false;
    const bool tiles = g.window_mode && hiw_window_count() > 0;
    bool enqueue = false, with_wide = false;
    if (tiles) {
        HiwTile t[kHiwMaxTiles];
        const int nt = hiw_tiles(t);
        bool over = false;
        for (int i = 0; i < nt; ++i) over |= ds.right >= t[i].start && ds.left < t[i].end;
        with_wide = wide && ds.ablation == 0;
        enqueue = with_wide || (ds.bottom >= ds.top && over);
    } else if (!g.window_mode && wide && wide_queue_on() && ds.ablation == 0) {
        enqueue = with_wide = true;
    }
    if (enqueue) {
        if (PassQueueRecord* r = hiw_enqueue(1, s_tb.v, n, kTexFloats)) {
            r->blend = uint8_t(key.blend_class < 0 ? 255 : key.blend_class);
            r->mask_set = uint8_t(key.mask_set);
            r->unit[0] = unit0, r->unit[1] = unit1, r->unit[2] = key.hd_tex;
            if (with_wide) hiw_wide_set(r, key.backdrop);
            queued = with_wide;
            ++bs.deferred;
        } else {
            hiw_flush_queue();
        }
    }
    if (wide && !queued) {
        bind();
        wide_pass_begin(1, st);
        if (ds.ablation != 2) draw();
        wide_pass_end(1);
    }
    s_flush_depth_mode = 0;
    hr_end();
    if (--bs.flush_nesting == 0) bs.flush_ticks += SDL_GetPerformanceCounter() - t0;
}

}  // namespace kxgl
