// High-resolution windows: when all of VRAM cannot be held at the requested
// scale, VRAM stays at 1x and only the displayed columns are drawn at the
// effective scale, in up to four tiles. Batches reach the tiles (and queued
// native-wide passes their surfaces) through the deferred pass queue. Also
// the lines of a batch drawn at 1x and the allocation of full surfaces.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"

namespace kxgl {

HiwStats hiw_stats;
int s_flush_depth_mode;

namespace {

struct HiresTile {
    int x0, x1;
    GLuint tex, fbo, rb;
    int owned;  // tiles handed in by tests belong to them
};

HiresTile s_tiles[kHiwMaxTiles];
int s_tile_count;
int s_tile_fail_told;

PassQueueRecord* s_q;
int s_q_n, s_q_cap;
float* s_pool;
uint64_t s_pool_n, s_pool_cap;
int s_fail_growth;

float shift_for(int scale) { return 0.5f / float(scale) - 1.0f / 64.0f; }

// u_shift, u_xoff and u_xhalf on both drawing programs.
void set_place(float shift, float xoff, float xhalf) {
    const GLuint progs[2] = {g.prog.flat, g.prog.tex};
    for (int i = 0; i < 2; ++i) {
        glUseProgram(progs[i]);
        glUniform1f(g.u.shift[i], shift);
        glUniform1f(g.u.xoff[i], xoff);
        glUniform1f(g.u.xhalf[i], xhalf);
    }
}

void delete_tile(HiresTile& t) {
    if (t.owned) {
        if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
        if (t.rb) glDeleteRenderbuffers(1, &t.rb);
        if (t.tex) glDeleteTextures(1, &t.tex);
    }
    t = HiresTile{};
}

uint64_t tile_estimate(int x0, int x1, int m) { return uint64_t(x1 - x0) * uint64_t(m) * uint64_t(m) * 4096u; }

// Switches to the record's program when the previous record used the other
// one; kind 0 before the first record of a target.
void use_program_of(const PassQueueRecord& r, int* prev_kind) {
    if (*prev_kind == r.kind) return;
    *prev_kind = r.kind;
    if (r.kind == 1) {
        glUseProgram(g.prog.tex);
        glBindVertexArray(g.vao_tex);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo_tex);
    } else {
        glUseProgram(g.prog.flat);
        glBindVertexArray(g.vao_flat);
        glBindBuffer(GL_ARRAY_BUFFER, g.vbo_flat);
    }
}

void draw_record(const PassQueueRecord& r) {
    const float* v = s_pool + r.pool_offset;
    const int blend = r.blend == 255 ? -1 : int(r.blend);
    if (r.kind == 1) {
        bind_textured_resources(r.unit[0], r.unit[1], r.unit[2]);
        glUniform1i(g.u.maskset, r.mask_set);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(r.count) * kTexFloats * GLsizeiptr(sizeof(float)), v,
                     GL_STREAM_DRAW);
        depth_apply_ex(r.depth_mode, 1);
        tex_draw_passes_ex(r.count, blend, r.mask_set, r.mask_check, 0, -1);
        depth_restore_ex(r.depth_mode, 1, r.count);
        return;
    }
    if (blend < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(blend);
    mask_stencil_ex(r.mask_set, r.mask_check);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(r.count) * kGeoFloats * GLsizeiptr(sizeof(float)), v, GL_STREAM_DRAW);
    depth_apply_ex(r.depth_mode, 0);
    if (r.depth_mode == 2) {
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, r.count);
        if (g.bloom_tracking && !fg_replay_in_progress()) {
            bcls_begin(0, blend == 1 || blend == 3);
            if (blend < 0) {
                glStencilFunc(GL_ALWAYS, 0, 255);
                glUniform1i(g.u.bcls[0], 2);
                glDrawArrays(GL_TRIANGLES, 0, r.count);
            }
            glStencilFunc(GL_ALWAYS, 2, 255);
            glUniform1i(g.u.bcls[0], 1);
            glDrawArrays(GL_TRIANGLES, 0, r.count);
            bcls_end_geo(blend, r.mask_set, r.mask_check);
        }
    }
    depth_restore_ex(r.depth_mode, 0, r.count);
}

bool grow_queue(uint64_t floats) {
    if (s_fail_growth) return false;
    if (s_q_n == s_q_cap) {
        const int cap = s_q_cap ? s_q_cap * 2 : 256;
        void* p = std::realloc(s_q, size_t(cap) * sizeof(PassQueueRecord));
        if (!p) return false;
        s_q = static_cast<PassQueueRecord*>(p);
        s_q_cap = cap;
    }
    if (s_pool_n + floats > s_pool_cap) {
        uint64_t cap = s_pool_cap ? s_pool_cap : 65536;
        while (cap < s_pool_n + floats) cap *= 2;
        void* p = std::realloc(s_pool, size_t(cap) * sizeof(float));
        if (!p) return false;
        s_pool = static_cast<float*>(p);
        s_pool_cap = cap;
    }
    return true;
}

}  // namespace

int hiw_window_count() { return s_tile_count; }

int hiw_tiles(HiwTile* out) {
    for (int i = 0; i < s_tile_count; ++i)
        out[i] = HiwTile{i, s_tiles[i].x0, s_tiles[i].x1, s_tiles[i].tex, s_tiles[i].fbo, s_tiles[i].rb};
    return s_tile_count;
}

void hiw_tiles_set_for_test(const HiwTile* tiles, int n) {
    for (int i = 0; i < s_tile_count; ++i) delete_tile(s_tiles[i]);
    s_tile_count = tiles ? std::clamp(n, 0, kHiwMaxTiles) : 0;
    for (int i = 0; i < s_tile_count; ++i) s_tiles[i] = HiresTile{tiles[i].start, tiles[i].end, tiles[i].tex, tiles[i].fbo, 0, 0};
}

void hiw_free_all() {
    s_q_n = 0;
    s_pool_n = 0;
    if (g.context)
        for (int i = 0; i < s_tile_count; ++i) delete_tile(s_tiles[i]);
    for (HiresTile& t : s_tiles) t = HiresTile{};
    s_tile_count = 0;
    // A new renderer session tells its own allocation failure again.
    s_tile_fail_told = 0;
}

void hiw_fail_growth_for_test(int on) { s_fail_growth = on; }

int hiw_alloc_tile(int x0, int x1, uint32_t replace) {
    x0 = std::max(x0, 0), x1 = std::min(x1, kVramW);
    if (x0 >= x1 || !g.context) return -1;
    const int m = std::max(g.effective_scale, 1);
    const uint64_t own = tile_estimate(x0, x1, m);
    uint64_t total = own;
    int kept = 0;
    for (int i = 0; i < s_tile_count; ++i) {
        if (replace & (1u << i)) continue;
        total += tile_estimate(s_tiles[i].x0, s_tiles[i].x1, m);
        ++kept;
    }
    if (kept >= kHiwMaxTiles) return -1;
    const int w = (x1 - x0) * m, h = kVramH * m;
    if (g.gpu_limit > 0 && (g.gpu_limit < w || g.gpu_limit < h)) return -1;
    if (g.budget && g.budget < total) return -1;

    hiw_flush_queue();
    HiresTile t{x0, x1, 0, 0, 0, 1};
    drain_gl_errors();
    t.tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &t.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(&t.fbo, t.tex, t.rb);
    if (ok) {
        // The 1x columns first, then what overlapping tiles hold at scale.
        glDisable(GL_SCISSOR_TEST);
        const int ss = g.surface_scale;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, g.hr_fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
        glBlitFramebuffer(x0 * ss, 0, x1 * ss, kVramH * ss, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        for (int i = 0; i < s_tile_count; ++i) {
            const int a = std::max(x0, s_tiles[i].x0), b = std::min(x1, s_tiles[i].x1);
            if (a >= b) continue;
            glBindFramebuffer(GL_READ_FRAMEBUFFER, s_tiles[i].fbo);
            glBlitFramebuffer((a - s_tiles[i].x0) * m, 0, (b - s_tiles[i].x0) * m, h, (a - x0) * m, 0, (b - x0) * m,
                              h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (!ok) {
        t.owned = 1;
        delete_tile(t);
        drain_gl_errors();
        if (!s_tile_fail_told) {
            s_tile_fail_told = 1;
            std::printf("kestrix: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n",
                        w, h);
        }
        return -1;
    }
    int n = 0;
    for (int i = 0; i < s_tile_count; ++i) {
        if (replace & (1u << i))
            delete_tile(s_tiles[i]);
        else
            s_tiles[n++] = s_tiles[i];
    }
    s_tiles[n] = t;
    s_tile_count = n + 1;
    ++hiw_stats.tiles_created;
    rebuild_target_stencil_tiled(t.fbo, w, h, 0, 0, w, h);
    std::printf("kestrix: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, m, w, h,
                static_cast<unsigned long long>(own >> 20), s_tile_count, s_tile_count == 1 ? "" : "s");
    return n;
}

PassQueueRecord* hiw_enqueue(int kind, const float* v, int count, int stride) {
    const uint64_t floats = uint64_t(count) * uint64_t(stride);
    if (!grow_queue(floats)) return nullptr;
    PassQueueRecord* r = &s_q[s_q_n++];
    *r = PassQueueRecord{};
    r->kind = uint8_t(kind);
    r->pool_offset = s_pool_n;
    r->count = count;
    r->mask_check = ds.mask_check ? 1 : 0;
    r->depth_mode = uint8_t(s_flush_depth_mode);
    r->left = ds.left, r->top = ds.top, r->right = ds.right, r->bottom = ds.bottom;
    r->wide_xscale = 1.0f;
    std::memcpy(s_pool + s_pool_n, v, size_t(floats) * sizeof(float));
    s_pool_n += floats;
    ++hiw_stats.queued;
    return r;
}

void hiw_wide_set(PassQueueRecord* r, int backdrop) {
    const int W = ds.wide_width;
    r->wide_fbo = wide_active_fbo();
    r->wide_xoff = ds.wide_margin + ds.view_shift - ds.target_x;
    const WideStretch st = wide_stretch(backdrop);
    r->wide_xscale = st.scale;
    r->wide_xcenter = st.centre;
    const int y = std::max(ds.top, 0);
    r->band[1] = y;
    r->band[3] = std::max(std::min(ds.bottom + 1, kVramH) - y, 0);
    if (g.window_mode) {
        r->band[0] = 0;
        r->band[2] = W;
    } else {
        r->band[0] = ds.view_left;
        r->band[2] = W - ds.view_left - ds.view_right;
    }
}

int hiw_queue_size() { return s_q_n; }

void hiw_flush_queue() {
    if (!s_q_n) return;
    if (g.window_mode && s_tile_count > 0) {
        ++hiw_stats.drains;
        const int s = g.effective_scale;
        for (int ti = 0; ti < s_tile_count; ++ti) {
            const HiresTile& t = s_tiles[ti];
            bool bound = false;
            int prev = 0;
            for (int i = 0; i < s_q_n; ++i) {
                const PassQueueRecord& r = s_q[i];
                const int ox0 = std::max(r.left, t.x0), ox1 = std::min(r.right + 1, t.x1);
                const int oy0 = std::max(r.top, 0), oy1 = std::min(r.bottom + 1, kVramH);
                if (ox0 >= ox1 || oy0 >= oy1) continue;
                if (!bound) {
                    bound = true;
                    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
                    glViewport(0, 0, (t.x1 - t.x0) * s, kVramH * s);
                    glEnable(GL_SCISSOR_TEST);
                    set_place(shift_for(s), float(-t.x0), float(t.x1 - t.x0) / 2.0f);
                    glActiveTexture(GL_TEXTURE0);
                }
                glScissor((ox0 - t.x0) * s, oy0 * s, (ox1 - ox0) * s, (oy1 - oy0) * s);
                use_program_of(r, &prev);
                draw_record(r);
            }
        }
    }
    hiw_flush_tail();
}

void hiw_flush_tail() {
    if (!s_q_n) return;
    const int s = g.effective_scale, W = ds.wide_width;
    GLuint prev_fb = 0;
    int prev = 0;
    bool any = false;
    for (int i = 0; i < s_q_n; ++i) {
        const PassQueueRecord& r = s_q[i];
        if (!r.wide_fbo) continue;
        if (!any) wide_gpu_mark_begin();
        any = true;
        if (r.wide_fbo != prev_fb) {
            prev_fb = r.wide_fbo;
            glBindFramebuffer(GL_FRAMEBUFFER, r.wide_fbo);
            glViewport(0, 0, W * s, kVramH * s);
            glEnable(GL_SCISSOR_TEST);
            set_place(shift_for(s), 0.0f, float(W) / 2.0f);
            prev = 0;
        }
        glScissor(r.band[0] * s, r.band[1] * s, r.band[2] * s, r.band[3] * s);
        use_program_of(r, &prev);
        const int p = r.kind == 1 ? 1 : 0;
        glUniform1f(g.u.xoff[p], float(r.wide_xoff));
        glUniform1f(g.u.xscale[p], r.wide_xscale);
        glUniform1f(g.u.xcenter[p], r.wide_xcenter);
        draw_record(r);
    }
    if (any) {
        const GLuint progs[2] = {g.prog.flat, g.prog.tex};
        for (int k = 0; k < 2; ++k) {
            glUseProgram(progs[k]);
            glUniform1f(g.u.xscale[k], 1.0f);
            glUniform1f(g.u.xcenter[k], 0.0f);
        }
        wide_gpu_mark_end();
    }
    set_place(shift_for(g.surface_scale), 0.0f, 512.0f);
    hr_end();
    if (!g.window_mode) glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    s_q_n = 0;
    s_pool_n = 0;
}

void hiw_clear_rect(int x, int y, int w, int h, float r, float gr, float b) {
    if (w <= 0 || h <= 0 || !g.window_mode || s_tile_count <= 0) return;
    hiw_flush_queue();
    const int s = g.effective_scale;
    for (int i = 0; i < s_tile_count; ++i) {
        const HiresTile& t = s_tiles[i];
        const int a = std::max(x, t.x0), e = std::min(x + w, t.x1);
        if (a >= e) continue;
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glViewport(0, 0, (t.x1 - t.x0) * s, kVramH * s);
        glEnable(GL_SCISSOR_TEST);
        glScissor((a - t.x0) * s, y * s, (e - a) * s, h * s);
        glClearColor(r, gr, b, 0.0f);
        glClearStencil(0);
        glStencilMask(255);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void hiw_blit_begin(int tile, GLuint src, int div, int off_x, int off_y, int mask_set) {
    const HiresTile& t = s_tiles[tile];
    const int s = g.effective_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, (t.x1 - t.x0) * s, kVramH * s);
    glEnable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glUseProgram(g.prog.wcopy);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    glUniform1i(g.u.wcopy_src, 0);
    glUniform1i(g.u.wcopy_maskset, mask_set);
    glUniform1i(g.u.wcopy_div, div);
    glUniform2i(g.u.wcopy_off, off_x, off_y);
    glUniform1f(g.u.wcopy_shift, shift_for(s));
    glUniform1f(g.u.wcopy_xoff, float(-t.x0));
    glUniform1f(g.u.wcopy_xhalf, float(t.x1 - t.x0) / 2.0f);
    glBindVertexArray(g.vao_copy);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_copy);
}

int hr_alloc_surface(int scale, GLuint* tex, GLuint* rb, GLuint* fbo) {
    const int w = kVramW * scale, h = kVramH * scale;
    drain_gl_errors();
    *tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    bool ok = glGetError() == GL_NO_ERROR && make_fbo(fbo, *tex, *rb);
    if (ok) {
        glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(255);
        glClearStencil(0);
        glClearDepth(1.0);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ok = glGetError() == GL_NO_ERROR;
    }
    if (ok) return 1;
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) glDeleteRenderbuffers(1, rb);
    *tex = *rb = *fbo = 0;
    drain_gl_errors();
    return 0;
}

void flat_batch_draw_hr_lines(int n, int count) {
    glLineWidth(float(g.surface_scale));
    int start = 0;
    for (int i = 0; i < count;) {
        const int first = i;
        while (i + 1 < count && s_fb.line_at[i + 1] == s_fb.line_at[i] + 6) ++i;
        if (s_fb.line_at[first] > start) glDrawArrays(GL_TRIANGLES, start, s_fb.line_at[first] - start);
        glDrawArrays(GL_LINES, n + 2 * first, 2 * (i - first + 1));
        start = s_fb.line_at[i] + 6;
        ++i;
    }
    if (n > start) glDrawArrays(GL_TRIANGLES, start, n - start);
}

}  // namespace kxgl
