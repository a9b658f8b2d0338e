// Reprojection: a generated frame made by warping the newer real picture
// with the depth of its captured triangles and the fitted camera motion,
// with what must not move copied from the pictures unchanged.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"

namespace kxgl {

double rp_pz_scale(const FgPrimList& list) {
    std::vector<float> ratios;
    try {
        for (uint32_t i = 0; i < list.count; ++i) {
            const FgPrim& p = list.items[i];
            for (int v = 0; v < 3; ++v)
                if (p.src[v] && p.cam[v][2] >= 1.0f && p.extra[v] >= 1.0f) ratios.push_back(p.cam[v][2] / p.extra[v]);
        }
    } catch (...) {
        return 1.0;
    }
    // Too few identified vertices to trust a median.
    if (ratios.size() <= 15) return 1.0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

}  // namespace kxgl

// ---- The GL side: picture cache, depth-and-class image, warp and fill ------

namespace kxgl {

namespace {

const char* const kZVs = R"(#version 330
layout(location = 0) in vec4 a;
layout(location = 1) in float av;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    float d = a.z > 0.0 ? clamp((1.0 / a.z) / 262144.0, 0.0, 0.99999) : 0.0;
    gl_Position = vec4(a.x / u_size.x * 2.0 - 1.0, a.y / u_size.y * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    v_iz = a.z;
    v_cls = a.w;
    v_view = av;
}
)";

const char* const kZFs = R"(#version 330
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";

const char* const kWarpVs = R"(#version 330
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform ivec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform float u_dbias;
out vec2 v_src;
flat out int v_bad;
void main() {
    int id = gl_VertexID;
    int cell = id / 6;
    int c = id - 6 * cell;
    int row = u_grid.x - 1;
    ivec2 base = ivec2(cell % row, cell / row);
    ivec2 offs[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(1, 1), ivec2(0, 1));
    vec2 w[4];
    float pz[4];
    bool bad = false;
    int view0 = 0;
    for (int k = 0; k < 4; ++k) {
        ivec2 p = base + ivec2(k & 1, k >> 1);
        ivec2 zt = clamp(ivec2(vec2(p) * u_zs), ivec2(0), ivec2(u_zsize) - 1);
        vec4 z = texelFetch(u_z, zt, 0);
        int cls = int(z.g + 0.5);
        int view = clamp(int(z.b + 0.5), 0, 3);
        if ((cls != 1 && cls != 4) || z.r <= 0.0) bad = true;
        if (k == 0) view0 = view;
        else if (view != view0) bad = true;
        if (bad) break;
        vec4 V = u_view[view];
        float Z = 1.0 / z.r;
        vec2 rel = vec2(p) - u_ox;
        vec3 P = vec3((rel.x - V.x) * Z / V.z, (rel.y - V.y) * Z / V.z, Z);
        vec3 Pt = vec3(dot(u_M[3 * view].xyz, P) + u_M[3 * view].w, dot(u_M[3 * view + 1].xyz, P) + u_M[3 * view + 1].w,
                       dot(u_M[3 * view + 2].xyz, P) + u_M[3 * view + 2].w);
        Pt.z = max(Pt.z, max(16.0, 0.25 * Z));
        w[k] = vec2(V.z * Pt.x / Pt.z + V.x, V.z * Pt.y / Pt.z + V.y) + u_ox;
        pz[k] = Pt.z;
    }
    if (!bad) {
        float d = max(max(distance(w[0], w[1]), distance(w[0], w[2])), max(distance(w[1], w[3]), distance(w[2], w[3])));
        if (d > 1.5) bad = true;
    }
    ivec2 mine = base + offs[c];
    int k = offs[c].x + 2 * offs[c].y;
    vec2 pos = vec2(mine);
    float depth = 1.0;
    if (!bad) {
        pos = w[k];
        depth = clamp(pz[k] * (1.0 + u_dbias) / 262144.0, 0.0, 0.99999);
    }
    gl_Position = vec4(pos.x / u_size.x * 2.0 - 1.0, pos.y / u_size.y * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
    v_src = vec2(mine);
    v_bad = bad ? 1 : 0;
}
)";

const char* const kWarpFs = R"(#version 330
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_src;
flat in int v_bad;
out vec4 o;
void main() {
    if (v_bad != 0) discard;
    o = texelFetch(u_src, ivec2((u_srcorg + v_src) * u_S), 0);
    if (u_dbg == 1) o = vec4(fract(v_src / 16.0), 0.0, 1.0);
}
)";

const char* const kFillVs = R"(#version 330
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char* const kFillFs = R"(#version 330
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform sampler2D u_prev;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 o;
void main() {
    vec2 px = gl_FragCoord.xy - u_org;
    ivec2 native = ivec2(floor(px / u_S));
    vec4 z = texelFetch(u_z, clamp(native * 2, ivec2(0), ivec2(u_zsize) - 1), 0);
    ivec2 at = ivec2(px + u_srcorg * u_S);
    if (u_dbg == 2) {
        // 1 red, 2 green, 3 blue, 4 yellow, 0 black.
        int c = int(z.g + 0.5);
        o = vec4(c == 1 || c == 4 ? 1.0 : 0.0, c == 2 || c == 4 ? 1.0 : 0.0, c == 3 ? 1.0 : 0.0, 1.0);
        return;
    }
    if (abs(z.g - 3.0) < 0.5) {
        o = u_has_prev == 1 ? texelFetch(u_prev, at, 0) : texelFetch(u_src, at, 0);
        return;
    }
    if (z.g > 0.5) discard;
    o = texelFetch(u_src, at, 0);
}
)";

struct Slot {
    GLuint fbo, tex;
    int scale, w, h;  // target pixels
    int list;         // -1 none
};

struct ZImage {
    GLuint fbo, tex, rb;
    int w, h;
    uint64_t key;
    int have_key;
};

struct Rp {
    int built;  // 1 ready
    GLuint z_prog, warp_prog, fill_prog;
    GLint z_size;
    GLint w_z, w_zsize, w_zs, w_grid, w_size, w_ox, w_view, w_M, w_dbias, w_src, w_srcorg, w_S, w_dbg;
    GLint f_src, f_z, f_zsize, f_org, f_srcorg, f_S, f_prev, f_has_prev, f_dbg;
    int dbg, noprev;
    GLuint vbo, vao, vao_empty;
    Slot slot[2] = {{0, 0, 0, 0, 0, -1}, {0, 0, 0, 0, 0, -1}};
    int last_written = 1;
    ZImage z{}, older{};
    std::vector<std::pair<uint32_t, FgVertexState>> pairs;
    std::vector<float> geo;
    std::vector<uint8_t> hud;
    uint32_t hud_count;
    uint64_t flips;
};
Rp rp;

GLuint compile(GLenum type, const char* src) {
    const GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::fprintf(stderr, "kestrix: reprojection shader: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

GLuint link(const char* vs, const char* fs) {
    const GLuint v = compile(GL_VERTEX_SHADER, vs), f = compile(GL_FRAGMENT_SHADER, fs);
    if (!v || !f) {
        if (v) glDeleteShader(v);
        if (f) glDeleteShader(f);
        return 0;
    }
    const GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        if (glDeleteProgram) glDeleteProgram(p);
        return 0;
    }
    return p;
}

void push_vertex(float x, float y, float iz, float cls, float view) {
    const float v[5] = {x, y, iz, cls, view};
    rp.geo.insert(rp.geo.end(), v, v + 5);
}

bool ensure_z(ZImage& z, int w, int h) {
    if (z.fbo && z.w == w && z.h == h) return true;
    if (z.fbo) glDeleteFramebuffers(1, &z.fbo);
    if (z.tex) glDeleteTextures(1, &z.tex);
    if (z.rb) glDeleteRenderbuffers(1, &z.rb);
    z = ZImage{};
    z.tex = make_tex(GL_RGBA32F, w, h, GL_RGBA, GL_FLOAT);
    glGenRenderbuffers(1, &z.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, z.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!z.tex || !make_fbo(&z.fbo, z.tex, z.rb)) {
        std::fprintf(stderr, "kestrix: GL FBO incomplete (0x%X)\n", unsigned(g.last_fb_status));
        return false;
    }
    z.w = w, z.h = h;
    fg_cost_cold_samples(3);
    return true;
}

float extent_x(const FgPrim& p) {
    return std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
}
float extent_y(const FgPrim& p) {
    return std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

bool view_usable(const FgCamResult& r, int v) {
    return v >= 0 && v < int(r.view_count) && v < kFgMaxViews && r.views[v].fitted;
}

double view_area(const FgCamView& v) { return double(v.rect[2] - v.rect[0]) * double(v.rect[3] - v.rect[1]); }

struct Command {
    int op;
    const int32_t* w;
};
Command command_at(const FgList& l, size_t i) {
    uint16_t head[2];
    std::memcpy(head, &l.bytes[l.offsets[i]], 4);
    return Command{head[0], reinterpret_cast<const int32_t*>(&l.bytes[l.offsets[i] + 8])};
}

// Rectangle commands: x, y and the far corner of their area.
bool rect_of(const Command& c, int* x0, int* y0, int* x1, int* y1) {
    if (c.op < 13 || c.op > 15) return false;
    *x0 = c.w[0], *y0 = c.w[1], *x1 = c.w[0] + c.w[2], *y1 = c.w[1] + c.w[3];
    return true;
}

void push_prim(const FgPrim& p, int m, float cls, int view, const float iz[3]) {
    for (int k = 0; k < 3; ++k) push_vertex(2.0f * (p.sx[k] + float(m)), 2.0f * p.sy[k], iz[k], cls, float(view));
}

// A rectangle of list L drawn in the picture with margin m.
void push_list_rect(const FgList& L, int m, int x0, int y0, int x1, int y1) {
    rp_push_quad(2.0f * float(x0 - L.rect[0] + m), 2.0f * float(y0 - L.rect[1]), 2.0f * float(x1 - L.rect[0] + m),
                 2.0f * float(y1 - L.rect[1]));
}

// The fitted view whose id is id, or -1.
int fitted_view(const FgCamResult& r, uint32_t id) {
    for (int q = 0; q < int(r.view_count) && q < kFgMaxViews; ++q)
        if (r.views[q].id == id && r.views[q].fitted) return q;
    return -1;
}

// An object moving apart from the camera is never warped: a large one stays
// at the far depth of its view, a small one becomes a flat mark.
void push_object(const FgPrim& p, int m, int view, bool in_view) {
    const float far[3] = {1e-6f, 1e-6f, 1e-6f}, zero[3] = {0, 0, 0};
    if ((extent_x(p) > 96 || extent_y(p) > 64) && in_view)
        push_prim(p, m, 4, view, far);
    else
        push_prim(p, m, 2, 0, zero);
}

// The depth-and-class geometry of the base list (classification and flat marks).
void build_geometry(const FgList& B, int m, const FgPlacement& pl, double big_area, double pz) {
    const FgCamResult& r = *pl.fit;
    const FgPrimList& P = B.prims;
    rp.geo.clear();
    const float zero[3] = {0, 0, 0};
    for (size_t i = 0; i < B.offsets.size(); ++i) {
        const Command c = command_at(B, i);
        int x0, y0, x1, y1;
        if (rect_of(c, &x0, &y0, &x1, &y1)) {
            push_list_rect(B, m, x0, y0, x1, y1);
            continue;
        }
        const int32_t k = i < B.prim_of.size() ? B.prim_of[i] : -1;
        if (k < 0 || uint32_t(k) >= P.count) continue;
        const FgPrim& p = P.items[k];
        const FgVertexState* s = &pl.states[3 * size_t(k)];
        const int car = rp_is_car(P, uint32_t(k), pl);
        auto world = [&](int v) {
            return (s[v].cls == kFgCamera || (s[v].cls == kFgObject && !car)) && p.cam[v][2] >= 1.0f;
        };
        auto small = [&](int v) { return view_usable(r, v) && view_area(r.views[v]) < 0.15 * big_area; };
        const bool sourced = p.src[0] || p.src[1] || p.src[2];
        bool as_unsourced = !sourced;
        if (world(0) && world(1) && world(2) && s[0].view == s[1].view && s[1].view == s[2].view &&
            view_usable(r, s[0].view) && p.h[0] != 0) {
            if (!small(s[0].view)) {
                const float iz[3] = {1.0f / p.cam[0][2], 1.0f / p.cam[1][2], 1.0f / p.cam[2][2]};
                push_prim(p, m, 1, s[0].view, iz);
                continue;
            }
        } else if (!sourced && p.extra[0] >= 1 && p.extra[1] >= 1 && p.extra[2] >= 1) {
            const int v = fitted_view(r, p.view_id);
            if (v >= 0 && !small(v)) {
                const float iz[3] = {float(1.0 / (pz * p.extra[0])), float(1.0 / (pz * p.extra[1])),
                                     float(1.0 / (pz * p.extra[2]))};
                push_prim(p, m, 1, v, iz);
                continue;
            }
        }
        if (sourced) {
            int v = -1;
            for (int q = 0; q < 3 && v < 0; ++q)
                if (world(q)) v = s[q].view;
            if (v >= 0 && v < 4 && small(v)) {
                as_unsourced = true;
            } else {
                if (v < 0)
                    for (int q = 0; q < 3 && v < 0; ++q)
                        if (s[q].view != kFgNoView) v = s[q].view;
                push_object(p, m, v, view_usable(r, v) && p.h[0] != 0);
                continue;
            }
        }
        if (as_unsourced) {
            const bool hud = uint32_t(k) < rp.hud_count && rp.hud[size_t(k)];
            push_prim(p, m, hud ? 3 : 0, 0, zero);
        }
    }
    // Flat marks: small rectangles and small unsourced or small-area triangles are never warped.
    for (size_t i = 0; i < B.offsets.size(); ++i) {
        const Command c = command_at(B, i);
        int x0, y0, x1, y1;
        if (rect_of(c, &x0, &y0, &x1, &y1)) {
            if (x1 - x0 <= 160 && y1 - y0 <= 120) push_list_rect(B, m, x0, y0, x1, y1);
            continue;
        }
        const int32_t k = i < B.prim_of.size() ? B.prim_of[i] : -1;
        if (k < 0 || uint32_t(k) >= P.count) continue;
        const FgPrim& p = P.items[k];
        const bool sourced = p.src[0] || p.src[1] || p.src[2];
        const double area = double(p.rect[2] - p.rect[0]) * double(p.rect[3] - p.rect[1]);
        const bool flat = (!sourced && extent_x(p) <= 160 && extent_y(p) <= 120) || area < 0.15 * big_area;
        const bool hud = !sourced && uint32_t(k) < rp.hud_count && rp.hud[size_t(k)];
        if (flat && !hud) push_prim(p, m, 0, 0, zero);
    }
}

void draw_geometry(ZImage& z) {
    glBindFramebuffer(GL_FRAMEBUFFER, z.fbo);
    glViewport(0, 0, z.w, z.h);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(rp.z_prog);
    glUniform2f(rp.z_size, float(z.w), float(z.h));
    glBindVertexArray(rp.vao);
    glBindBuffer(GL_ARRAY_BUFFER, rp.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(rp.geo.size() * sizeof(float)), rp.geo.data(), GL_STREAM_DRAW);
    glEnable(GL_DEPTH_TEST);
    const size_t n = rp.geo.size() / 5;
    size_t at = 0;
    while (at < n) {
        const float cls = rp.geo[at * 5 + 3];
        const bool warped = cls == 1.0f || cls == 4.0f;
        size_t end = at + 3;
        while (end < n && ((rp.geo[end * 5 + 3] == 1.0f || rp.geo[end * 5 + 3] == 4.0f) == warped)) end += 3;
        glDepthFunc(warped ? GL_LESS : GL_ALWAYS);
        glDepthMask(warped ? GL_TRUE : GL_FALSE);
        glDrawArrays(GL_TRIANGLES, GLint(at), GLsizei(std::min(end, n) - at));
        at = end;
    }
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

int find_slot(int list, int scale, int w, int h) {
    for (int i = 0; i < 2; ++i)
        if (rp.slot[i].list == list && rp.slot[i].fbo && rp.slot[i].scale == scale && rp.slot[i].w == w &&
            rp.slot[i].h == h)
            return i;
    return -1;
}

}  // namespace

int rp_push_quad(float x0, float y0, float x1, float y1) {
    try {
        push_vertex(x0, y0, 0, 0, 0), push_vertex(x1, y0, 0, 0, 0), push_vertex(x0, y1, 0, 0, 0);
        push_vertex(x1, y0, 0, 0, 0), push_vertex(x1, y1, 0, 0, 0), push_vertex(x0, y1, 0, 0, 0);
    } catch (...) {
        return 0;
    }
    return 1;
}

int rp_is_car(const FgPrimList& list, uint32_t index, const FgPlacement& pl) {
    if (!pl.fit || !pl.states || index >= list.count || 3 * size_t(index) + 2 >= pl.count) return 0;
    const FgPrim& p = list.items[index];
    const FgVertexState* s = &pl.states[3 * size_t(index)];
    bool moved = false;
    for (int v = 0; v < 3; ++v) {
        if (s[v].cls != kFgObject || s[v].view == kFgNoView) return 0;
        float m[9], o[3];
        if (!fg_view_affine(pl.fit, s[v].view, m, o, 0.0)) return 0;
        double d2 = 0;
        for (int a = 0; a < 3; ++a) {
            const double pred = double(m[3 * a]) * p.cam[v][0] + double(m[3 * a + 1]) * p.cam[v][1] +
                                double(m[3 * a + 2]) * p.cam[v][2] + o[a];
            d2 += (pred - s[v].old[a]) * (pred - s[v].old[a]);
        }
        if (std::sqrt(d2) > 0.04 * (std::fabs(p.cam[v][2]) + 1.0)) moved = true;
    }
    return moved ? 1 : 0;
}

const uint8_t* rp_hud_flags(uint32_t* count) {
    if (count) *count = rp.hud_count;
    return rp.hud.data();
}

int rp_build_older(const FgList& B, const FgList& O, int W, int H, int m, double big, const FgPlacement& pl) {
    if (!O.valid || O.prim_of.empty() || !pl.fit || pl.count != 3 * size_t(B.prims.count)) return 0;
    const FgCamResult& r = *pl.fit;
    try {
        rp.pairs.clear();
        for (uint32_t i = 0; i < B.prims.count; ++i)
            for (int v = 0; v < 3; ++v)
                if (B.prims.items[i].src[v]) rp.pairs.emplace_back(B.prims.items[i].src[v], pl.states[3 * size_t(i) + v]);
    } catch (...) {
        return 0;
    }
    std::sort(rp.pairs.begin(), rp.pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!ensure_z(rp.older, W, H)) return 0;
    auto find = [&](uint32_t id) -> const FgVertexState* {
        auto it = std::lower_bound(rp.pairs.begin(), rp.pairs.end(), id,
                                   [](const auto& a, uint32_t k) { return a.first < k; });
        return it != rp.pairs.end() && it->first == id ? &it->second : nullptr;
    };
    const double pz = rp_pz_scale(O.prims);
    const float zero[3] = {0, 0, 0};
    rp.geo.clear();
    try {
        for (size_t i = 0; i < O.offsets.size(); ++i) {
            const Command c = command_at(O, i);
            int x0, y0, x1, y1;
            if (rect_of(c, &x0, &y0, &x1, &y1)) {
                push_list_rect(O, m, x0, y0, x1, y1);
                continue;
            }
            const int32_t k = i < O.prim_of.size() ? O.prim_of[i] : -1;
            if (k < 0 || uint32_t(k) >= O.prims.count) continue;
            const FgPrim& p = O.prims.items[k];
            int view = -1;
            float iz[3] = {0, 0, 0};
            if (p.src[0] && p.cam[0][2] >= 1) {
                const FgVertexState* s0 = find(p.src[0]);
                if (s0 && s0->cls == kFgObject) {
                    // An object: not warped with the world.
                    const int v = fitted_view(r, p.view_id);
                    push_object(p, m, v, v >= 0);
                    continue;
                }
                auto resolve = [&](int v) {
                    const FgVertexState* sv = find(p.src[v]);
                    return sv ? (sv->view == kFgNoView ? -1 : int(sv->view)) : fitted_view(r, p.view_id);
                };
                view = resolve(0);
                for (int v = 1; v < 3 && view >= 0; ++v)
                    if (!p.src[v] || p.cam[v][2] < 1 || resolve(v) != view) view = -1;
                for (int v = 0; v < 3; ++v) iz[v] = p.cam[v][2] >= 1 ? 1.0f / p.cam[v][2] : 0.0f;
            } else if (!p.src[0] && !p.src[1] && !p.src[2] && p.extra[0] >= 1 && p.extra[1] >= 1 &&
                       p.extra[2] >= 1) {
                view = fitted_view(r, p.view_id);
                for (int v = 0; v < 3; ++v) iz[v] = float(1.0 / (pz * p.extra[v]));
            }
            if (view_usable(r, view) && view < 4 && view_area(r.views[view]) >= 0.15 * big)
                push_prim(p, m, 1, view, iz);
            else
                push_prim(p, m, 0, 0, zero);
        }
    } catch (...) {
        return 0;
    }
    draw_geometry(rp.older);
    return 1;
}

int rp_resources() {
    if (rp.built) return 1;
    fg_cost_cold_samples(4);
    // A failed build is tried again when reprojection is chosen again, and
    // switches the method back to replay each time it fails.
    if (!glUniform4fv) {
        fg_method_to_replay();
        return 0;
    }
    rp.z_prog = link(kZVs, kZFs);
    rp.warp_prog = link(kWarpVs, kWarpFs);
    rp.fill_prog = link(kFillVs, kFillFs);
    if (!rp.z_prog || !rp.warp_prog || !rp.fill_prog) {
        for (GLuint* p : {&rp.z_prog, &rp.warp_prog, &rp.fill_prog}) {
            if (*p && glDeleteProgram) glDeleteProgram(*p);
            *p = 0;
        }
        fg_method_to_replay();
        return 0;
    }
    const GLuint zp = rp.z_prog, wp = rp.warp_prog, fp = rp.fill_prog;
    rp.z_size = glGetUniformLocation(zp, "u_size");
    rp.w_z = glGetUniformLocation(wp, "u_z"), rp.w_zsize = glGetUniformLocation(wp, "u_zsize");
    rp.w_zs = glGetUniformLocation(wp, "u_zs"), rp.w_grid = glGetUniformLocation(wp, "u_grid");
    rp.w_size = glGetUniformLocation(wp, "u_size"), rp.w_ox = glGetUniformLocation(wp, "u_ox");
    rp.w_view = glGetUniformLocation(wp, "u_view"), rp.w_M = glGetUniformLocation(wp, "u_M");
    rp.w_dbias = glGetUniformLocation(wp, "u_dbias"), rp.w_src = glGetUniformLocation(wp, "u_src");
    rp.w_srcorg = glGetUniformLocation(wp, "u_srcorg"), rp.w_S = glGetUniformLocation(wp, "u_S");
    rp.w_dbg = glGetUniformLocation(wp, "u_dbg");
    rp.f_src = glGetUniformLocation(fp, "u_src"), rp.f_z = glGetUniformLocation(fp, "u_z");
    rp.f_zsize = glGetUniformLocation(fp, "u_zsize"), rp.f_org = glGetUniformLocation(fp, "u_org");
    rp.f_srcorg = glGetUniformLocation(fp, "u_srcorg"), rp.f_S = glGetUniformLocation(fp, "u_S");
    rp.f_prev = glGetUniformLocation(fp, "u_prev"), rp.f_has_prev = glGetUniformLocation(fp, "u_has_prev");
    rp.f_dbg = glGetUniformLocation(fp, "u_dbg");
    rp.dbg = int(base_env_int("PSX_RP_DEBUG", INT_MIN, INT_MAX).value_or(0));
    rp.noprev = base_env_on("PSX_RP_NOPREV");
    glGenBuffers(1, &rp.vbo);
    glGenVertexArrays(1, &rp.vao);
    glGenVertexArrays(1, &rp.vao_empty);
    glBindVertexArray(rp.vao);
    glBindBuffer(GL_ARRAY_BUFFER, rp.vbo);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(16));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    try {
        rp.geo.reserve(327680);
    } catch (...) {
    }
    rp.built = 1;
    return 1;
}

void rp_free() {
    if (g.context) {
        for (Slot& s : rp.slot) {
            if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
            if (s.tex) glDeleteTextures(1, &s.tex);
        }
        if (rp.z.fbo) glDeleteFramebuffers(1, &rp.z.fbo);
        if (rp.z.tex) glDeleteTextures(1, &rp.z.tex);
        if (rp.z.rb) glDeleteRenderbuffers(1, &rp.z.rb);
        if (rp.older.fbo) glDeleteFramebuffers(1, &rp.older.fbo);
        if (rp.older.tex) glDeleteTextures(1, &rp.older.tex);
        if (rp.older.rb) glDeleteRenderbuffers(1, &rp.older.rb);
        if (rp.vbo) glDeleteBuffers(1, &rp.vbo);
        if (rp.vao) glDeleteVertexArrays(1, &rp.vao);
        if (rp.vao_empty) glDeleteVertexArrays(1, &rp.vao_empty);
        if (glDeleteProgram) {
            for (GLuint p : {rp.z_prog, rp.warp_prog, rp.fill_prog})
                if (p) glDeleteProgram(p);
        }
    }
    rp = Rp{};
}

int rp_objects_for_test(RpObjects* out) {
    if (out)
        *out = RpObjects{{rp.z_prog, rp.warp_prog, rp.fill_prog},
                         {rp.slot[0].fbo, rp.slot[1].fbo, rp.z.fbo, rp.older.fbo},
                         {rp.slot[0].tex, rp.slot[1].tex, rp.z.tex, rp.older.tex},
                         rp.vbo,
                         {rp.vao, rp.vao_empty}};
    return rp.built;
}

void rp_note_flip() { ++rp.flips; }

void rp_cache_picture(GLuint src_fbo, int src_x, int list, int top, int width, int height, int scale, int centre_margin,
                      int centre_x) {
    const int k = 1 - rp.last_written;
    Slot& s = rp.slot[k];
    const int w = width * scale, h = height * scale;
    if (!s.fbo || s.w != w || s.h != h) {
        if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
        if (s.tex) glDeleteTextures(1, &s.tex);
        s = Slot{0, 0, 0, 0, 0, -1};
        s.tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!s.tex || !make_fbo(&s.fbo, s.tex, 0)) {
            std::fprintf(stderr, "kestrix: GL FBO incomplete (0x%X)\n", unsigned(g.last_fb_status));
            if (s.tex) glDeleteTextures(1, &s.tex);
            s = Slot{0, 0, 0, 0, 0, -1};
            return;
        }
        s.w = w, s.h = h;
        fg_cost_cold_samples(3);
    }
    fg_blit2(src_fbo, s.fbo, src_x * scale, top * scale, 0, 0, w, h);
    // Wide-fast: the 4:3 centre of a wide band is drawn on the VRAM surface.
    if (centre_margin >= 0 && width > 2 * centre_margin)
        fg_blit2(g.hr_fbo, s.fbo, centre_x * scale, top * scale, centre_margin * scale, 0,
                 (width - 2 * centre_margin) * scale, h);
    s.scale = scale;
    s.list = list;
    rp.last_written = k;
}

int fg_reproject(const FgList& B, int base_index, const FgList* O, int older_index, GLuint target, int x, int top,
                 int width, int height, int S, double t, int m, const FgPlacement& pl) {
    (void)O, (void)older_index;
    if (height < 1 || width < 1 || !pl.fit || !pl.states || !rp_resources()) return 0;
    const FgCamResult& r = *pl.fit;
    const FgPrimList& P = B.prims;
    if (pl.count != 3 * size_t(P.count)) return 0;
    // View centres and focal lengths from the camera vertices.
    double sum[4][4] = {};
    for (uint32_t i = 0; i < P.count; ++i)
        for (int v = 0; v < 3; ++v) {
            const FgVertexState& s = pl.states[3 * size_t(i) + v];
            const FgPrim& p = P.items[i];
            if (s.cls != kFgCamera || s.view >= 4 || p.cam[v][2] < 1 || !(p.h[v] > 0)) continue;
            sum[s.view][0] += p.sx[v] - p.h[v] * p.cam[v][0] / p.cam[v][2];
            sum[s.view][1] += p.sy[v] - p.h[v] * p.cam[v][1] / p.cam[v][2];
            sum[s.view][2] += p.h[v];
            sum[s.view][3] += 1;
        }
    float views[16];
    for (int v = 0; v < 4; ++v) {
        const double n = sum[v][3];
        views[4 * v] = n > 0 ? float(sum[v][0] / n) : 0.0f;
        views[4 * v + 1] = n > 0 ? float(sum[v][1] / n) : 0.0f;
        views[4 * v + 2] = n > 0 ? float(sum[v][2] / n) : 1.0f;
        views[4 * v + 3] = 1.0f;
    }
    double big = 0;
    for (uint32_t v = 0; v < r.view_count && v < uint32_t(kFgMaxViews); ++v) big = std::max(big, view_area(r.views[v]));

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glcap_disable(GL_SCISSOR_TEST);
    glcap_disable(GL_BLEND);
    glcap_disable(GL_STENCIL_TEST);
    auto fail = [&]() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(0);
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        g.blend_state = g.stencil_state = -1;
        fg_count_reproject(0);
        return 0;
    };
    const int slot = find_slot(base_index, S, width * S, height * S);
    if (slot < 0) return fail();
    int prev = -1;
    for (int i = 0; i < 2; ++i)
        if (i != slot && rp.slot[i].fbo && rp.slot[i].list == older_index && rp.slot[i].w == width * S)
            prev = rp.slot[i].h == height * S ? i : -1;
    fg_blit2(rp.slot[t < 0.5 && prev >= 0 ? prev : slot].fbo, target, 0, 0, x * S, top * S, width * S, height * S);

    // The depth-and-class image, once per flip.
    const uint64_t key = uint64_t(base_index) * 1024 + uint64_t(width) + rp.flips * 4096;
    const int zw = 2 * width, zh = 2 * height;
    if (!rp.z.have_key || rp.z.key != key || rp.z.w != zw || rp.z.h != zh) {
        const uint64_t tz = rt_now_ns();
        if (!ensure_z(rp.z, zw, zh)) return fail();
        try {
            rp.hud.resize(P.count);
            rp.hud_count = P.count;
            fg_hud_match(&P, O ? &O->prims : nullptr, rp.hud.data(), 24.0f);
            const double pz = rp_pz_scale(P);
            fg_note_pz_scale(pz);
            build_geometry(B, m, pl, big, pz);
        } catch (...) {
            return fail();
        }
        draw_geometry(rp.z);
        rp.z.key = key, rp.z.have_key = 1;
        fg_note_rp_build(uint32_t(rp.geo.size() / 5), double(rt_now_ns() - tz) * 1e-6);
    }
    // The older frame's depth, when its picture is kept too.
    bool older = false;
    if (t < 0.999 && O && O->valid && O->wide_margin == B.wide_margin && prev >= 0) {
        const uint64_t okey = uint64_t(older_index) + key * 8;
        older = rp.older.have_key && rp.older.key == okey && rp.older.w == zw && rp.older.h == zh;
        if (!older && rp_build_older(B, *O, zw, zh, m, big, pl)) {
            rp.older.key = okey, rp.older.have_key = 1;
            older = true;
        }
    }
    const uint64_t tw = rt_now_ns();
    float M[2][48] = {};
    for (uint32_t v = 0; v < r.view_count && v < 4; ++v) {
        float mm[9], vv[3];
        for (int set = 0; set < 2; ++set) {
            if (set == 1 && !older) break;
            if (!(set == 0 ? fg_view_affine(&r, int32_t(v), mm, vv, t) : fg_view_affine_older(&r, int32_t(v), mm, vv, t)))
                continue;
            for (int a = 0; a < 3; ++a) {
                float* row = &M[set][(3 * v + a) * 4];
                row[0] = mm[3 * a], row[1] = mm[3 * a + 1], row[2] = mm[3 * a + 2], row[3] = vv[a];
            }
        }
    }
    if (older) fg_count_rp_older();
    // Sources: 0 the newer picture, depth and motion; 1 the older ones.
    const GLuint pic[2] = {rp.slot[slot].tex, older ? rp.slot[prev].tex : 0};
    const GLuint zt[2] = {rp.z.tex, rp.older.tex};
    const int primary = older && t < 0.5 ? 1 : 0;
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(x * S, top * S, width * S, height * S);
    glScissor(x * S, top * S, width * S, height * S);
    glcap_enable(GL_SCISSOR_TEST);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glcap_enable(GL_STENCIL_TEST);
    glUseProgram(rp.warp_prog);
    glUniform1i(rp.w_z, 1);
    glUniform2f(rp.w_zsize, float(zw), float(zh));
    glUniform1f(rp.w_zs, 2.0f);
    glUniform2i(rp.w_grid, width + 1, height + 1);
    glUniform2f(rp.w_size, float(width), float(height));
    glUniform2f(rp.w_ox, float(m), 0.0f);
    glUniform4fv(rp.w_view, 4, views);
    glUniform1f(rp.w_dbias, 0.0f);
    glUniform1i(rp.w_src, 0);
    glUniform2f(rp.w_srcorg, 0.0f, 0.0f);
    glUniform1f(rp.w_S, float(S));
    glUniform1i(rp.w_dbg, rp.dbg);
    glBindVertexArray(rp.vao_empty);
    auto warp = [&](int src) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, zt[src]);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, pic[src]);
        glUniform4fv(rp.w_M, 12, M[src]);
        glDrawArrays(GL_TRIANGLES, 0, GLsizei(width) * GLsizei(height) * 6);
    };
    // At the older frame itself its copied picture stands as it is.
    if (!(older && t <= 0.001)) {
        glStencilFunc(GL_ALWAYS, 1, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        warp(primary);
    }
    if (older && t > 0.001) {
        // The other picture fills only what the first left empty.
        glClear(GL_DEPTH_BUFFER_BIT);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
        warp(1 - primary);
    }
    // What must not be warped comes from the pictures unchanged.
    glDisable(GL_DEPTH_TEST);
    glcap_disable(GL_STENCIL_TEST);
    glUseProgram(rp.fill_prog);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, rp.slot[prev >= 0 ? prev : slot].tex);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, zt[primary]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, primary ? pic[1] : pic[0]);
    glUniform1i(rp.f_src, 0);
    glUniform1i(rp.f_z, 1);
    glUniform2f(rp.f_zsize, float(zw), float(zh));
    glUniform2f(rp.f_org, float(x * S), float(top * S));
    glUniform2f(rp.f_srcorg, 0.0f, 0.0f);
    glUniform1f(rp.f_S, float(S));
    glUniform1i(rp.f_prev, 2);
    glUniform1i(rp.f_has_prev, primary == 0 && prev >= 0 && !rp.noprev ? 1 : 0);
    glUniform1i(rp.f_dbg, rp.dbg);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    for (int u : {2, 1, 0}) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    glBindVertexArray(0);
    glcap_disable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // The renderer's cached blend and stencil state no longer hold.
    g.blend_state = g.stencil_state = -1;
    fg_note_rp_warp(double(rt_now_ns() - tw) * 1e-6);
    fg_count_reproject(1);
    return 1;
}

}  // namespace kxgl
