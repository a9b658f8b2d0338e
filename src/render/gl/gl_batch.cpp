// Untextured primitives into the flat batch, and drawing the flat and
// textured batches: culling, the batch keys and capacity, the per-flush pass
// structure and the dirty bookkeeping every draw performs. Runs on the thread
// owning the GL context.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/gpu_ws.h"
#include "render/gl/gl_internal.h"
#include "render/sw/sw_line_geometry.h"
#include "render/sw/sw_raster.h"

namespace kxgl {

DrawState ds;
FlatBatch s_fb;
TexBatch s_tb;
BatchStats bs;

namespace {

// Site ids are the FNV-1a hashes of the call sites' names: fixed, positive
// and distinct in practice.
uint32_t site_id(const char* name) {
    uint32_t h = 2166136261u;
    for (const char* p = name; *p; ++p) h = (h ^ uint8_t(*p)) * 16777619u;
    h &= 0x7FFFFFFFu;
    return h ? h : 1;
}

constexpr float kDitherCode = 262144.0f;
constexpr float kExactCode = 524288.0f;

float colour_part(uint16_t word, int shift) { return float(((word >> shift) & 31) * 8) / 255.0f; }

void put_geo(float* v, float x, float y, uint16_t colour, float code) {
    v[0] = x;
    v[1] = y;
    v[2] = colour_part(colour, 0);
    v[3] = colour_part(colour, 5);
    v[4] = colour_part(colour, 10);
    v[5] = code;
}

bool window_tiles() { return g.window_mode && hiw_window_count() > 0; }

// Keeps the flat batch when it holds the same kind of primitive under the
// same state; flushes it otherwise.
void continue_or_flush(const FlatBatchKey& want) {
    const FlatBatchKey& k = s_fb.key;
    if (s_fb.count && (k.lines != want.lines || k.blend != want.blend || k.mask_set != want.mask_set ||
                       k.backdrop != want.backdrop || k.depth_mode != want.depth_mode || k.bloom != want.bloom))
        flush_flat_batch("geo_key");
}

void flush_when_full(int limit) {
    if (s_fb.count >= limit) flush_flat_batch("geo_full");
}

void set_blend(int blend) {
    if (blend < 0)
        glcap_disable(GL_BLEND);
    else
        apply_psx_blend(blend);
}

void bind_flat_program() {
    glUseProgram(g.prog.flat);
    glBindVertexArray(g.vao_flat);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo_flat);
}

// Stencil bit 1 marks bloom sources: an opaque draw clears it, a 3D or
// additive one sets it.
void geo_bloom_passes(GLenum mode, int count, int blend, int mask_set, bool bloom, bool recorded_lines) {
    if (!g.bloom_tracking || fg_replay_in_progress()) return;
    bcls_begin(0, blend == 1 || blend == 3);
    const bool clear = blend < 0 && (!bloom || recorded_lines);
    const bool mark = blend >= 0 || bloom || recorded_lines;
    if (clear) {
        glStencilFunc(GL_ALWAYS, 0, 255);
        glUniform1i(g.u.bcls[0], 2);
        glDrawArrays(mode, 0, count);
    }
    if (mark) {
        glStencilFunc(GL_ALWAYS, 2, 255);
        glUniform1i(g.u.bcls[0], 1);
        glDrawArrays(mode, 0, count);
    }
    bcls_end_geo(blend, mask_set, ds.mask_check);
}

// Interpolating the three colours across the plane differs from the
// console's rule (the 8-bit colours' 12-bit plane from the leftmost vertex)
// by one step in places. At 1x, shaded triangles on whole pixels are shaded
// the console's way instead, from a table of the batch's triangles; not when
// dithered, which wants the full precision of the interpolated colour.
bool exact_gouraud(const uint16_t* colours) {
    if (!ds.shaded || !glTexBuffer || g.surface_scale != 1 || g.effective_scale != 1 || ds.precise || ds.persp ||
        ds.wide_active || g.window_mode || (g.dither_mode != 0 && ds.dither))
        return false;
    return colours[0] != colours[1] || colours[1] != colours[2];
}

// Made in the context that first shades exactly and released with it: a
// later context may come at the same address, so the address cannot tell
// whether the names are still its own.
struct TriTable {
    bool made;
    GLuint buf, tex;
    int32_t rec[kBatchVerts / 3 * 16];
} s_tri;

// Each triangle of the batch as four integer records on the exact shading
// unit: its leftmost vertex, then the base, x and y gradients of red, green
// and blue (low 32 bits: a pixel reads bits 12-19 of its sum).
void bind_tri_table(int count) {
    const int tris = count / 3;
    for (int t = 0; t < tris; ++t) {
        const float* v = s_fb.v + size_t(t) * 3 * kGeoFloats;
        int xs[3], ys[3], values[3][3];
        for (int i = 0; i < 3; ++i) {
            xs[i] = int(v[i * kGeoFloats]);
            ys[i] = int(v[i * kGeoFloats + 1]);
            for (int k = 0; k < 3; ++k) values[k][i] = int((s_fb.c24[t * 3 + i] >> (8 * k)) & 0xFF);
        }
        SwConsolePlane plane;
        plane.setup(xs, ys, values, 3);
        int32_t* r = s_tri.rec + t * 16;
        r[0] = int32_t(plane.xr);
        r[1] = int32_t(plane.yr);
        r[2] = r[3] = r[7] = r[11] = r[15] = 0;
        for (int k = 0; k < 3; ++k) {
            r[4 + k] = int32_t(uint32_t(uint64_t(plane.base[k])));
            r[8 + k] = int32_t(uint32_t(uint64_t(plane.ddx[k])));
            r[12 + k] = int32_t(uint32_t(uint64_t(plane.ddy[k])));
        }
    }
    exact_table_bind(g.prog.flat, s_tri.rec, tris * 16);
}

// The pixels of a line as the console walks it, both ends included, with
// the colour of each: GL's own line rule leaves out the end pixel and may
// step differently. Vertices land on pixel centres, so each point covers
// exactly its pixel at scale 1. The count of points; 0 when too long.
int line_points(const int* xs, const int* ys, const uint16_t* colours, float code, float* out, int room) {
    SwLineWalk walk(xs[0], ys[0], xs[1], ys[1]);
    if (walk.n + 1 > room) return 0;
    const bool shaded = ds.shaded24 ? ds.shaded24[0] != ds.shaded24[1] : colours[0] != colours[1];
    const uint32_t c0 = ds.shaded24 ? ds.shaded24[0] : gpu_color24_of15(colours[0]);
    const uint32_t c1 = ds.shaded24 ? ds.shaded24[1] : gpu_color24_of15(colours[1]);
    int count = 0;
    for (int64_t j = 0; j <= walk.n; ++j, walk.next()) {
        const uint16_t c = shaded ? sw_line_colour(c0, c1, j, walk.n, walk.reversed) : colours[0];
        put_geo(out + size_t(count++) * kGeoFloats, float(walk.x), float(walk.y), c, code);
    }
    return count;
}

// A line at scale 1 outside native-wide batching: drawn at once, as points
// when the surface is at 1x.
void draw_line_now(const int* xs, const int* ys, const uint16_t* colours, float code, int blend) {
    flush_flat_batch("line_now");
    wide_stencil_ready();
    if (!window_tiles()) hiw_flush_queue();
    int n = g.surface_scale == 1 ? line_points(xs, ys, colours, code, s_fb.v, kBatchVerts) : 0;
    GLenum mode = GL_POINTS;
    if (n == 0) {
        put_geo(s_fb.v, float(xs[0]), float(ys[0]), colours[0], code);
        put_geo(s_fb.v + kGeoFloats, float(xs[1]), float(ys[1]), colours[1], code);
        n = 2;
        mode = GL_LINES;
    }
    hr_begin(true);
    set_blend(blend);
    mask_stencil_ex(ds.mask_set, ds.mask_check);
    glLineWidth(float(g.surface_scale));
    glPointSize(1.0f);
    bind_flat_program();
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float)) * n * kGeoFloats, s_fb.v, GL_STREAM_DRAW);
    glDrawArrays(mode, 0, n);
    geo_bloom_passes(mode, n, blend, ds.mask_set, false, false);
    if (blend >= 0 && settle_on()) {
        SwBlendRun run;
        settle_join(run, xs, ys, 2);
        settle_end(run);
        bind_flat_program();
        set_blend(blend);
        mask_stencil_ex(ds.mask_set, ds.mask_check);
    }
    // Outside window mode a line is never queued: its native-wide pass is drawn now.
    WideStretch st{1.0f, 0.0f};
    if (wide_decide(s_fb.v, n, kGeoFloats, 0, &st)) {
        wide_pass_begin(0, st);
        if (ds.ablation != 2) {
            glDrawArrays(mode, 0, n);
            geo_bloom_passes(mode, n, blend, ds.mask_set, false, false);
        }
        wide_pass_end(0);
    }
    hr_end();
}

// The quad of a line at effective scale 2 or more: one pixel thick across
// its major axis, through the pixel centres, covering both end pixels.
void line_quad(const int* xs, const int* ys, const uint16_t* colours, float code) {
    const SwLineQuad q = sw_line_quad(float(xs[0]), float(ys[0]), float(xs[1]), float(ys[1]));
    float* v = s_fb.v + size_t(s_fb.count) * kGeoFloats;
    const int first = s_fb.count;
    put_geo(v + 0, q.x[0], q.y[0], colours[0], code);
    put_geo(v + 6, q.x[1], q.y[1], colours[1], code);
    put_geo(v + 12, q.x[2], q.y[2], colours[0], code);
    put_geo(v + 18, q.x[1], q.y[1], colours[1], code);
    put_geo(v + 24, q.x[2], q.y[2], colours[0], code);
    put_geo(v + 30, q.x[3], q.y[3], colours[1], code);
    s_fb.count += 6;
    if (g.window_mode && s_fb.line_count < kLineRecords) {
        float* r = s_fb.lines + size_t(s_fb.line_count) * 12;
        put_geo(r, float(xs[0]), float(ys[0]), colours[0], code);
        put_geo(r + 6, float(xs[1]), float(ys[1]), colours[1], code);
        s_fb.line_at[s_fb.line_count++] = first;
    }
}

}  // namespace

void exact_table_bind(GLuint prog, const int32_t* rec, int ints) {
    if (!s_tri.made) {
        s_tri.made = true;
        glGenBuffers(1, &s_tri.buf);
        glGenTextures(1, &s_tri.tex);
        glBindBuffer(GL_TEXTURE_BUFFER, s_tri.buf);
        glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(ints) * 4, nullptr, GL_STREAM_DRAW);
        glBindTexture(GL_TEXTURE_BUFFER, s_tri.tex);
        glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32I, s_tri.buf);
        glBindBuffer(GL_TEXTURE_BUFFER, 0);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
    }
    glBindBuffer(GL_TEXTURE_BUFFER, s_tri.buf);
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(ints) * 4, rec, GL_STREAM_DRAW);
    glBindBuffer(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0 + kExactUnit);
    glBindTexture(GL_TEXTURE_BUFFER, s_tri.tex);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(glGetUniformLocation(prog, "u_tri"), kExactUnit);
}

void exact_table_unbind() {
    glActiveTexture(GL_TEXTURE0 + kExactUnit);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
}

void flush_flat_batch(const char* site) {
    if (!s_fb.count) return;
    batch_site_note(1, site_id(site));
    flush_flat_batch_impl();
}

void flush_tex_batch(const char* site) {
    if (!s_tb.count) return;
    batch_site_note(0, site_id(site));
    flush_tex_batch_impl();
}

void flush_line_batch() {
    if (s_fb.count && s_fb.key.lines) flush_flat_batch("line_batch");
}

void batch_site_note(int table, uint32_t site) {
    if (table == 0 ? !s_tb.count : !s_fb.count) return;
    BatchSite* t = bs.sites[table == 0 ? 0 : 1];
    for (int i = 0; i < 128; ++i) {
        BatchSite& e = t[(site + uint32_t(i)) % 128];
        if (e.site == site) {
            ++e.count;
            return;
        }
        if (e.site == 0) {
            e = BatchSite{site, 1};
            return;
        }
    }
}

bool prim_culled(const int* xs, const int* ys, int count) {
    if (ds.wide_active || window_tiles() || ds.precise || ds.persp || ds.depth || g.pgxp_seam != 0) return false;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < count; ++i) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    if (x1 < ds.left - 1 || x0 > ds.right + 1 || y1 < ds.top - 1 || y0 > ds.bottom + 1) {
        ++bs.culled;
        return true;
    }
    return false;
}

int mark_prim_dirty(const int* xs, const int* ys, int count) {
    int mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
    for (int i = 1; i < count; ++i) {
        mnx = std::min(mnx, xs[i]);
        mxx = std::max(mxx, xs[i]);
        mny = std::min(mny, ys[i]);
        mxy = std::max(mxy, ys[i]);
    }
    if (ds.precise) ++mxx, ++mxy;
    const int x0 = std::max({mnx, ds.left, 0}), y0 = std::max({mny, ds.top, 0});
    const int x1 = std::min({mxx, ds.right, kVramW - 1}), y1 = std::min({mxy, ds.bottom, kVramH - 1});
    const bool drawn = x0 <= x1 && y0 <= y1;
    if (drawn) {
        rect_add(&c.pack, x0, y0, x1, y1);
        if (g.effective_scale > 1) rect_add(&c.hires, x0, y0, x1, y1);
        if (!cpu_authoritative() && !ds.cpu_drawn) {
            rect_add(&c.written, x0, y0, x1, y1);
            c.gl_written = 1;
        }
    }
    // The ring keeps the box as the draw area clips it, empty or not.
    coh_log(kCohPrim, std::max(mnx, ds.left), std::max(mny, ds.top), std::min(mxx, ds.right),
            std::min(mxy, ds.bottom));
    if (drawn) {
        present_dirty_rect(x0, y0, x1, y1, 1);
        ++bs.marked;
        ++bs.scene_prims;
    }
    return kCohPrim;
}

void flush_pack_if_sampling(int tx, int ty, int depth, int cx, int cy) {
    if (!c.pack.valid) return;
    const RectRec& p = c.pack;
    const auto overlaps = [&](int x0, int y0, int x1, int y1) {
        return x0 <= p.x1 && x1 >= p.x0 && y0 <= p.y1 && y1 >= p.y0;
    };
    const int page_w = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    bool hit = tx >= 0 && overlaps(tx, ty, tx + page_w - 1, ty + 255);
    if (!hit && depth < 2) hit = overlaps(cx, cy, cx + (depth == 0 ? 15 : 255), cy);
    if (!hit) return;
    flush_flat_batch("pack_sampling");
    flush_tex_batch("pack_sampling");
    pack_flush();
}

void fill_segment(int x, int y, int w, int h, float r, float gr, float b) {
    if (w <= 0 || h <= 0) return;
    const int s = g.surface_scale;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x * s, y * s, w * s, h * s);
    glClearColor(r, gr, b, 0.0f);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w - 1, kVramW - 1), y1 = std::min(y + h - 1, kVramH - 1);
    if (x0 > x1 || y0 > y1) return;
    rect_add(&c.pack, x0, y0, x1, y1);
    if (!cpu_authoritative()) {
        rect_add(&c.written, x0, y0, x1, y1);
        c.gl_written = 1;
    }
}

int bd_prim_gate(const int* xs, int count, int textured) {
    if (ds.wide_width <= 0 || !g_ws_bd_stretch_on || (!textured && count == 2)) return 0;
    if (!textured && ws_flat_backdrop()) return 1;
    if (g_ws_bd_phase_mode) return ws_prim_phase();
    const int window = ds.wide_width - 2 * ds.wide_margin;
    if (window <= 0 || ws_prim_tagged()) return 0;
    int mn = xs[0], mx = xs[0];
    for (int i = 1; i < count; ++i) mn = std::min(mn, xs[i]), mx = std::max(mx, xs[i]);
    const int target = ds.target_x;
    return mn >= target - g_ws_bd_phase_thresh && mx <= target + window + g_ws_bd_phase_thresh ? 1 : 0;
}

void hr_begin(bool scissor) {
    const int s = g.surface_scale;
    glBindFramebuffer(GL_FRAMEBUFFER, g.hr_fbo);
    glViewport(0, 0, kVramW * s, kVramH * s);
    glEnable(GL_SCISSOR_TEST);
    if (!scissor) return;
    // No render pass runs, so no band narrows the draw area.
    const int w = std::max(ds.right - ds.left + 1, 0), h = std::max(ds.bottom - ds.top + 1, 0);
    glScissor(ds.left * s, ds.top * s, w * s, h * s);
}

void hr_end() {
    glcap_disable(GL_BLEND);
    glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glcap_disable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool settle_on() {
    return g.accurate && g.surface_scale == 1 && g.effective_scale == 1 && !g.window_mode && g.prog.settle;
}

bool settle_join(SwBlendRun& run, const int* xs, const int* ys, int count) {
    const bool precise = count == 3 && ds.precise;
    float xy[6];
    for (int i = 0; i < count; ++i) {
        xy[2 * i] = precise ? ds.px[i] : float(xs[i]);
        xy[2 * i + 1] = precise ? ds.py[i] : float(ys[i]);
    }
    return run.join(xy, count, precise);
}

void settle_end(SwBlendRun& run) {
    int r[4];
    const bool any = run.bounds(r);
    run.n = 0;
    if (!any || !settle_on()) return;
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    glEnable(GL_COLOR_LOGIC_OP);
    glLogicOp(GL_AND);
    glUseProgram(g.prog.settle);
    glUniform4f(g.u.settle_rect, float(r[0]), float(r[1]), float(r[2]), float(r[3]));
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisable(GL_COLOR_LOGIC_OP);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray(0);
    glUseProgram(0);
}

void gpu_geometry(GLenum mode, const int* xs, const int* ys, const uint16_t* colours, int count, int blend) {
    if (!g.active) return;
    if (prim_culled(xs, ys, count)) return;
    flush_tex_batch("geometry");
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, count);
    const int mask_set = ds.mask_set ? 1 : 0;
    const bool dither = g.dither_mode != 0 && ds.dither && ds.shaded;
    const float code = float(mask_set) + (dither ? kDitherCode : 0.0f);

    if (mode == GL_LINES && count == 2) {
        if (g.surface_scale == 1 && !g.window_mode && ds.wide_active) {
            continue_or_flush(FlatBatchKey{1, blend, mask_set, 0, 0, 0});
            flush_when_full(8189);
            s_fb.key = FlatBatchKey{1, blend, mask_set, 0, 0, 0};
            float* v = s_fb.v + size_t(s_fb.count) * kGeoFloats;
            put_geo(v, float(xs[0]), float(ys[0]), colours[0], code);
            put_geo(v + 6, float(xs[1]), float(ys[1]), colours[1], code);
            s_fb.count += 2;
        } else if (g.effective_scale >= 2) {
            continue_or_flush(FlatBatchKey{0, blend, mask_set, 0, 0, 0});
            flush_when_full(8185);
            s_fb.key = FlatBatchKey{0, blend, mask_set, 0, 0, 0};
            line_quad(xs, ys, colours, code);
        } else {
            draw_line_now(xs, ys, colours, code, blend);
        }
        return;
    }

    const int opaque = blend < 0;
    const int depth_mode = depth_mode_for(opaque);
    const int bloom = g.bloom_tracking && ds.precise && ds.depth ? 1 : 0;
    const FlatBatchKey key{0, blend, mask_set, bd_prim_gate(xs, 3, 0), depth_mode, bloom};
    continue_or_flush(key);
    flush_when_full(8188);
    if (blend >= 0 && settle_on() && !settle_join(s_fb.settle, xs, ys, 3)) {
        flush_flat_batch("geo_settle");
        settle_join(s_fb.settle, xs, ys, 3);
    }
    s_fb.key = key;
    const bool exact = exact_gouraud(colours);
    s_fb.exact |= exact ? 1 : 0;
    float* v = s_fb.v + size_t(s_fb.count) * kGeoFloats;
    for (int i = 0; i < 3; ++i) {
        const float x = ds.precise ? ds.px[i] : float(xs[i]);
        const float y = ds.precise ? ds.py[i] : float(ys[i]);
        put_geo(v + i * kGeoFloats, x, y, colours[i], code + (exact ? kExactCode : 0.0f));
        s_fb.c24[s_fb.count + i] = ds.shaded24 ? ds.shaded24[i] : gpu_color24_of15(colours[i]);
    }
    if (ds.precise && ds.depth) {
        float z[3] = {ds.pz[0], ds.pz[1], ds.pz[2]};
        const float d = depth_mode == 1 && g.pgxp_seam ? seam_distance() : 0.0f;
        float x[3] = {v[0], v[6], v[12]}, y[3] = {v[1], v[7], v[13]}, wgt[9];
        if (d > 0.0f && seam_expand(x, y, wgt, d)) {
            for (int i = 0; i < 3; ++i) v[i * kGeoFloats] = x[i], v[i * kGeoFloats + 1] = y[i];
            const float q[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
            seam_attr(wgt, v + 2, kGeoFloats, 3, g.pgxp_color_persp ? q : nullptr);
            float nz[3];
            seam_depths(wgt, z, nz);
            std::copy(nz, nz + 3, z);
        }
        if (depth_mode == 1)
            for (int i = 0; i < 3; ++i)
                v[i * kGeoFloats + 5] = depth_code_geo(code, mask_set, dither, z[i], g.pgxp_color_persp ? 1 : 0);
    }
    pgxp_tri_log_tri('G', depth_mode, blend, v, kGeoFloats);
    s_fb.count += 3;
}

void tri_table_release() {
    if (s_tri.made) {
        glDeleteTextures(1, &s_tri.tex);
        glDeleteBuffers(1, &s_tri.buf);
    }
    s_tri.made = false;
    s_tri.buf = s_tri.tex = 0;
}

void flush_flat_batch_impl() {
    if (!s_fb.count) return;
    wide_stencil_ready();
    if (s_fb.key.lines && !window_tiles()) hiw_flush_queue();
    const FlatBatchKey key = s_fb.key;
    const int n = s_fb.count, nl = s_fb.line_count, exact = s_fb.exact;
    s_fb.count = 0;
    s_fb.line_count = 0;
    s_fb.exact = 0;
    ++bs.flushes;

    hr_begin(true);
    set_blend(key.blend);
    mask_stencil_ex(key.mask_set, ds.mask_check);
    if (key.lines) glLineWidth(float(g.surface_scale));
    bind_flat_program();
    if (exact) bind_tri_table(n);
    if (nl) std::memcpy(s_fb.v + size_t(n) * kGeoFloats, s_fb.lines, sizeof(float) * 12 * size_t(nl));
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float)) * (GLsizeiptr(n) * kGeoFloats + GLsizeiptr(nl) * 12),
                 s_fb.v, GL_STREAM_DRAW);
    const GLenum mode = key.lines ? GL_LINES : GL_TRIANGLES;
    const auto draw = [&](bool main) {
        depth_apply_ex(key.depth_mode, 0);
        if (key.depth_mode == 2) {
            glClearDepth(1.0);
            glClear(GL_DEPTH_BUFFER_BIT);
        } else {
            // On the 1x surface recorded lines stay GL lines; the tiles get their quads.
            if (main && nl)
                flat_batch_draw_hr_lines(n, nl);
            else
                glDrawArrays(mode, 0, n);
            geo_bloom_passes(mode, n, key.blend, key.mask_set, key.bloom != 0, main && nl > 0);
        }
        depth_restore_ex(key.depth_mode, 0, n);
    };
    draw(true);
    if (exact) exact_table_unbind();
    settle_end(s_fb.settle);

    WideStretch st{1.0f, 0.0f};
    const bool wide = wide_decide(s_fb.v, n, kGeoFloats, key.backdrop, &st);
    s_flush_depth_mode = key.depth_mode;
    bool queued = false;
    if (window_tiles()) {
        HiwTile tiles[kHiwMaxTiles];
        const int nt = hiw_tiles(tiles);
        bool over = false;
        for (int i = 0; i < nt; ++i) over |= ds.right >= tiles[i].start && ds.left < tiles[i].end;
        const bool with_wide = wide && ds.ablation == 0;
        if (!key.lines && (with_wide || (ds.bottom >= ds.top && over))) {
            if (PassQueueRecord* r = hiw_enqueue(2, s_fb.v, n, kGeoFloats)) {
                r->blend = uint8_t(key.blend < 0 ? 255 : key.blend);
                r->mask_set = uint8_t(key.mask_set);
                if (with_wide) hiw_wide_set(r, key.backdrop);
                queued = with_wide;
                ++bs.deferred;
            } else {
                hiw_flush_queue();
            }
        }
    } else if (!g.window_mode && wide && !key.lines && wide_queue_on() && ds.ablation == 0) {
        if (PassQueueRecord* r = hiw_enqueue(2, s_fb.v, n, kGeoFloats)) {
            r->blend = uint8_t(key.blend < 0 ? 255 : key.blend);
            r->mask_set = uint8_t(key.mask_set);
            hiw_wide_set(r, key.backdrop);
            queued = true;
            ++bs.deferred;
        } else {
            hiw_flush_queue();
        }
    }
    if (wide && !queued) {
        // The queue drain may have changed the binding: set the pass up again.
        bind_flat_program();
        set_blend(key.blend);
        mask_stencil_ex(key.mask_set, ds.mask_check);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float)) * GLsizeiptr(n) * kGeoFloats, s_fb.v,
                     GL_STREAM_DRAW);
        wide_pass_begin(0, st);
        if (ds.ablation != 2) draw(false);
        wide_pass_end(0);
    }
    s_flush_depth_mode = 0;
    hr_end();
}

}  // namespace kxgl
