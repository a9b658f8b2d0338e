// The renderer's settings and diagnostic readers as start-up, the host, the
// launcher and the debug server reach them. Each function that touches GL or
// state the render thread uses borrows the context under its own name first;
// the plain readers do not.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "gpu/gpu_router.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_title_config.h"
#include "render/gl/present/postfx.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

std::atomic<int> s_pgxp_render_wanted{0};

// Pending batches and deferred window passes were built for the uniforms in
// force; they are drawn before those change.
void flush_for_uniforms(const char* site) {
    flush_flat_batch(site);
    flush_tex_batch(site);
    hiw_flush_queue();
}

constexpr size_t kPresRecordBytes = 36;

// Sets an int uniform of the drawing programs that exist, the current
// program kept.
void set_draw_uniform(const GLint loc[2], int value) {
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    const GLuint progs[2] = {g.prog.flat, g.prog.tex};
    for (int i = 0; i < 2; ++i) {
        if (!progs[i]) continue;
        glUseProgram(progs[i]);
        glUniform1i(loc[i], value);
    }
    glUseProgram(GLuint(current));
}

}  // namespace

void pgxp_render_wanted_refresh() {
    const int wanted = g.pgxp_depth || g.pgxp_color_persp || g.pgxp_seam || g.postfx_mask_wanted;
    s_pgxp_render_wanted.store(wanted ? 1 : 0, std::memory_order_seq_cst);
    gr_renderer_answers_changed();
}

void accurate_apply_uniforms() {
    if (!g.context || !g.prog.tex) return;
    set_draw_uniform(g.u.accurate, g.accurate);
}

void dither_apply_uniforms() {
    if (!g.context || !g.prog.tex || !g.prog.flat) return;
    set_draw_uniform(g.u.dither, g.dither_mode);
}

}  // namespace kxgl

using namespace kxgl;

int gl_renderer_set_post_aa(int mode) {
    borrow_if_needed("post_aa");
    g.post_aa = mode >= 0 && mode < 3 ? mode : 0;
    pfx_mask_wanted_update();
    return 1;
}

int gl_renderer_post_aa() {
    borrow_if_needed("post_aa");
    return g.post_aa;
}

uint64_t gl_renderer_post_aa_passes() {
    borrow_if_needed("post_aa_stats");
    return g.post_aa_passes;
}

uint64_t gl_renderer_post_aa_gpu_us() { return 0; }

void gl_renderer_set_wide_fast(int on) {
    borrow_if_needed("set_wide_fast");
    g.wide_fast = on != 0;
}

int gl_renderer_get_wide_fast() { return g.wide_fast; }

int gl_renderer_pgxp_render_wanted() { return s_pgxp_render_wanted.load(std::memory_order_seq_cst); }

void gl_renderer_set_pgxp_depth(int on) {
    borrow_if_needed("set_pgxp_depth");
    g.pgxp_depth = on != 0;
    pgxp_depth_option_changed();
    pgxp_render_wanted_refresh();
}

int gl_renderer_get_pgxp_depth() { return g.pgxp_depth; }

void gl_renderer_set_pgxp_color_perspective(int on) {
    borrow_if_needed("set_pgxp_color_perspective");
    g.pgxp_color_persp = on != 0;
    pgxp_render_wanted_refresh();
}

int gl_renderer_get_pgxp_color_perspective() { return g.pgxp_color_persp; }

void gl_renderer_set_pgxp_seam(int mode) {
    borrow_if_needed("set_pgxp_seam");
    g.pgxp_seam = std::clamp(mode, 0, 2);
    pgxp_render_wanted_refresh();
}

int gl_renderer_get_pgxp_seam() { return g.pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    borrow_if_needed("set_pgxp_depth_threshold");
    g.pgxp_depth_threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(uint64_t out[5]) {
    borrow_if_needed("pgxp_depth_clear_reasons");
    if (out) std::memcpy(out, dstate.clears_by_reason, sizeof dstate.clears_by_reason);
}

void gl_renderer_pgxp_render_stats(uint64_t* clears, uint64_t* tested, uint64_t* seams) {
    borrow_if_needed("pgxp_render_stats");
    if (clears) *clears = dstate.clears;
    if (tested) *tested = dstate.tested;
    if (seams) *seams = dstate.seams;
}

void gl_renderer_set_texture_window_batching(int on) {
    borrow_if_needed("set_texture_window_batching");
    g.texture_window_batching = on != 0;
}

int gl_renderer_get_texture_window_batching() { return g.texture_window_batching; }

void gl_renderer_set_texture_lod(int lod, int anisotropy) {
    borrow_if_needed("texture_lod");
    const int level = std::clamp(anisotropy, 1, 16);
    if (g.context && g.prog.tex) {
        flush_for_uniforms("texture_lod");
        g.texture_lod = lod != 0;
        g.aniso = level;
        GLint current = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &current);
        glUseProgram(g.prog.tex);
        glUniform1i(g.u.aniso, level);
        glUseProgram(GLuint(current));
        return;
    }
    g.texture_lod = lod != 0;
    g.aniso = level;
}

int gl_renderer_texture_lod() { return g.texture_lod; }
int gl_renderer_anisotropy() { return g.aniso; }

void gl_renderer_set_accurate_blending(int on) {
    borrow_if_needed("accurate_blending");
    if (g.context) flush_for_uniforms("accurate_blending");
    g.accurate = on != 0;
    accurate_apply_uniforms();
}

int gl_renderer_accurate_blending() { return g.accurate; }

void gl_renderer_set_dithering(int mode) {
    borrow_if_needed("dithering");
    mode = mode == 1 || mode == 2 ? mode : 0;
    if (mode == g.dither_mode) return;
    if (g.context) flush_for_uniforms("dithering");
    g.dither_mode = mode;
    dither_apply_uniforms();
}

int gl_renderer_dithering() { return g.dither_mode; }

uint64_t gl_renderer_coh_total() {
    borrow_if_needed("coh_total");
    return c.coh_total;
}

int gl_renderer_coh_get(uint64_t sequence, uint8_t out[16]) {
    borrow_if_needed("coh_get");
    return out ? coh_record(sequence, out) : 0;
}

uint64_t gl_renderer_pres_total() {
    borrow_if_needed("pres_total");
    return pres_record_count();
}

int gl_renderer_pres_get(uint64_t sequence, uint8_t out[kPresRecordBytes]) {
    borrow_if_needed("pres_get");
    static_assert(sizeof(PresRecord) <= kPresRecordBytes);
    PresRecord r{};
    if (!out || !pres_record_get(sequence, &r)) return 0;
    std::memset(out, 0, kPresRecordBytes);
    std::memcpy(out, &r, sizeof r);
    return 1;
}

void gl_renderer_batch_diag(uint64_t out[9]) {
    borrow_if_needed("batch_diag");
    if (!out) return;
    out[0] = bs.tex_flushes;
    std::copy(std::begin(bs.tex_breaks), std::end(bs.tex_breaks), out + 1);
}

int gl_renderer_batch_sites(int table, int32_t* sites, uint64_t* counts, int max) {
    borrow_if_needed("batch_sites");
    if (max < 1) return 0;
    const BatchSite* t = bs.sites[table == 0 ? 0 : 1];
    int n = 0;
    for (int i = 0; i < 128 && n < max; ++i) {
        if (!t[i].site) continue;
        if (sites) sites[n] = int32_t(t[i].site);
        if (counts) counts[n] = t[i].count;
        ++n;
    }
    return n;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
    if (!out) return;
    const uint64_t v[6] = {c.up_flushes,       c.up_rects,     c.up_pixels,
                           c.up_convert_ticks, c.up_tex_ticks, c.up_draw_ticks};
    std::memcpy(out, v, sizeof v);
}

void gl_renderer_readback_diag(uint64_t out[2]) {
    if (!out) return;
    out[0] = c.readbacks;
    out[1] = c.cpu_flat_rects;
}

void gl_renderer_clear_hd_texture_cache() {
    borrow_if_needed("clear_hd_texture_cache");
    // Without a context the names belong to a context that is gone.
    if (!g.context)
        for (HdGlCacheEntry& e : s_hd_gl_cache.entries) e.tex = 0;
    hd_gl_cache_clear();
}

int gl_renderer_hd_texture_cached(uint64_t first, uint64_t second, int* width, int* height) {
    const int i = hd_cache_find(second, first);
    if (i < 0) return 0;
    if (width) *width = s_hd_gl_cache.entries[i].width;
    if (height) *height = s_hd_gl_cache.entries[i].height;
    return 1;
}

int gl_renderer_projective_supported() {
    if (render_pass_in_transaction()) return g.active ? 1 : 0;
    if (!g.active) return 0;
    const bool recording = gl_renderer_render_thread_active() && !rt_on_render_thread() && !rt_held();
    const bool wide_target = recording ? rth_target_active() != 0 : ds.wide_active != 0;
    if (!wide_target) return 0;
    return !c.hd_mode && !c.cpu_auth_dual && !c.depth24 ? 1 : 0;
}

int gl_renderer_vendor_is_nvidia() { return g.vendor_nvidia; }
