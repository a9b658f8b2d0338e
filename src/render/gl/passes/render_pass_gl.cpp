// The OpenGL side of render passes: whether a pass may run, backups of every
// VRAM copy under the pass rectangle, the journal of writes outside it, the
// picture capture, the restore and its verification.
#include <SDL3/SDL_timer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "render/gl/gl_backend.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_ring.h"
#include "render/gl/passes/render_pass_gl.h"
#include "render/gl/present/present_internal.h"
#include "base/env_switches.h"



namespace kxgl {
namespace {

// A colour target with an optional depth-stencil renderbuffer.
struct Target {
    GLuint tex = 0, rb = 0, fbo = 0;
    int w = 0, h = 0;
};

struct Bookkeeping {
    uint64_t cells[32];
    UploadRect uploads[kUploadSlots];
    int upload_count;
    RectRec pack, written, hires, band;
    int gl_written;
    DrawState ds;
    uint64_t scene_prims, culled, marked, flushes, tex_prims, tex_flushes;
};

struct Backup {
    Target hr, raw, wide;
    std::vector<uint16_t> cpu;
    Bookkeeping book;
    int rect[4];
    int scale;
    GLuint wide_src;  // the wide framebuffer the rectangle lay on, 0 none
    int wide_slot;
    int has_wide;
    int valid;
};

struct Side {
    int active;
    int local_mode;
    int kind;
    int rect[4];
    int wide;
    GLuint wide_fbo;
    int wide_slot;
    uint64_t tex_mark, textures_created;
    int gen_src[2];  // where a pass picture is read from
    Backup bk;
    RenderPassJournal journal;
    Target jhr[kJournalEntries], jraw[kJournalEntries];
    std::vector<uint8_t> verify_hr, verify_raw, check_hr, check_raw;
    uint64_t verify_cpu_hash;
    int verify_result = 1;
    uint64_t leaks, journaled, reused, kept_local;
    unsigned refused_prints;
    int force_refuse = -1;
    int verify_env = -1;
    RenderPassGlDiag diag;
};
Side s;

bool verify_on() {
    if (s.verify_env < 0) {
        s.verify_env = base_env_on("PSX_RENDER_PASS_VERIFY") ? 1 : 0;
    }
    return s.verify_env != 0;
}

bool force_refused() {
    if (s.force_refuse < 0) {
        s.force_refuse = base_env_on("PSX_RENDER_PASS_REFUSE") ? 1 : 0;
        if (s.force_refuse) std::printf("kestrix: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    }
    return s.force_refuse != 0;
}

int scale() { return std::max(1, g.effective_scale); }

void set_text(char* dst, size_t n, const char* text) { std::snprintf(dst, n, "%s", text ? text : ""); }

void fail_reason(const char* reason) { set_text(s.diag.reason, sizeof s.diag.reason, reason); }

// Makes (or keeps, when the size is unchanged) a colour target.
int pass_make_color_fbo(Target* t, bool depth_stencil, int w, int h, GLint internal, GLenum format, GLenum type,
                        const char* resource) {
    if (t->fbo && t->w == w && t->h == h && (!depth_stencil || t->rb)) return 1;
    s.diag.gl_error_before = glGetError();
    if (t->fbo) glDeleteFramebuffers(1, &t->fbo);
    if (t->tex) glDeleteTextures(1, &t->tex);
    if (t->rb) glDeleteRenderbuffers(1, &t->rb);
    *t = Target{};
    ++s.textures_created;
    t->tex = make_tex(internal, w, h, format, type);
    if (depth_stencil) {
        glGenRenderbuffers(1, &t->rb);
        glBindRenderbuffer(GL_RENDERBUFFER, t->rb);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    glGenFramebuffers(1, &t->fbo);
    gl_bind_fb_direct(GL_FRAMEBUFFER, t->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->tex, 0);
    if (t->rb) glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->rb);
    const GLenum st = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl_bind_fb_direct(GL_FRAMEBUFFER, 0);
    const GLenum err = glGetError();
    if (st != GL_FRAMEBUFFER_COMPLETE || err != GL_NO_ERROR) {
        if (st != GL_FRAMEBUFFER_COMPLETE) std::printf("kestrix: GL FBO incomplete (0x%X)\n", unsigned(st));
        s.diag.fbo_status = st;
        s.diag.gl_error = err;
        set_text(s.diag.resource, sizeof s.diag.resource, resource);
        t->w = t->h = 0;
        return 0;
    }
    t->w = w;
    t->h = h;
    return 1;
}

void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    glcap_disable(GL_SCISSOR_TEST);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, src);
    gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, dst);
    glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
    gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, 0);
}

void pass_verify_read(int x, int y, int w, int h, std::vector<uint8_t>* hr, std::vector<uint8_t>* raw) {
    const int sc = scale();
    hr->resize(size_t(sc) * sc * w * h * 4);
    raw->resize(size_t(w) * h * 2);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, g.hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x * sc, y * sc, w * sc, h * sc, GL_RGBA, GL_UNSIGNED_BYTE, hr->data());
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, g.vram16_fbo);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw->data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
}

uint64_t cpu_vram_hash() {
    return c.cpu_vram ? render_pass_fold(kRenderPassHashSeed, c.cpu_vram, size_t(kVramW) * kVramH * 2) : 0;
}

// The native-wide surface whose base x is x: its slot, or -1.
int pass_wide_fbo_for(int x, GLuint* fbo) {
    for (int i = 0; i < kWideSlots; ++i) {
        WideSurface w;
        if (wide_surface_get(i, &w) && w.base_x == x) {
            *fbo = w.fbo;
            return i;
        }
    }
    *fbo = 0;
    return -1;
}

void save_book(Bookkeeping* b) {
    std::memcpy(b->cells, c.cells, sizeof b->cells);
    std::memcpy(b->uploads, c.uploads, sizeof b->uploads);
    b->upload_count = c.upload_count;
    b->pack = c.pack;
    b->written = c.written;
    b->hires = c.hires;
    b->band = c.band;
    b->gl_written = c.gl_written;
    b->ds = ds;
    b->scene_prims = bs.scene_prims;
    b->culled = bs.culled;
    b->marked = bs.marked;
    b->flushes = bs.flushes;
    b->tex_prims = bs.tex_prims;
    b->tex_flushes = bs.tex_flushes;
}

void restore_book(const Bookkeeping& b) {
    std::memcpy(c.cells, b.cells, sizeof c.cells);
    std::memcpy(c.uploads, b.uploads, sizeof c.uploads);
    c.upload_count = b.upload_count;
    c.pack = b.pack;
    c.written = b.written;
    c.hires = b.hires;
    c.band = b.band;
    c.gl_written = b.gl_written;
    ds = b.ds;
    bs.scene_prims = b.scene_prims;
    bs.culled = b.culled;
    bs.marked = b.marked;
    bs.flushes = b.flushes;
    bs.tex_prims = b.tex_prims;
    bs.tex_flushes = b.tex_flushes;
}

void flush_pending() {
    flush_flat_batch("render_pass");
    flush_tex_batch("render_pass");
    flush_cpu_upload();
}

int availability(int kind) {
    if (!g.active || !g.context) return kPassUnavailable;
    if (kind != 0 && !g.hr_fbo) return kPassUnavailable;
    const bool is24 = gpu_display_is_depth24() != 0;
    if (kind == 1 && is24 && !rt_on_render_thread()) return kPassUnavailable;
    if ((kind == 2 || kind == 3) && is24) return kPassUnavailable;
    const PassBlendInfo bl = pass_blend_info();
    if (kind == 0 && !(bl.on && !bl.suspended && bl.source_passes && bl.guest_rate > 0)) return kPassUnavailable;
    if (force_refused()) return kPassRefused;
    if (g.window_mode) return kPassRefused;
    const bool cpu_auth = cpu_authoritative();
    if (kind == 0 && cpu_auth && !render_pass_netplay_enabled()) return kPassRefused;
    if (kind == 1 && cpu_auth) return kPassRefused;
    if (kind == 2 && !cpu_auth) return kPassRefused;
    if (kind == 1 && ds.wide_width > 0) return kPassRefused;
    if ((kind == 1 || kind == 3) && c.hd_mode) return kPassRefused;
    if (kind == 0 && !bl.captured) return kPassBusy;
    return kPassReady;
}

int make_backup(int x, int y, int w, int h) {
    const int sc = scale();
    Backup& b = s.bk;
    b.valid = 0;
    if (!pass_make_color_fbo(&b.hr, true, w * sc, h * sc, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, "backup_hr")) {
        fail_reason("backup_hr");
        return 0;
    }
    if (!pass_make_color_fbo(&b.raw, false, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, "backup_raw")) {
        fail_reason("backup_raw");
        return 0;
    }
    pass_blit(g.hr_fbo, b.hr.fbo, x * sc, y * sc, 0, 0, w * sc, h * sc, GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(g.vram16_fbo, b.raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    b.has_wide = 0;
    b.wide_src = 0;
    b.wide_slot = -1;
    if (s.wide && s.wide_fbo) {
        WideSurface ws;
        wide_surface_get(s.wide_slot, &ws);
        const int wsc = std::max(1, ws.level);
        const int ww = ws.width * wsc;
        if (!pass_make_color_fbo(&b.wide, true, ww, h * wsc, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, "backup_wide")) {
            fail_reason("backup_wide");
            return 0;
        }
        pass_blit(s.wide_fbo, b.wide.fbo, 0, y * wsc, 0, 0, ww, h * wsc,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        b.has_wide = 1;
        b.wide_src = s.wide_fbo;
        b.wide_slot = s.wide_slot;
    }
    if (c.cpu_vram) {
        try {
            b.cpu.resize(size_t(w) * h);
        } catch (...) {
            fail_reason("backup_cpu");
            return 0;
        }
        for (int r = 0; r < h; ++r)
            std::memcpy(&b.cpu[size_t(r) * w], c.cpu_vram + size_t(y + r) * kVramW + x, size_t(w) * 2);
    }
    save_book(&b.book);
    b.rect[0] = x;
    b.rect[1] = y;
    b.rect[2] = w;
    b.rect[3] = h;
    b.scale = sc;
    b.valid = 1;
    return 1;
}

int transaction_begin(int x, int y, int w, int h, int open_gen, int planned_count, int reuse, int kind) {
    s.diag = RenderPassGlDiag{};
    const int avail = availability(kind);
    const PassBlendInfo bl = pass_blend_info();
    s.diag.status = avail;
    s.diag.active = s.active;
    s.diag.open_gen = open_gen;
    s.diag.hr_scale = g.effective_scale;
    s.diag.out_scale = g.effective_scale;
    s.diag.source_path = bl.source_key;
    s.diag.capture_w = bl.capture_w;
    s.diag.capture_h = bl.capture_h;
    PassGeneration* gen = pass_write_generation();
    if (kind == 0 && gen) {
        s.diag.generation = gen->index;
        s.diag.valid = gen->valid;
        s.diag.promoted = gen->promoted;
        std::memcpy(s.diag.generation_rect, gen->rect, sizeof gen->rect);
    }
    if (avail != 0) {
        fail_reason("gl_status");
        return 0;
    }
    if (s.active) {
        fail_reason("gl_active");
        return 0;
    }
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > kVramW || y + h > kVramH) {
        fail_reason("rect_range");
        return 0;
    }
    s.tex_mark = s.textures_created;
    ++bs.flushes;
    flush_pending();
    s.wide = 0;
    s.wide_fbo = 0;
    s.wide_slot = -1;
    if (ds.wide_width > 0 && bl.source_key) {
        s.wide_slot = pass_wide_fbo_for(x, &s.wide_fbo);
        s.wide = s.wide_slot >= 0;
    }
    s.diag.wide = s.wide;
    int cap[4] = {x, y, w, h};
    if (kind == 0 && !s.wide && ps.view_rect[2] > 0 && ps.view_rect[3] > 0) {
        cap[0] = x + ps.view_rect[0];
        cap[1] = y + ps.view_rect[1];
        cap[2] = ps.view_rect[2];
        cap[3] = ps.view_rect[3];
        if (cap[0] < x || cap[1] < y || cap[0] + cap[2] > x + w || cap[1] + cap[3] > y + h) {
            fail_reason("present_crop");
            return 0;
        }
    }
    const int sc = scale();
    s.diag.requested_w = sc * (s.wide ? ds.wide_width : cap[2]);
    s.diag.requested_h = sc * cap[3];
    const int rect[4] = {x, y, w, h};
    if (kind == 0 && gen) {
        if (open_gen) {
            if (s.diag.requested_w != bl.capture_w || s.diag.requested_h != bl.capture_h) {
                fail_reason("capture_size");
                return 0;
            }
            PassGenOpen o{};
            std::memcpy(o.pass_rect, rect, sizeof rect);
            std::memcpy(o.gen_rect, cap, sizeof cap);
            o.capture_w = s.diag.requested_w;
            o.capture_h = s.diag.requested_h;
            o.wide = s.wide;
            o.planned_count = planned_count;
            o.fbo = s.wide ? s.wide_fbo : g.hr_fbo;
            o.src[0] = s.wide ? 0 : cap[0] * sc;
            o.src[1] = cap[1] * sc;
            if (!pass_generation_open(o)) {
                const bool capped = o.capture_w > 0 && o.capture_h > 0 && render_pass_image_limit(o.capture_w, o.capture_h) < 1;
                set_text(s.diag.resource, sizeof s.diag.resource, capped ? "generation_slot_cap" : "generation_texture");
                fail_reason("generation_reserve");
                return 0;
            }
            s.gen_src[0] = o.src[0];
            s.gen_src[1] = o.src[1];
        } else if (!gen->valid || gen->promoted || std::memcmp(gen->rect, rect, sizeof rect) != 0) {
            fail_reason("generation_state");
            return 0;
        }
    } else if (kind == 1 || kind == 3) {
        std::memcpy(render_pass_write_stage()->rect, rect, sizeof rect);
    }
    Backup& b = s.bk;
    if (reuse && b.valid && std::memcmp(b.rect, rect, sizeof rect) == 0 && b.scale == sc &&
        b.wide_src == (s.wide ? s.wide_fbo : 0)) {
        ++s.reused;
    } else if (!make_backup(x, y, w, h)) {
        return 0;
    }
    std::memcpy(s.rect, rect, sizeof rect);
    if (verify_on()) {
        pass_verify_read(x, y, w, h, &s.verify_hr, &s.verify_raw);
        s.verify_cpu_hash = cpu_vram_hash();
    }
    s.journal.count = 0;
    s.active = 1;
    s.kind = kind;
    s.local_mode = kind == 2 || (kind == 3 && cpu_authoritative());
    return 1;
}

void rollback_journal() {
    const int sc = scale();
    for (int i = s.journal.count; i-- > 0;) {
        const RenderPassJournalEntry& e = s.journal.e[i];
        pass_blit(s.jhr[i].fbo, g.hr_fbo, 0, 0, e.x * sc, e.y * sc, e.w * sc, e.h * sc,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s.jraw[i].fbo, g.vram16_fbo, 0, 0, e.x, e.y, e.w, e.h, GL_COLOR_BUFFER_BIT);
    }
    if (c.cpu_vram) render_pass_journal_rollback(&s.journal, c.cpu_vram, kVramW);
    s.journal.count = 0;
}

void transaction_restore_ex(bool keep_colour) {
    if (!s.active) return;
    rollback_journal();
    Backup& b = s.bk;
    const int sc = b.scale;
    const int x = b.rect[0], y = b.rect[1], w = b.rect[2], h = b.rect[3];
    pass_blit(b.hr.fbo, g.hr_fbo, 0, 0, x * sc, y * sc, w * sc, h * sc,
              keep_colour ? GLbitfield(GL_STENCIL_BUFFER_BIT) : GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    pass_blit(b.raw.fbo, g.vram16_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    if (b.has_wide) {
        GLuint now = 0;
        const int slot = pass_wide_fbo_for(x, &now);
        if (slot >= 0 && now == b.wide_src) {
            WideSurface ws;
            wide_surface_get(slot, &ws);
            const int wsc = std::max(1, ws.level);
            pass_blit(b.wide.fbo, now, 0, 0, 0, y * wsc, b.wide.w, h * wsc,
                      keep_colour ? GLbitfield(GL_STENCIL_BUFFER_BIT)
                                  : GLbitfield(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
            wide_surface_widen(slot, 0, y, ws.width, y + h);
        }
    }
    if (c.cpu_vram && b.cpu.size() == size_t(w) * h)
        for (int r = 0; r < h; ++r)
            std::memcpy(c.cpu_vram + size_t(y + r) * kVramW + x, &b.cpu[size_t(r) * w], size_t(w) * 2);
    restore_book(b.book);
    s.active = 0;
    s.local_mode = 0;
    b.valid = keep_colour ? 0 : 1;
    if (keep_colour) {
        present_dirty_rect(x, y, std::min(x + w, kVramW) - 1, std::min(y + h, kVramH) - 1, 1);
    } else if (verify_on()) {
        pass_verify_read(x, y, w, h, &s.check_hr, &s.check_raw);
        s.verify_result = s.check_hr == s.verify_hr && s.check_raw == s.verify_raw && cpu_vram_hash() == s.verify_cpu_hash;
    }
}

// Copies the scaled pass rectangle (or the wide surface's rows) into a texture.
void pass_capture_into(GLuint tex) {
    const int sc = scale();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    if (s.wide && s.wide_fbo) {
        WideSurface ws;
        wide_surface_get(s.wide_slot, &ws);
        const int wsc = std::max(1, ws.level);
        gl_bind_fb_direct(GL_READ_FRAMEBUFFER, s.wide_fbo);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, s.rect[1] * wsc, ws.width * wsc, s.rect[3] * wsc);
    } else {
        gl_bind_fb_direct(GL_READ_FRAMEBUFFER, g.hr_fbo);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s.rect[0] * sc, s.rect[1] * sc, s.rect[2] * sc, s.rect[3] * sc);
    }
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace
}  // namespace kxgl

using namespace kxgl;

// --- Pure helpers -----------------------------------------------------------------

int render_pass_vram_policy(const RenderPassJournal* journal, const int pass_rect[4], int vram_w, int vram_h,
                            int journaling_allowed, int x, int y, int w, int h, int out[4]) {
    if (w <= 0 || h <= 0) return kWriteAllow;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, vram_w), y1 = std::min(y + h, vram_h);
    if (x0 >= x1 || y0 >= y1) return kWriteAllow;
    auto inside = [&](int rx, int ry, int rw, int rh) {
        return x0 >= rx && y0 >= ry && x1 <= rx + rw && y1 <= ry + rh;
    };
    if (inside(pass_rect[0], pass_rect[1], pass_rect[2], pass_rect[3])) return kWriteAllow;
    const int n = journal ? journal->count : 0;
    for (int i = 0; i < n; ++i) {
        const RenderPassJournalEntry& e = journal->e[i];
        if (inside(e.x, e.y, e.w, e.h)) return kWriteAllow;
    }
    if (n >= kJournalEntries || !journaling_allowed) return kWriteRefuse;
    if (n == kJournalEntries - 1) {
        out[0] = 0;
        out[1] = 0;
        out[2] = vram_w;
        out[3] = vram_h;
    } else {
        out[0] = x0;
        out[1] = y0;
        out[2] = x1 - x0;
        out[3] = y1 - y0;
    }
    return kWriteJournal;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
    if (!j || j->count >= kJournalEntries || w <= 0 || h <= 0) return -1;
    RenderPassJournalEntry& e = j->e[j->count];
    const size_t need = size_t(w) * h;
    if (e.capacity < need) {
        void* grown = std::realloc(e.pixels, need * 2);
        if (!grown) return -1;
        e.pixels = static_cast<uint16_t*>(grown);
        e.capacity = need;
    }
    if (vram)
        for (int r = 0; r < h; ++r)
            std::memcpy(e.pixels + size_t(r) * w, vram + size_t(y + r) * stride + x, size_t(w) * 2);
    e.x = x;
    e.y = y;
    e.w = w;
    e.h = h;
    return j->count++;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride) {
    if (!j) return;
    for (int i = j->count; i-- > 0;) {
        const RenderPassJournalEntry& e = j->e[i];
        if (vram && e.pixels)
            for (int r = 0; r < e.h; ++r)
                std::memcpy(vram + size_t(e.y + r) * stride + e.x, e.pixels + size_t(r) * e.w, size_t(e.w) * 2);
    }
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
    if (!j) return;
    for (RenderPassJournalEntry& e : j->e) {
        std::free(e.pixels);
        e = RenderPassJournalEntry{};
    }
    j->count = 0;
}

// --- Entry points -----------------------------------------------------------------

namespace kxgl {

int render_pass_in_transaction() { return s.active; }

int pass_refuse_write(const char* name, int x, int y, int w, int h) {
    if (!s.active) return 0;
    int r[4] = {0, 0, 0, 0};
    const int verdict = render_pass_vram_policy(&s.journal, s.rect, kVramW, kVramH, 1, x, y, w, h, r);
    if (verdict == kWriteAllow) return 0;
    if (verdict == kWriteJournal) {
        const int i = s.journal.count;
        const int sc = scale();
        // A write whose picture cannot be saved is refused: drawn unsaved, it
        // would stay in the real frame while the restore reports exact.
        if (pass_make_color_fbo(&s.jhr[i], true, r[2] * sc, r[3] * sc, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
                                "journal_hr") &&
            pass_make_color_fbo(&s.jraw[i], false, r[2], r[3], GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                                "journal_raw")) {
            flush_pending();
            if (render_pass_journal_add(&s.journal, c.cpu_vram, kVramW, r[0], r[1], r[2], r[3]) >= 0) {
                pass_blit(g.hr_fbo, s.jhr[i].fbo, r[0] * sc, r[1] * sc, 0, 0, r[2] * sc, r[3] * sc,
                          GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
                pass_blit(g.vram16_fbo, s.jraw[i].fbo, r[0], r[1], 0, 0, r[2], r[3], GL_COLOR_BUFFER_BIT);
                ++s.journaled;
                return 0;
            }
        }
    }
    ++s.leaks;
    if (s.refused_prints < 8) {
        ++s.refused_prints;
        std::printf("kestrix: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d\n", name ? name : "", x, y, w, h,
                    s.rect[0], s.rect[1], s.rect[2], s.rect[3]);
    }
    return 1;
}

}  // namespace kxgl

int gl_renderer_pass_unavailable() {
    borrow_if_needed("pass_unavailable");
    return availability(0);
}
int gl_renderer_stereo_unavailable() {
    borrow_if_needed("stereo_unavailable");
    return availability(1);
}
int gl_renderer_local_view_unavailable() {
    borrow_if_needed("local_view_unavailable");
    return availability(2);
}
int gl_renderer_local_pair_unavailable() {
    borrow_if_needed("local_pair_unavailable");
    return availability(3);
}
int gl_renderer_pass_ready() { return gl_renderer_pass_unavailable() == 0; }

int gl_renderer_pass_made_textures() { return s.textures_created != s.tex_mark ? 1 : 0; }

int gl_renderer_pass_begin(int x, int y, int w, int h, int open_generation, int planned_count, int reuse_backup) {
    borrow_if_needed("pass_begin");
    return transaction_begin(x, y, w, h, open_generation, planned_count, reuse_backup, 0);
}

int gl_renderer_stereo_begin(int x, int y, int w, int h, int reuse_backup) {
    borrow_if_needed("stereo_begin");
    return transaction_begin(x, y, w, h, 0, 0, reuse_backup, 1);
}

int gl_renderer_local_pair_begin(int x, int y, int w, int h, int reuse_backup) {
    borrow_if_needed("local_pair_begin");
    if (!reuse_backup && availability(3) == 0 && !s.active) ensure_cpu();
    return transaction_begin(x, y, w, h, 0, 0, reuse_backup, 3);
}

int gl_renderer_local_view_begin(int x, int y, int w, int h) {
    borrow_if_needed("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

void gl_renderer_pass_end(uint32_t alpha, int ok) {
    borrow_if_needed("pass_end");
    if (!s.active) return;
    flush_pending();
    if (alpha && ok) {
        pass_generation_add(s.wide ? s.wide_fbo : g.hr_fbo, s.gen_src[0], s.gen_src[1], alpha);
    }
    transaction_restore_ex(false);
}

int gl_renderer_stereo_end(int eye, int ok) {
    borrow_if_needed("stereo_end");
    if (!s.active) return 0;
    flush_pending();
    PassStereoStage* st = render_pass_write_stage();
    const int sc = scale();
    const uint64_t area = uint64_t(sc) * s.rect[2] * uint64_t(sc) * s.rect[3];
    if (eye >= 0 && eye <= 3 && ok && area * 32 <= (uint64_t(1) << 28)) {
        Target t{st->tex[eye], 0, st->fbo[eye], st->w[eye], st->h[eye]};
        drain_gl_errors();
        if (pass_make_color_fbo(&t, false, s.rect[2] * sc, s.rect[3] * sc, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE,
                                "stereo_eye")) {
            st->tex[eye] = t.tex;
            st->fbo[eye] = t.fbo;
            st->w[eye] = t.w;
            st->h[eye] = t.h;
            pass_capture_into(t.tex);
            if (glGetError() == GL_NO_ERROR) {
                st->staged |= 1u << eye;
                transaction_restore_ex(false);
                return 1;
            }
        }
        st->tex[eye] = t.tex;
        st->fbo[eye] = t.fbo;
        st->w[eye] = t.w;
        st->h[eye] = t.h;
    }
    transaction_restore_ex(false);
    return ok ? 0 : 1;
}

int gl_renderer_local_view_end(int ok) {
    borrow_if_needed("local_view_end");
    if (!s.active || !s.local_mode) return 0;
    flush_pending();
    if (ok) ++s.kept_local;
    transaction_restore_ex(ok != 0);
    return 1;
}

void gl_renderer_pass_begin_diag(RenderPassGlDiag* out) {
    if (out) *out = s.diag;
}
uint64_t gl_renderer_pass_leaks() { return s.leaks; }
uint64_t gl_renderer_pass_journaled() { return s.journaled; }
uint64_t gl_renderer_pass_backups_reused() { return s.reused; }
uint64_t gl_renderer_pass_kept_local_views() { return s.kept_local; }
int gl_renderer_pass_verify_vram() { return s.verify_result; }
void gl_renderer_pass_force_refuse(int on) { s.force_refuse = on ? 1 : 0; }

uint64_t gl_renderer_perf_ticks() { return SDL_GetPerformanceCounter(); }
uint64_t gl_renderer_perf_frequency() { return SDL_GetPerformanceFrequency(); }

void render_pass_gl_release() {
    auto drop = [](Target* t) {
        if (g.context) {
            if (t->fbo) kxgl::glDeleteFramebuffers(1, &t->fbo);
            if (t->tex) glDeleteTextures(1, &t->tex);
            if (t->rb) kxgl::glDeleteRenderbuffers(1, &t->rb);
        }
        *t = Target{};
    };
    drop(&s.bk.hr);
    drop(&s.bk.raw);
    drop(&s.bk.wide);
    s.bk.valid = 0;
    for (int i = 0; i < kJournalEntries; ++i) {
        drop(&s.jhr[i]);
        drop(&s.jraw[i]);
    }
    render_pass_journal_free(&s.journal);
    pass_generations_release();
    for (int i = 0; i < 2; ++i) {
        PassStereoStage* st = render_pass_stage(i);
        for (int e = 0; e < 4; ++e) {
            Target t{st->tex[e], 0, st->fbo[e], st->w[e], st->h[e]};
            drop(&t);
            st->tex[e] = st->fbo[e] = 0;
            st->w[e] = st->h[e] = 0;
        }
        st->staged = 0;
    }
    gl_renderer_stereo_release();
    s.active = 0;
    s.local_mode = 0;
}

void render_pass_gl_session_reset() { s.refused_prints = 0; }

void render_pass_gl_env_reread() {
    s.force_refuse = -1;
    s.verify_env = -1;
}
