// Stereo stages: two sets of eye textures, one being written by the eyes of
// the pair in progress and one published for the present. Publishing flips
// them, so a failed pair never disturbs the picture on screen.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/beneath_files.h"
#include "base/png_write.h"
#include "render/gl/gl_internal.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/present/present_internal.h"

namespace {

constexpr int kMaxRecords = 100;

struct Stages {
    PassStereoStage stage[2];
    int published_index;  // the other one is written
    int published;
    int mode;
    int dump_left;
    std::vector<StereoCaptureRecord> records;
    unsigned int read_fbo, read_tex;
    int read_w, read_h;
};
Stages s_st;
int s_dump_fd = -1;

PassStereoStage& write_stage() { return s_st.stage[1 - s_st.published_index]; }

void clear_staged() {
    s_st.stage[0].staged = 0;
    s_st.stage[1].staged = 0;
}

int set_mode(int mode) {
    if (mode != s_st.mode) {
        s_st.published = 0;
        clear_staged();
    }
    s_st.mode = mode;
    return 1;
}

}  // namespace

namespace kxgl {
namespace {

// One RGB row-major picture of a texture, rows in VRAM order (top first).
bool read_rgb(unsigned int tex, int w, int h, std::vector<uint8_t>* out) {
    out->assign(size_t(w) * size_t(h) * 3, 0);
    if (!s_st.read_fbo) glGenFramebuffers(1, &s_st.read_fbo);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, s_st.read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out->data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

void write_png(const char* name, const uint8_t* rgb, int w, int h) {
    BaseBeneathFile f;
    if (s_dump_fd < 0 || !base_beneath_create(s_dump_fd, name, &f, nullptr)) return;
    if (png_write_rgb(f.file, rgb, w, h)) base_beneath_commit(&f, nullptr);
    else base_beneath_abandon(&f);
}

void dump_pair(const PassStereoStage& st) {
    const int w = st.w[0], h = st.h[0];
    std::vector<uint8_t> left, right;
    drain_gl_errors();
    if (!read_rgb(st.tex[0], w, h, &left) || !read_rgb(st.tex[1], w, h, &right)) return;
    char path[512];
    const auto id = static_cast<unsigned long long>(st.pair_id);
    std::snprintf(path, sizeof path, "p%06llu_left.png", id);
    write_png(path, left.data(), w, h);
    std::snprintf(path, sizeof path, "p%06llu_right.png", id);
    write_png(path, right.data(), w, h);
    std::vector<uint8_t> sbs(size_t(w) * 2 * size_t(h) * 3);
    const size_t row = size_t(w) * 3;
    for (int y = 0; y < h; ++y) {
        std::memcpy(&sbs[size_t(y) * row * 2], &left[size_t(y) * row], row);
        std::memcpy(&sbs[size_t(y) * row * 2 + row], &right[size_t(y) * row], row);
    }
    std::snprintf(path, sizeof path, "p%06llu_sbs.png", id);
    write_png(path, sbs.data(), w * 2, h);
}

int readback(int w, int h, uint8_t* pixels) {
    const PassStereoStage& st = write_stage();
    GLint saved_read = 0, saved_draw = 0, saved_tex = 0, saved_align = 0, saved_pbo = 0, saved_row = 0,
          saved_skip_rows = 0, saved_skip_px = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &saved_read);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_draw);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &saved_tex);
    glGetIntegerv(GL_PACK_ALIGNMENT, &saved_align);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &saved_pbo);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &saved_row);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &saved_skip_rows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &saved_skip_px);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FRAMEBUFFER_SRGB);
    drain_gl_errors();
    int ok = 1;
    if (s_st.read_w != w || s_st.read_h != 2 * h || !s_st.read_tex) {
        if (!s_st.read_tex) glGenTextures(1, &s_st.read_tex);
        glBindTexture(GL_TEXTURE_2D, s_st.read_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, 2 * h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_st.read_w = w, s_st.read_h = 2 * h;
    }
    GLuint target = 0, src = 0;
    glGenFramebuffers(1, &target);
    glGenFramebuffers(1, &src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_st.read_tex, 0);
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
        ok = 0;
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
        for (int e = 0; e < 2; ++e) {
            glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, st.tex[e], 0);
            glBlitFramebuffer(0, 0, st.w[e], st.h[e], 0, e * h, w, e * h + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, target);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    }
    glDeleteFramebuffers(1, &target);
    glDeleteFramebuffers(1, &src);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(saved_read));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(saved_draw));
    glBindTexture(GL_TEXTURE_2D, GLuint(saved_tex));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(saved_pbo));
    glPixelStorei(GL_PACK_ALIGNMENT, saved_align);
    glPixelStorei(GL_PACK_ROW_LENGTH, saved_row);
    glPixelStorei(GL_PACK_SKIP_ROWS, saved_skip_rows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, saved_skip_px);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    return ok;
}

void release_read_target() {
    if (g.context) {
        if (s_st.read_fbo) glDeleteFramebuffers(1, &s_st.read_fbo);
        if (s_st.read_tex) glDeleteTextures(1, &s_st.read_tex);
    }
    s_st.read_fbo = s_st.read_tex = 0;
    s_st.read_w = s_st.read_h = 0;
}

}  // namespace
}  // namespace kxgl

PassStereoStage* render_pass_write_stage() { return &write_stage(); }
PassStereoStage* render_pass_stage(int i) { return &s_st.stage[i & 1]; }
const PassStereoStage* gl_renderer_stereo_published() {
    return s_st.published ? &s_st.stage[s_st.published_index] : nullptr;
}

void gl_renderer_stereo_stage_reset() { write_stage().staged = 0; }

void gl_renderer_stereo_reset() {
    s_st.published = 0;
    clear_staged();
    s_st.mode = 0;
    gl_renderer_stereo_dump_arm(-1, 0);
    s_st.records.clear();
    kxgl::ps.pairs = 0;
}

int gl_renderer_stereo_stage_readback_pair(int w, int h, uint8_t* pixels) {
    if (w < 1 || w > 1024 || h < 1 || h > 512 || !pixels || (write_stage().staged & 3u) != 3u) return 0;
    kxgl::borrow_if_needed("stereo_readback");
    return kxgl::readback(w, h, pixels);
}

namespace {

int publish(uint64_t pair_id, uint64_t guest_cycle, const GteRenderView* views, int count) {
    PassStereoStage& st = write_stage();
    st.pair_id = pair_id;
    st.guest_cycle = guest_cycle;
    st.view_count = uint32_t(count);
    for (int v = 0; v < count; ++v) st.views[v] = views ? views[v] : GteRenderView{};
    s_st.published_index = 1 - s_st.published_index;
    s_st.published = 1;
    return 1;
}

bool same_sizes(const PassStereoStage& st, int count) {
    for (int v = 1; v < count; ++v)
        if (st.w[v] != st.w[0] || st.h[v] != st.h[0]) return false;
    return st.w[0] > 0 && st.h[0] > 0;
}

}  // namespace

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const GteRenderView* views) {
    kxgl::borrow_if_needed("stereo_publish");
    const PassStereoStage& st = write_stage();
    if (st.staged != 3u || !same_sizes(st, 2)) return 0;
    publish(pair_id, guest_cycle, views, 2);
    if (s_st.dump_left > 0) {
        const PassStereoStage& shown = s_st.stage[s_st.published_index];
        kxgl::dump_pair(shown);
        if (s_st.records.size() < size_t(kMaxRecords))
            s_st.records.push_back(StereoCaptureRecord{pair_id, guest_cycle, uint32_t(shown.w[0]),
                                                       uint32_t(shown.h[0]), {shown.views[0], shown.views[1]}});
        if (--s_st.dump_left == 0) gl_renderer_stereo_dump_arm(-1, 0);
    }
    return 1;
}

int gl_renderer_local_grid_publish(uint64_t pair_id, uint64_t guest_cycle, const GteRenderView* views, int count) {
    kxgl::borrow_if_needed("local_grid_publish");
    const PassStereoStage& st = write_stage();
    if ((count != 3 && count != 4) || st.staged != (1u << count) - 1u || !same_sizes(st, count)) return 0;
    return publish(pair_id, guest_cycle, views, count);
}

// Only the local layouts drop what was published for another layout.
int gl_renderer_stereo_set_presentation(int mode) {
    s_st.mode = mode == 1 ? 1 : 0;
    return 1;
}
int gl_renderer_local_pair_set_presentation(int on) { return set_mode(on ? 2 : 0); }
int gl_renderer_local_grid_set_presentation(int on) { return set_mode(on ? 3 : 0); }
int gl_renderer_local_triple_set_presentation(int on) { return set_mode(on ? 4 : 0); }
int gl_renderer_stereo_presentation() { return s_st.mode; }

void gl_renderer_stereo_diag(StereoDiag* out) {
    if (!out) return;
    const PassStereoStage& p = s_st.stage[s_st.published_index];
    *out = StereoDiag{s_st.published, p.pair_id, p.guest_cycle, p.w[0], p.h[0], write_stage().staged, s_st.mode,
                      kxgl::ps.pairs};
}

void gl_renderer_stereo_dump_arm(int folder_fd, int count) {
    if (s_dump_fd >= 0) close(s_dump_fd);
    s_dump_fd = -1;
    s_st.dump_left = 0;
    if (folder_fd >= 0 && count > 0) {
        s_dump_fd = folder_fd;
        s_st.dump_left = std::min(count, kMaxRecords);
        s_st.records.clear();
    } else if (folder_fd >= 0) {
        close(folder_fd);
    }
}

int gl_renderer_stereo_capture_records(StereoCaptureRecord* out, int max) {
    const int n = std::min<int>(max, int(s_st.records.size()));
    for (int i = 0; i < n; ++i) out[i] = s_st.records[size_t(i)];
    return n < 0 ? 0 : n;
}

void gl_renderer_stereo_release() { kxgl::release_read_target(); }
