// PGXP depth and seam closing: which triangles are depth-tested, the lazy
// clear of the depth buffer, the depth passes of a batch, the depth codes
// written into vertices, seam expansion with attribute re-interpolation, the
// triangle log and triangles handed over already projected. GL thread only.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "base/env_switches.h"

namespace kxgl {

DepthState dstate;

namespace {

struct DepthSettings {
    int read;
    float near_limit = 1024.0f, tolerance = 0.02f, seam_px = 1.0f;
    char log_path[400];
};
DepthSettings s_set;

void read_settings() {
    if (s_set.read) return;
    s_set.read = 1;
    if (const auto v = base_env_real("PSX_PGXP_DEPTH_NEAR", -HUGE_VAL, HUGE_VAL)) s_set.near_limit = float(*v);
    if (const auto v = base_env_real("PSX_PGXP_DEPTH_TOL", -HUGE_VAL, HUGE_VAL))
        s_set.tolerance = std::clamp(float(*v), 0.0f, 0.5f);
    if (const auto v = base_env_real("PSX_PGXP_SEAM_PX", -HUGE_VAL, HUGE_VAL)) s_set.seam_px = std::max(float(*v), 0.0f);
    if (const char* v = base_env("PSX_PGXP_TRI_LOG"); v && *v) std::snprintf(s_set.log_path, sizeof s_set.log_path, "%s", v);
}

struct TriLog {
    FILE* file;
} s_log;

void put_vertex(float* v, float x, float y) {
    v[0] = x, v[1] = y, v[2] = v[3] = v[4] = 0.0f, v[5] = -1.0f;
}

// The homogeneous clip of the projected path: vertices keep all eight values.
struct HVert {
    double v[8];
};

// Keeps the part where a*x + b*y + c*w + d >= 0 (Sutherland-Hodgman); a
// crossing edge contributes the interpolated vertex, all eight values.
int clip_plane(const HVert* in, int n, HVert* out, double a, double b, double c, double d) {
    const auto dist = [&](const HVert& p) { return a * p.v[0] + b * p.v[1] + c * p.v[2] + d; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const HVert& p = in[i];
        const HVert& q = in[(i + 1) % n];
        const double dp = dist(p), dq = dist(q);
        if (dp >= 0) out[m++] = p;
        if ((dp >= 0) != (dq >= 0)) {
            const double t = dp / (dp - dq);
            for (int k = 0; k < 8; ++k) out[m].v[k] = p.v[k] + (q.v[k] - p.v[k]) * t;
            ++m;
        }
    }
    return m;
}

}  // namespace

float pgxp_depth_near() {
    read_settings();
    return s_set.near_limit;
}
float pgxp_depth_tolerance() {
    read_settings();
    return s_set.tolerance;
}
float pgxp_seam_px() {
    read_settings();
    return s_set.seam_px;
}

void pgxp_depth_mark_stale(int reason) {
    if (!dstate.in_use) return;
    dstate.cleared = 0;
    dstate.reason = reason;
}

void pgxp_depth_option_changed() {
    dstate.cleared = 0;
    dstate.reason = 0;
    ds.depth = 0;
}

int depth_mode_for(int opaque) {
    if (!opaque || !g.pgxp_depth || !ds.precise || !ds.depth) return 0;
    if (std::min({ds.pz[0], ds.pz[1], ds.pz[2]}) < pgxp_depth_near()) return 0;
    depth_before_tri();
    return 1;
}

void depth_before_tri() {
    const float avg = (ds.pz[0] + ds.pz[1] + ds.pz[2]) * 0.33333334f;
    const float thr = g.pgxp_depth_threshold;
    if (dstate.in_use && thr > 0.0f && thr <= avg - dstate.prev_avg) {
        dstate.reason = 3;
        dstate.prev_avg = avg;
    } else {
        dstate.prev_avg = avg;
        if (dstate.cleared) {
            dstate.in_use = 1;
            ++dstate.tested;
            return;
        }
    }
    dstate.cleared = 1;
    flush_flat_batch("depth_clear");
    flush_tex_batch("depth_clear");
    // A marker batch of depth mode 2: its flush clears the depth buffer
    // inside the scissor wherever it is drawn, deferred redraws included.
    s_fb.key = FlatBatchKey{0, -1, ds.mask_set ? 1 : 0, 0, 2, 0};
    const float L = float(ds.left - 1024), R = float(ds.right + 1 + 1024);
    const float T = float(ds.top), B = float(ds.bottom + 1);
    float* v = s_fb.v;
    put_vertex(v + 0, L, T);
    put_vertex(v + 6, R, T);
    put_vertex(v + 12, L, B);
    put_vertex(v + 18, R, T);
    put_vertex(v + 24, R, B);
    put_vertex(v + 30, L, B);
    s_fb.count = 6;
    flush_flat_batch("depth_clear");
    ++dstate.clears;
    ++dstate.clears_by_reason[std::clamp(dstate.reason, 0, 4)];
    if (FILE* f = pgxp_tri_log()) std::fputs("C\n", f);
    dstate.in_use = 1;
    ++dstate.tested;
}

void depth_apply_ex(int mode, int textured) {
    if (mode == 0) return;
    glEnable(GL_DEPTH_TEST);
    if (mode == 2) {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glcap_disable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    glUniform1f(g.u.zbias[textured ? 1 : 0], pgxp_depth_tolerance());
}

void depth_restore_ex(int mode, int textured, int count) {
    if (mode == 0) return;
    if (mode == 1) {
        glUniform1f(g.u.zbias[textured ? 1 : 0], 0.0f);
        const bool stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glcap_disable(GL_STENCIL_TEST);
        glcap_disable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (textured) glUniform1i(g.u.semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glcap_enable(GL_STENCIL_TEST);
        if (blend) glcap_enable(GL_BLEND);
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    if (mode == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

namespace {
uint32_t float_bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float bits_float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
}  // namespace

float depth_code_geo(float base, int mask, int dither, float w, int cp) {
    if (w <= 0.0f) return base;
    if (w <= 65535.0f) return base + 2.0f * (std::floor(w + 0.5f) + 65536.0f * float(cp));
    const uint32_t bits = 0x80000000u | (float_bits(w + 2.0f) & 0x7FFFFFF8u) | uint32_t(dither ? 4 : 0) |
                          uint32_t(cp ? 2 : 0) | uint32_t(mask ? 1 : 0);
    return bits_float(bits);
}

float depth_code_tex(float w, int cp) {
    if (w <= 0.0f) return 1.0f;
    if (w <= 65535.0f) return -(w + 65536.0f * float(cp));
    return bits_float((float_bits(w + 2.0f) & ~7u) | uint32_t(cp ? 2 : 0));
}

float seam_distance() {
    if (g.effective_scale < 2) return 0.0f;
    if (g.pgxp_seam == 2) return 0.5f;
    if (g.pgxp_seam == 1) return pgxp_seam_px() / float(g.effective_scale);
    return 0.0f;
}

int seam_expand(float* x, float* y, float* W, float d) {
    if (d <= 0.0f) return 0;
    const double x0 = x[0], y0 = y[0], x1 = x[1], y1 = y[1], x2 = x[2], y2 = y[2];
    const double area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (std::fabs(area) < 0.0001) return 0;
    double nx[3], ny[3];
    const double sign = area > 0 ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ex = double(x[j]) - x[i], ey = double(y[j]) - y[i];
        const double len2 = ex * ex + ey * ey;
        if (len2 < 0.00001 * 0.00001) return 0;
        const double r = sign / std::sqrt(len2);
        nx[i] = ey * r;
        ny[i] = -ex * r;
    }
    double px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        const int a = (i + 2) % 3, b = i;  // edges ending and starting at vertex i
        const double sx = nx[a] + nx[b], sy = ny[a] + ny[b];
        const double den = 1.0 + nx[a] * nx[b] + ny[a] * ny[b];
        double ox = sx, oy = sy;
        if (den >= 0.25) {
            ox = sx / den, oy = sy / den;
        } else {
            const double len = std::sqrt(sx * sx + sy * sy);
            if (len > 0.000001) ox = sx * 2.0 / len, oy = sy * 2.0 / len;
        }
        px[i] = x[i] + ox * d;
        py[i] = y[i] + oy * d;
    }
    const double inv = 1.0 / area;
    for (int k = 0; k < 3; ++k) {
        // Barycentric coordinates of the moved vertex in the original triangle.
        const double w1 = ((px[k] - x0) * (y2 - y0) - (py[k] - y0) * (x2 - x0)) * inv;
        const double w2 = ((x1 - x0) * (py[k] - y0) - (y1 - y0) * (px[k] - x0)) * inv;
        W[k * 3 + 0] = float(1.0 - w1 - w2);
        W[k * 3 + 1] = float(w1);
        W[k * 3 + 2] = float(w2);
    }
    for (int i = 0; i < 3; ++i) x[i] = float(px[i]), y[i] = float(py[i]);
    ++dstate.seams;
    return 1;
}

void seam_attr(const float* W, float* a, int stride, int n, const float* q) {
    float old[3][8];
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < n; ++i) old[j][i] = a[j * stride + i];
    for (int k = 0; k < 3; ++k) {
        // The weights of vertex k, with q folded in and normalised when given.
        float c[3] = {W[k * 3], W[k * 3 + 1], W[k * 3 + 2]};
        if (q) {
            const float cq[3] = {c[0] * q[0], c[1] * q[1], c[2] * q[2]};
            const float den = cq[0] + cq[1] + cq[2];
            if (den > 1e-12f) c[0] = cq[0] / den, c[1] = cq[1] / den, c[2] = cq[2] / den;
        }
        for (int i = 0; i < n; ++i) a[k * stride + i] = c[0] * old[0][i] + c[1] * old[1][i] + c[2] * old[2][i];
    }
}

void seam_depths(const float* W, const float* z, float* out) {
    const bool big = z[0] > 65535.0f || z[1] > 65535.0f || z[2] > 65535.0f;
    for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int j = 0; j < 3; ++j) sum += double(W[k * 3 + j]) / z[j];
        const double w = sum > 1e-9 ? 1.0 / sum : z[k];
        out[k] = float(std::clamp(w, 1.0, big ? 2147483648.0 : 65535.0));
    }
}

FILE* pgxp_tri_log() {
    read_settings();
    if (!s_set.log_path[0]) return nullptr;
    char on[420];
    std::snprintf(on, sizeof on, "%s.on", s_set.log_path);
    if (FILE* probe = std::fopen(on, "r")) {
        std::fclose(probe);
        if (!s_log.file) s_log.file = std::fopen(s_set.log_path, "a");
        return s_log.file;
    }
    if (s_log.file) {
        std::fclose(s_log.file);
        s_log.file = nullptr;
    }
    return nullptr;
}

void pgxp_tri_log_tri(char kind, int depth_mode, int blend, const float* v, int stride) {
    FILE* f = pgxp_tri_log();
    if (!f) return;
    std::fprintf(f, "%c %d %d %d", kind, depth_mode, blend, ds.depth ? 1 : 0);
    for (int i = 0; i < 3; ++i)
        std::fprintf(f, " %.3f %.3f %.1f", double(v[i * stride]), double(v[i * stride + 1]),
                     ds.depth ? double(ds.pz[i]) : 0.0);
    std::fprintf(f, " area %d %d %d %d\n", ds.left, ds.top, ds.right, ds.bottom);
}

void pgxp_tri_log_close() {
    if (s_log.file) std::fclose(s_log.file);
    s_log.file = nullptr;
}

void depth_settings_reread() {
    pgxp_tri_log_close();
    s_set = DepthSettings{};
}

}  // namespace kxgl

using namespace kxgl;

void gl_renderer_draw_projected_triangle(const double vertices[3][8], int page, int clut_x, int clut_y, int raw,
                                         int blend, int perspective) {
    if (rth_record_mode()) {
        uint8_t* p = rt_cmd_begin(28, rth_draw_mode(), 216);
        if (!p) return;
        std::memcpy(p, vertices, 192);
        const int32_t words[6] = {page & 0xFFFF, clut_x & 0xFFFF, clut_y & 0xFFFF, raw, blend, perspective};
        std::memcpy(p + 192, words, sizeof words);
        rt_cmd_commit();
        return;
    }
    HVert a[16], b[16];
    for (int i = 0; i < 3; ++i) std::memcpy(a[i].v, vertices[i], sizeof a[i].v);
    int n = 3;
    const int T = ds.target_x, M = ds.wide_margin, W = ds.wide_width;
    const double L = std::min(ds.left, T - M - ds.view_shift) - 1;
    const double R = std::max(ds.right + 1, T + W - M - ds.view_shift) + 1;
    const double top = ds.top - 1, bottom = ds.bottom + 1;
    n = clip_plane(a, n, b, 0, 0, 1, -1);  // w >= 1 first
    n = clip_plane(b, n, a, 1, 0, -L, 0);
    n = clip_plane(a, n, b, -1, 0, R, 0);
    n = clip_plane(b, n, a, 0, 1, -top, 0);
    n = clip_plane(a, n, b, 0, -1, bottom, 0);
    if (n < 3) return;
    int lim[4] = {int(vertices[0][3]), int(vertices[0][4]), int(vertices[0][3]), int(vertices[0][4])};
    for (int i = 1; i < 3; ++i) {
        lim[0] = std::min(lim[0], int(vertices[i][3]));
        lim[1] = std::min(lim[1], int(vertices[i][4]));
        lim[2] = std::max(lim[2], int(vertices[i][3]));
        lim[3] = std::max(lim[3], int(vertices[i][4]));
    }
    const uint64_t raw_semi = uint64_t(uint32_t(blend)) << 32 | uint32_t(raw ? 1 : 0);
    for (int t = 1; t + 1 < n; ++t) {
        const HVert* p[3] = {&b[0], &b[t], &b[t + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float cs[9];
        for (int i = 0; i < 3; ++i) {
            const double w = p[i]->v[2];
            const double x = p[i]->v[0] / w, y = p[i]->v[1] / w;
            ds.px[i] = float(x), ds.py[i] = float(y);
            ds.pw[i] = float(w);
            ds.pu[i] = float(p[i]->v[3]), ds.pv[i] = float(p[i]->v[4]);
            xs[i] = int(std::floor(x)), ys[i] = int(std::floor(y));
            us[i] = int(p[i]->v[3]), vs[i] = int(p[i]->v[4]);
            for (int k = 0; k < 3; ++k) cs[i * 3 + k] = float(p[i]->v[5 + k]);
        }
        ds.precise = 1;
        ds.persp = perspective ? 1 : 0;
        ds.projected = 1;
        gpu_textured_triangle(xs, ys, us, vs, cs, page, clut_x, clut_y, raw_semi, lim);
    }
    ds.precise = ds.persp = ds.projected = ds.depth = 0;
}
