// Pass generations: the pictures a frame's planned passes rendered, kept in
// one of three slots from the frame that made them until the next real frame
// has been shown. Emulation thread, or the render thread from the present
// loop; the GL context is borrowed by the callers.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/beneath_files.h"
#include "base/png_write.h"
#include "exec/abi/cpu_state.h"
#include "render/gl/gl_internal.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/passes/render_pass_mod.h"
#include "render/gl/passes/render_pass_plan.h"

namespace kxgl {
namespace {

// Copies a rectangle of the framebuffer into a slot texture.
int gen_capture(GLuint fbo, int x, int y, int w, int h, GLuint tex) {
    drain_gl_errors();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, fbo);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, w, h);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return glGetError() == GL_NO_ERROR;
}

GLuint gen_make_texture(int w, int h) {
    drain_gl_errors();
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (tex && glGetError() == GL_NO_ERROR) return tex;
    if (tex) glDeleteTextures(1, &tex);
    return 0;
}

void gen_delete_textures(int n, const GLuint* tex) {
    if (n > 0 && g.context) glDeleteTextures(n, tex);
}

void gen_read_rgb(GLuint* fbo, GLuint tex, int w, int h, uint8_t* rgb) {
    if (!*fbo) glGenFramebuffers(1, fbo);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, *fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
}

void gen_delete_fbo(GLuint* fbo) {
    if (*fbo && g.context) glDeleteFramebuffers(1, fbo);
    *fbo = 0;
}

}  // namespace
}  // namespace kxgl



namespace {

struct SlotTextures {
    GLuint tex[kPassGenImages];
    int count, w, h;
};

struct Generations {
    PassGeneration slot[kPassGenSlots];
    SlotTextures tex[kPassGenSlots];
    int shown = 0, write = 0, pending = -1;
    uint64_t next_serial = 0;
    PassGenDiag diag;
    int dump_left;
    uint64_t dump_seq;
    GLuint read_fbo;
};
Generations s_g;
int s_dump_fd = -1;

uint32_t busy_mask() {
    uint32_t m = 0;
    for (int i = 0; i < kPassGenSlots; ++i)
        if (s_g.slot[i].valid) m |= 1u << i;
    return m;
}

uint64_t serial_of(int i) { return s_g.slot[i].serial; }

void drop(int i) {
    if (i < 0 || i >= kPassGenSlots) return;
    s_g.slot[i].valid = 0;
    s_g.slot[i].promoted = 0;
}

void dump_generation(int i) {
    if (s_g.dump_left <= 0 || s_dump_fd < 0) return;
    const PassGeneration& gen = s_g.slot[i];
    const SlotTextures& t = s_g.tex[i];
    std::vector<uint8_t> rgb(size_t(t.w) * size_t(t.h) * 3);
    for (uint32_t p = 0; p < gen.count && int(p) < t.count; ++p) {
        kxgl::gen_read_rgb(&s_g.read_fbo, t.tex[p], t.w, t.h, rgb.data());
        char name[64];
        std::snprintf(name, sizeof name, "g%03llu_%02u_a%05u.png", static_cast<unsigned long long>(s_g.dump_seq), p,
                      gen.alphas[p]);
        BaseBeneathFile f;
        if (base_beneath_create(s_dump_fd, name, &f, nullptr)) {
            if (png_write_rgb(f.file, rgb.data(), t.w, t.h)) base_beneath_commit(&f, nullptr);
            else base_beneath_abandon(&f);
        }
    }
    ++s_g.dump_seq;
    if (--s_g.dump_left == 0) gl_renderer_pass_dump_arm(-1, 0);
}

}  // namespace

PassGeneration* pass_write_generation() { return &s_g.slot[s_g.write]; }
const PassGeneration* pass_generation_slot(int i) { return i >= 0 && i < kPassGenSlots ? &s_g.slot[i] : nullptr; }
int pass_generation_shown() { return s_g.shown; }
int pass_generation_pending() { return s_g.pending; }
PassGenDiag gl_renderer_pass_diag() { return s_g.diag; }

int pass_gen_reserve(int slot, int count, int w, int h) {
    if (slot < 0 || slot >= kPassGenSlots || count < 0 || count > kPassGenImages ||
        count > render_pass_image_limit(w, h))
        return 0;
    SlotTextures& t = s_g.tex[slot];
    if (t.count && (t.w != w || t.h != h)) {
        kxgl::gen_delete_textures(t.count, t.tex);
        std::memset(t.tex, 0, sizeof t.tex);
        t.count = 0;
    }
    t.w = w, t.h = h;
    while (t.count < count) {
        const GLuint tex = kxgl::gen_make_texture(w, h);
        if (!tex) return 0;
        t.tex[t.count++] = tex;
    }
    return 1;
}

int pass_generation_open(const PassGenOpen& o) {
    uint64_t serials[kPassGenSlots];
    for (int i = 0; i < kPassGenSlots; ++i) serials[i] = serial_of(i);
    const int w = render_pass_generation_write(s_g.shown, busy_mask(), serials, kPassGenSlots);
    if (w < 0 || !pass_gen_reserve(w, 1, o.capture_w, o.capture_h)) return 0;
    PassGeneration& gen = s_g.slot[w];
    gen = PassGeneration{};
    gen.index = w;
    gen.serial = ++s_g.next_serial;
    gen.open_cycle = psx_cycle_count;
    std::memcpy(gen.gen_rect, o.gen_rect, sizeof gen.gen_rect);
    std::memcpy(gen.rect, o.pass_rect, sizeof gen.rect);
    gen.capture_w = o.capture_w, gen.capture_h = o.capture_h;
    gen.wide = o.wide;
    gen.planned = std::max(1, o.planned_count);
    gen.flip_shown = gl_renderer_pass_flip_shown();
    kxgl::gen_capture(o.fbo, o.src[0], o.src[1], o.capture_w, o.capture_h, s_g.tex[w].tex[0]);
    gen.count = 1;
    gen.alphas[0] = 0;
    gen.valid = 1;
    s_g.write = w;
    return 1;
}

void pass_generation_add(unsigned int fbo, int x, int y, uint32_t alpha) {
    PassGeneration& gen = s_g.slot[s_g.write];
    if (!gen.valid || gen.promoted || gen.count > 16) return;
    if (int(gen.count) + 1 > render_pass_image_limit(gen.capture_w, gen.capture_h)) return;
    SlotTextures& t = s_g.tex[s_g.write];
    if (!pass_gen_reserve(s_g.write, int(gen.count) + 1, gen.capture_w, gen.capture_h)) return;
    // The spare texture past the pictures takes the capture, then moves into place.
    GLuint spare = t.tex[gen.count];
    if (!kxgl::gen_capture(fbo, x, y, gen.capture_w, gen.capture_h, spare)) return;
    const uint32_t pos = render_pass_alpha_position(gen.alphas, gen.count, alpha);
    for (uint32_t j = gen.count; j > pos; --j) {
        gen.alphas[j] = gen.alphas[j - 1];
        t.tex[j] = t.tex[j - 1];
    }
    gen.alphas[pos] = alpha;
    t.tex[pos] = spare;
    ++gen.count;
}

void pass_generation_match(const RenderPassFrameKey& frame, uint64_t vblank_period) {
    uint32_t matches = 0;
    uint64_t serials[kPassGenSlots];
    for (int i = 0; i < kPassGenSlots; ++i) {
        serials[i] = serial_of(i);
        PassGeneration& gen = s_g.slot[i];
        if (!gen.valid || gen.promoted) continue;
        const uint64_t limit = uint64_t(gen.planned) * 4u * vblank_period;
        if (psx_cycle_count < gen.open_cycle || psx_cycle_count - gen.open_cycle > limit) {
            drop(i);
            continue;
        }
        const RenderPassFrameKey key{gen.wide, gen.capture_w, gen.capture_h, gen.gen_rect[0], gen.gen_rect[1]};
        if (render_pass_gen_flip_matches(&key, gen.flip_shown, &frame)) matches |= 1u << i;
    }
    s_g.pending = render_pass_generation_oldest(matches, serials, kPassGenSlots);
    if (s_g.pending < 0) {
        if (s_g.slot[s_g.shown].valid) ++s_g.diag.unmatched_flips;
        drop(s_g.shown);
    }
}

int pass_generation_promote(double start, double end, GLuint fbo, int x, int y) {
    const int p = s_g.pending;
    if (p < 0) return 0;
    if (p != s_g.shown) drop(s_g.shown);
    s_g.pending = -1;
    s_g.shown = p;
    PassGeneration& gen = s_g.slot[p];
    gen.promoted = 1;
    gen.start = start;
    gen.window = (end - start) * gen.planned;
    if (!gen.flip_shown && fbo) kxgl::gen_capture(fbo, x, y, gen.capture_w, gen.capture_h, s_g.tex[p].tex[0]);
    ++s_g.diag.promotions;
    dump_generation(p);
    return 1;
}

int pass_gen_pick(double tick, int hold, const RenderPassFrameKey& source, PassGenPick* out) {
    PassGeneration& gen = s_g.slot[s_g.shown];
    if (!gen.valid || !gen.promoted || !(gen.window > 0) || gen.wide != source.wide ||
        gen.capture_w != source.capture_w || gen.capture_h != source.capture_h)
        return 0;
    const double phase = (tick - gen.start) / gen.window;
    uint32_t lo = 0, hi = 0;
    float w = 0;
    if (!render_pass_gen_select_mode(gen.alphas, gen.count, hold, &lo, &hi, &w, phase)) {
        if (phase > 4.0) {
            drop(s_g.shown);
            ++s_g.diag.expired;
        }
        return 0;
    }
    ++s_g.diag.pass_presents;
    if (lo != hi) ++s_g.diag.blended_presents;
    if (phase > 1.015625) ++s_g.diag.late_presents;
    if (out) *out = PassGenPick{s_g.tex[s_g.shown].tex[lo], s_g.tex[s_g.shown].tex[hi], w};
    return 1;
}

uint32_t gl_renderer_pass_image_textures(uint64_t* bytes) {
    uint32_t n = 0;
    uint64_t b = 0;
    for (const SlotTextures& t : s_g.tex) {
        n += uint32_t(t.count);
        b += uint64_t(t.count) * uint64_t(t.w) * uint64_t(t.h) * 4u;
    }
    if (bytes) *bytes = b;
    return n;
}

void gl_renderer_pass_dump_arm(int folder_fd, int count) {
    if (s_dump_fd >= 0) close(s_dump_fd);
    s_dump_fd = -1;
    s_g.dump_left = 0;
    if (folder_fd >= 0 && count > 0) {
        s_dump_fd = folder_fd;
        s_g.dump_left = count;
    } else if (folder_fd >= 0) {
        close(folder_fd);
    }
}

void pass_generations_reset() {
    for (int i = 0; i < kPassGenSlots; ++i) drop(i);
    s_g.pending = -1;
}

void pass_generations_release() {
    for (SlotTextures& t : s_g.tex) {
        kxgl::gen_delete_textures(t.count, t.tex);
        t = SlotTextures{};
    }
    kxgl::gen_delete_fbo(&s_g.read_fbo);
    pass_generations_reset();
}

void pass_generation_note_early() { ++s_g.diag.early_presents; }
