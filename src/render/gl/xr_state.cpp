// XR output for mods without an XR runtime: no session ever starts, so the
// statistics stay zero apart from the stage name, and what plugins hand in
// is checked, kept where the interface says so, and never shown.
#include "render/gl/xr_state.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/gl/gl_internal.h"
#include "render/gl/passes/render_pass.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"

namespace {

void xr_copy_release();

struct SurfaceSlot {
    XrSurface desc;
    uint8_t* pixels;
    size_t capacity;
};

struct Xr {
    XrStats stats;
    XrInput input_override, session_input;
    int input_override_on;
    XrHands hands_override, session_hands;
    int hands_override_on;
    uint64_t input_seq, hand_seq;
    SurfaceSlot surface[2];
    uint32_t surface_bits;
    double pose_x, pose_y, pose_z, pose_pitch;
    int pose_on;
    int native_on;
    double native_a, native_b, native_c;
    uint64_t begin_pair_id;
    int mirror = -1;
};
Xr s_x;

bool finite_all(const float* v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool within(double v, double limit) { return std::fabs(v) <= limit; }  // false for NaN

bool transaction_active() { return render_pass_transaction_open() != 0; }

void reset_session_hands() {
    s_x.session_hands = XrHands{};
    s_x.session_hands.size = sizeof(XrHands);
    s_x.session_hands.sequence = ++s_x.hand_seq;
    s_x.session_hands.age_ms = 0xFFFFFFFFu;
}

void clear_state() {
    for (SurfaceSlot& s : s_x.surface) {
        std::free(s.pixels);
        s = SurfaceSlot{};
    }
    s_x.surface_bits = 0;
    s_x.session_input = XrInput{};
    reset_session_hands();
    s_x.input_override_on = 0;
    s_x.hands_override_on = 0;
}

bool input_valid(const XrInput* in) {
    if (!in || in->size != sizeof(XrInput) || in->focused > 1) return false;
    for (int h = 0; h < 2; ++h) {
        if (in->active[h] > 1 || in->trigger_active[h] > 1 || in->squeeze_active[h] > 1) return false;
        if (in->buttons[h] > 15 || in->buttons_active[h] > 15) return false;
        for (float s : in->stick[h])
            if (!within(s, 1.0)) return false;
        if (!(in->trigger[h] >= 0 && in->trigger[h] <= 1) || !(in->squeeze[h] >= 0 && in->squeeze[h] <= 1))
            return false;
    }
    return true;
}

bool hand_pose_valid(const XrHandPose& p) {
    if (p.active > 1 || p.flags > 15 || !finite_all(p.orientation, 4)) return false;
    for (float v : p.position)
        if (!within(v, 100.0)) return false;
    if (p.flags & 3u) {
        double len = 0;
        for (float q : p.orientation) len += double(q) * q;
        if (len < 0.5 || len > 1.5) return false;
    }
    return true;
}

}  // namespace

// --- The fixed-result layer --------------------------------------------------
int psx_openxr_view() { return 0; }
int psx_openxr_begin(uint64_t) { return 0; }
int psx_openxr_quad(double, double, double) { return 0; }
int psx_openxr_end(int, XrEyeCopyFn) { return 0; }
void psx_openxr_pair_metadata(uint64_t, uint64_t) {}
void psx_openxr_native_metadata(uint64_t) {}
int psx_openxr_session_active() {
    const XrStats& s = s_x.stats;
    return s.compiled && s.enabled && s.initialized && s.running ? 1 : 0;
}
int psx_openxr_interp_gate(int a, int b, int c, int d) { return a && b && c && d ? 1 : 0; }

// --- State -------------------------------------------------------------------
int psx_openxr_enable(int enable) {
    clear_state();
    s_x.stats = XrStats{};
    std::strcpy(s_x.stats.stage, "not_compiled");
    return enable ? 0 : 1;
}

void psx_openxr_shutdown() {
    clear_state();
    s_x.stats.enabled = 0;
    xr_copy_release();
}

void psx_openxr_recenter() { reset_session_hands(); }

int psx_openxr_input(XrInput* out) {
    if (!out || out->size != sizeof(XrInput)) return 0;
    XrInput& in = s_x.session_input;
    in = XrInput{};
    if (s_x.input_override_on) {
        in = s_x.input_override;
        in.synthetic = 1;
        if (in.focused) {
            for (int h = 0; h < 2; ++h) {
                if (!in.active[h]) in.stick[h][0] = in.stick[h][1] = 0;
                if (!in.trigger_active[h]) in.trigger[h] = 0;
                if (!in.squeeze_active[h]) in.squeeze[h] = 0;
                in.buttons[h] &= in.buttons_active[h];
            }
        } else {
            for (int h = 0; h < 2; ++h) {
                in.stick[h][0] = in.stick[h][1] = 0;
                in.trigger[h] = in.squeeze[h] = 0;
                in.buttons[h] = 0;
            }
            reset_session_hands();
        }
    } else {
        reset_session_hands();
    }
    in.size = sizeof(XrInput);
    in.sequence = ++s_x.input_seq;
    *out = in;
    return 1;
}

int psx_openxr_input_snapshot(XrInput* out) {
    if (!out) return 0;
    *out = s_x.session_input;
    return 1;
}

int psx_openxr_input_override(const XrInput* record) {
    if (!record) {
        s_x.input_override_on = 0;
        return 1;
    }
    if (!input_valid(record)) return 0;
    s_x.input_override = *record;
    s_x.input_override_on = 1;
    return 1;
}

int psx_openxr_hands(XrHands* out) {
    if (!out || out->size != sizeof(XrHands)) return 0;
    if (s_x.hands_override_on) {
        *out = s_x.hands_override;
    } else {
        *out = s_x.session_hands;
        out->size = sizeof(XrHands);
        out->age_ms = 0xFFFFFFFFu;
    }
    return 1;
}

int valid_pose_numbers(const double position[3], const double orientation[4]) {
    double len = 0;
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(orientation[i])) return 0;
        len += orientation[i] * orientation[i];
    }
    for (int i = 0; i < 3; ++i)
        if (!within(position[i], 100.0)) return 0;
    return len >= 0.5 && len <= 1.5 ? 1 : 0;
}

int psx_openxr_hands_override(const XrHands* record) {
    if (!record) {
        s_x.hands_override_on = 0;
        reset_session_hands();
        return 1;
    }
    const XrHands& r = *record;
    if (r.size != sizeof(XrHands) || r.focused > 1 || r.origin_valid > 1) return 0;
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(r.origin_orientation[i])) return 0;
    for (int i = 0; i < 3; ++i)
        if (!within(r.origin_position[i], 100.0)) return 0;
    if (r.origin_valid && !valid_pose_numbers(r.origin_position, r.origin_orientation)) return 0;
    for (const XrHandPose& p : r.poses)
        if (!hand_pose_valid(p)) return 0;
    s_x.hands_override = r;
    s_x.hands_override.sequence = ++s_x.hand_seq;
    for (XrHandPose& p : s_x.hands_override.poses)
        if (!(r.focused && r.origin_valid && p.active)) p = XrHandPose{};
    s_x.hands_override_on = 1;
    return 1;
}

int psx_openxr_surface_valid(const XrSurface* s) {
    if (!s || s->size != sizeof(XrSurface) || s->slot >= 2 || !s->pixels) return 0;
    if (s->width < 1 || s->width > 1024 || s->height < 1 || s->height > 1024 || s->flag > 1) return 0;
    for (float p : s->position)
        if (!within(p, 100.0)) return 0;
    if (!finite_all(s->orientation, 4)) return 0;
    double len = 0;
    for (float q : s->orientation) len += double(q) * q;
    if (std::fabs(len - 1.0) > 0.01) return 0;
    if (!(s->width_m >= 0.001f && s->width_m <= 2.0f) || !(s->height_m >= 0.001f && s->height_m <= 2.0f)) return 0;
    return 1;
}

int psx_openxr_surface(const XrSurface* s) {
    if (!psx_openxr_surface_valid(s) || !s_x.stats.tracking || !s_x.stats.frame_open) return 0;
    return xr_surface_keep(s);
}

int xr_surface_keep(const XrSurface* s) {
    if (!psx_openxr_surface_valid(s)) return 0;
    SurfaceSlot& slot = s_x.surface[s->slot];
    const size_t bytes = size_t(s->width) * s->height * 4;
    if (slot.capacity < bytes) {
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(slot.pixels, bytes));
        if (!grown) {
            ++s_x.stats.surface_failures;
            return 0;
        }
        slot.pixels = grown;
        slot.capacity = bytes;
    }
    std::memcpy(slot.pixels, s->pixels, bytes);
    slot.desc = *s;
    slot.desc.pixels = slot.pixels;
    s_x.surface_bits |= 1u << s->slot;
    ++s_x.stats.surface_uploads;
    return 1;
}

int psx_openxr_surface_get(int slot, XrSurface* out) {
    if (slot < 0 || slot > 1 || !out || !s_x.stats.frame_open || !(s_x.surface_bits >> slot & 1u)) return 0;
    *out = s_x.surface[slot].desc;
    return 1;
}

void psx_openxr_stats(XrStats* out) {
    if (out) *out = s_x.stats;
}

int psx_openxr_pose_override(double x, double y, double z) {
    if (!within(x, 10.0) || !within(y, 10.0) || !within(z, 10.0)) return 0;
    s_x.pose_x = x, s_x.pose_y = y, s_x.pose_z = z;
    s_x.pose_on = 1;
    return 1;
}

int psx_openxr_pose_pitch_override(double degrees) {
    if (!within(degrees, 90.0)) return 0;
    s_x.pose_pitch = degrees;
    s_x.pose_on = 1;
    return 1;
}

void psx_openxr_pose_clear() {
    s_x.pose_x = s_x.pose_y = s_x.pose_z = s_x.pose_pitch = 0;
    s_x.pose_on = 0;
}

int psx_openxr_pose_bob(double orientations[8], double positions[6], int value) {
    if (!s_x.pose_on) return value;
    if (positions)
        for (int e = 0; e < 2; ++e) {
            positions[e * 3 + 0] += s_x.pose_x;
            positions[e * 3 + 1] += s_x.pose_y;
            positions[e * 3 + 2] += s_x.pose_z;
        }
    if (orientations && s_x.pose_pitch != 0) {
        const double half = s_x.pose_pitch * M_PI / 360.0;
        const double rx = std::sin(half), rw = std::cos(half);
        for (int e = 0; e < 2; ++e) {
            double* q = &orientations[e * 4];
            const double x = q[0], y = q[1], z = q[2], w = q[3];
            // q * (rx, 0, 0, rw)
            q[0] = w * rx + x * rw;
            q[1] = y * rw + z * rx;
            q[2] = z * rw - y * rx;
            q[3] = w * rw - x * rx;
        }
    }
    return value;
}

int xr_mirror_mode() {
    if (s_x.mirror < 0) {
        const char* v = base_env("PSX_VR_DESKTOP_MIRROR");
        if (!v || !*v)
            s_x.mirror = 1;
        else if (v[0] == '0')
            s_x.mirror = 0;
        else if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2"))
            s_x.mirror = 2;
        else if (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3"))
            s_x.mirror = 3;
        else
            s_x.mirror = 1;
    }
    return s_x.mirror;
}

int xr_mirror_active() { return xr_mirror_mode() != 0 && s_x.stats.running ? 1 : 0; }
void xr_mirror_env_reread() { s_x.mirror = -1; }

// --- Exported for plugins ------------------------------------------------------
extern "C" {

int psx_mod_openxr_enable(int enable) {
    if (transaction_active() || s_x.stats.frame_open) return 0;
    return psx_openxr_enable(enable);
}

void psx_mod_openxr_recenter() { psx_openxr_recenter(); }

int psx_mod_openxr_quad(double distance, double width, double height) {
    if (transaction_active()) return 0;
    return psx_openxr_quad(distance, width, height);
}

int psx_mod_openxr_surface(const XrSurface* surface) {
    if (transaction_active()) return 0;
    return psx_openxr_surface(surface);
}

int psx_mod_openxr_native_surface(double a, double b, double c) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || transaction_active() ||
        s_x.stats.frame_open || !s_x.stats.compiled)
        return 0;
    if (a == 0) {
        s_x.native_on = 0;
        return 0;
    }
    if (a < 0.25 || a > 20 || !(b > 0 && b <= 10) || c < 1 || c > 65536) return 0;
    s_x.native_a = a, s_x.native_b = b, s_x.native_c = c;
    return 0;
}

int psx_mod_openxr_begin(uint32_t width, uint32_t height, uint64_t value) {
    if (s_x.native_on || transaction_active() || width == 0 || width > 1024 || height == 0 || height > 512 ||
        gl_renderer_stereo_unavailable() != 0)
        return 0;
    const PassStereoStage* pub = gl_renderer_stereo_published();
    s_x.begin_pair_id = pub ? pub->pair_id : 0;
    return psx_openxr_begin(value);
}

int psx_mod_openxr_view() { return psx_openxr_view(); }

int psx_mod_openxr_input(XrInput* out) {
    if (transaction_active()) return 0;
    return psx_openxr_input(out);
}

int psx_mod_openxr_hands(XrHands* out) { return psx_openxr_hands(out); }

int psx_mod_openxr_end(int submit) {
    const PassStereoStage* pub = gl_renderer_stereo_published();
    if (submit && pub && !transaction_active() && pub->pair_id != s_x.begin_pair_id) {
        psx_openxr_pair_metadata(pub->pair_id, pub->guest_cycle);
        return psx_openxr_end(1, xr_eye_copy);
    }
    return psx_openxr_end(0, xr_eye_copy);
}

}  // extern "C"

// --- The routines handed to the XR layer ---------------------------------------
namespace kxgl {
namespace {

const char* const kXrCopyFs =
    "#version 330 core\n"
    "uniform sampler2D u_tex;\n"
    "uniform float u_gamma;\n"
    "uniform int u_linear;\n"
    "uniform int u_keep_alpha;\n"
    "in vec2 v_uv;\n"
    "out vec4 frag;\n"
    "void main() {\n"
    "  vec4 c = texture(u_tex, v_uv);\n"
    "  if (u_gamma > 0.0 && u_gamma != 1.0) c.rgb = pow(max(c.rgb, vec3(0.0)), vec3(1.0 / u_gamma));\n"
    // A linear target is read by the headset as linear light.
    "  if (u_linear != 0) {\n"
    "    vec3 lo = c.rgb / 12.92;\n"
    "    vec3 hi = pow((c.rgb + 0.055) / 1.055, vec3(2.4));\n"
    "    c.rgb = mix(hi, lo, vec3(lessThanEqual(c.rgb, vec3(0.04045))));\n"
    "  }\n"
    "  frag = vec4(c.rgb, u_keep_alpha != 0 ? c.a : 1.0);\n"
    "}\n";

// A surface quad as a strip: top-left, bottom-left, top-right, bottom-right.
const char* const kXrQuadVs =
    "#version 330 core\n"
    "uniform vec4 u_corner[4];\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "  v_uv = vec2(gl_VertexID >= 2 ? 1.0 : 0.0, (gl_VertexID & 1) != 0 ? 1.0 : 0.0);\n"
    "  gl_Position = u_corner[gl_VertexID];\n"
    "}\n";

GLuint s_native_tex = 0;
int s_native_w = 0, s_native_h = 0;

}  // namespace
GLuint g_xr_copy_program = 0, g_xr_quad_program = 0;
namespace {

GLuint xr_program(GLuint& program, const char* vs) {
    if (!program) program = build_program_ex(vs, kXrCopyFs, 0);
    return program;
}

void colour_uniforms(GLuint program, GLenum target_format, bool keep_alpha) {
    glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
    glUniform1f(glGetUniformLocation(program, "u_gamma"), ps.pic.gamma);
    glUniform1i(glGetUniformLocation(program, "u_linear"), target_format != GL_SRGB8_ALPHA8);
    glUniform1i(glGetUniformLocation(program, "u_keep_alpha"), keep_alpha ? 1 : 0);
}

void nearest_clamped() {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Points a temporary framebuffer at target, runs draw (given a second,
// unattached framebuffer to read through) and puts back every piece of GL
// state the routines touch.
template <typename Draw>
int with_target(GLuint target, int width, int height, Draw draw) {
    GLint read_fb = 0, draw_fb = 0, program = 0, tex = 0, active = 0, vao = 0, unpack_buf = 0, viewport[4];
    GLint unpack_align = 4, unpack_row = 0, blend_fn[4];
    GLfloat clear[4];
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fb);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fb);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buf);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack_align);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &unpack_row);
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend_fn[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend_fn[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_fn[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_fn[3]);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    const GLenum caps[] = {GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB, GL_BLEND, GL_DEPTH_TEST, GL_CULL_FACE};
    GLboolean enabled[5];
    for (int i = 0; i < 5; ++i) {
        enabled[i] = glIsEnabled(caps[i]);
        glDisable(caps[i]);
    }
    GLuint fb[2] = {0, 0};
    glGenFramebuffers(2, fb);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb[0]);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    int ok = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (ok) {
        glViewport(0, 0, width, height);
        ok = draw(fb[1]);
    }
    glFlush();
    glDeleteFramebuffers(2, fb);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read_fb));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw_fb));
    glUseProgram(GLuint(program));
    glBindVertexArray(GLuint(vao));
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    glActiveTexture(GLenum(active));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, GLuint(unpack_buf));
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack_align);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack_row);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glBlendFuncSeparate(GLenum(blend_fn[0]), GLenum(blend_fn[1]), GLenum(blend_fn[2]), GLenum(blend_fn[3]));
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    for (int i = 0; i < 5; ++i)
        if (enabled[i]) glEnable(caps[i]);
    return ok;
}

// Copies src (sw x sh) into the whole target: a plain blit when nothing needs
// converting, else a draw through the colour conversion. flip turns rows
// stored bottom first into the target's top-first order.
int copy_picture(GLuint read_fb, GLuint src, int sw, int sh, int width, int height, GLenum target_format,
                 bool flip) {
    if (target_format == GL_SRGB8_ALPHA8 && ps.pic.gamma == 1.0f) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fb);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, src, 0);
        glBlitFramebuffer(0, 0, sw, sh, 0, flip ? height : 0, width, flip ? 0 : height, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
        return 1;
    }
    const GLuint program = xr_program(g_xr_copy_program, kPresentVs);
    if (!program) return 0;
    glUseProgram(program);
    colour_uniforms(program, target_format, false);
    glUniform4f(glGetUniformLocation(program, "u_uv_rect"), 0.0f, flip ? 0.0f : 1.0f, 1.0f, flip ? 1.0f : 0.0f);
    glBindTexture(GL_TEXTURE_2D, src);
    glBindVertexArray(g.vao_empty);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return 1;
}

// The eye's field of view as tangents (left, right, up, down); a quarter
// turn across each way while no session reports one.
void eye_tangents(int eye, double t[4]) {
    const float* f = s_x.stats.views[eye].fov_lrud;
    const bool known = f[1] > f[0] && f[2] > f[3] && f[0] > -1.5f && f[1] < 1.5f && f[3] > -1.5f && f[2] < 1.5f;
    const double fov[4] = {known ? f[0] : -M_PI / 4, known ? f[1] : M_PI / 4, known ? f[2] : M_PI / 4,
                           known ? f[3] : -M_PI / 4};
    for (int i = 0; i < 4; ++i) t[i] = std::tan(fov[i]);
}

// The four corners of a surface in clip space: its local corners turned by
// its orientation and moved to its position in front of the eye (which looks
// down -z), then projected through the eye's field of view. Image rows run
// downwards in the target, so clip y is mirrored.
void surface_corners(const XrSurface& s, const double t[4], float out[16]) {
    double q[4] = {s.orientation[0], s.orientation[1], s.orientation[2], s.orientation[3]};
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= len;
    const double hw = s.width_m / 2.0, hh = s.height_m / 2.0;
    const double local[4][2] = {{-hw, hh}, {-hw, -hh}, {hw, hh}, {hw, -hh}};
    constexpr double kNear = 0.01, kFar = 1000.0;
    for (int k = 0; k < 4; ++k) {
        const double v[3] = {local[k][0], local[k][1], 0.0};
        // v + 2w (q x v) + 2 q x (q x v)
        const double c1[3] = {q[1] * v[2] - q[2] * v[1], q[2] * v[0] - q[0] * v[2], q[0] * v[1] - q[1] * v[0]};
        const double c2[3] = {q[1] * c1[2] - q[2] * c1[1], q[2] * c1[0] - q[0] * c1[2],
                              q[0] * c1[1] - q[1] * c1[0]};
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = v[i] + 2 * q[3] * c1[i] + 2 * c2[i] + s.position[i];
        float* o = &out[4 * k];
        o[0] = float((2 * p[0] + (t[1] + t[0]) * p[2]) / (t[1] - t[0]));
        o[1] = -float((2 * p[1] + (t[2] + t[3]) * p[2]) / (t[2] - t[3]));
        o[2] = float(-(kFar + kNear) / (kFar - kNear) * p[2] - 2 * kFar * kNear / (kFar - kNear));
        o[3] = float(-p[2]);
    }
}

// Draws each submitted surface into the cleared target, slot 0 first.
int draw_surfaces(int eye, GLenum target_format) {
    const GLuint program = xr_program(g_xr_quad_program, kXrQuadVs);
    if (!program) return 0;
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(program);
    colour_uniforms(program, target_format, true);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    nearest_clamped();
    glBindVertexArray(g.vao_empty);
    double t[4];
    eye_tangents(eye, t);
    for (int slot = 0; slot < 2; ++slot) {
        if (!(s_x.surface_bits >> slot & 1u)) continue;
        const XrSurface& s = s_x.surface[slot].desc;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(s.width), GLsizei(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     s.pixels);
        float corners[16];
        surface_corners(s, t, corners);
        glUniform4fv(glGetUniformLocation(program, "u_corner"), 4, corners);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    glDeleteTextures(1, &tex);
    return 1;
}

bool target_args(int eye, GLuint target, int width, int height) {
    return eye >= 0 && eye <= 1 && target && width >= 1 && height >= 1;
}

}  // namespace
}  // namespace kxgl

namespace {
// The context that built the programs and the window copy is going away.
void xr_copy_release() {
    if (kxgl::g.context) {
        for (GLuint* p : {&kxgl::g_xr_copy_program, &kxgl::g_xr_quad_program})
            if (*p) kxgl::glDeleteProgram(*p);
        if (kxgl::s_native_tex) glDeleteTextures(1, &kxgl::s_native_tex);
    }
    kxgl::g_xr_copy_program = kxgl::g_xr_quad_program = 0;
    kxgl::s_native_tex = 0;
    kxgl::s_native_w = kxgl::s_native_h = 0;
}
}  // namespace

int xr_eye_copy(int eye, unsigned int target, int width, int height, unsigned int target_format) {
    using namespace kxgl;
    if (!target_args(eye, target, width, height)) return 0;
    borrow_if_needed("xr_eye_copy");
    if (s_x.surface_bits)
        return with_target(target, width, height, [&](GLuint) { return draw_surfaces(eye, target_format); });
    const PassStereoStage* st = gl_renderer_stereo_published();
    if (!st || !st->tex[eye]) return 0;
    // The eye texture holds VRAM rows top first, as the target wants them.
    return with_target(target, width, height, [&](GLuint read_fb) {
        return copy_picture(read_fb, st->tex[eye], st->w[eye], st->h[eye], width, height, target_format, false);
    });
}

int xr_native_copy(int eye, unsigned int target, int width, int height, unsigned int target_format) {
    using namespace kxgl;
    if (!target_args(eye, target, width, height)) return 0;
    borrow_if_needed("xr_native_copy");
    int W = 0, H = 0;
    if (!g.context || !window_size(&W, &H) || W < 1 || H < 1) return 0;
    return with_target(target, width, height, [&](GLuint read_fb) {
        if (!s_native_tex) glGenTextures(1, &s_native_tex);
        glBindTexture(GL_TEXTURE_2D, s_native_tex);
        if (s_native_w != W || s_native_h != H) {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            nearest_clamped();
            s_native_w = W, s_native_h = H;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
        // Window rows are bottom first.
        return copy_picture(read_fb, s_native_tex, W, H, width, height, target_format, true);
    });
}
