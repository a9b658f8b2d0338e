// The present thread's OpenGL side: the render thread draws each finished
// frame into a slot framebuffer and fences it; the present thread, on a
// context sharing objects with the main one, waits for the fence on the GPU,
// copies the slot to the window and swaps.
#include <SDL3/SDL_error.h>
#include <SDL3/SDL_video.h>

#include <algorithm>
#include <cstdio>

#include "core/present_stats.h"
#include "render/gl/gl_present_queue.h"
#include "render/gl/present/present_internal.h"

namespace kxgl {

namespace {

struct Slot {
    GLuint fbo, tex, rb;
    int w, h;
    uint64_t generation;
};

struct PresentGl {
    int active;
    SDL_GLContext shared;
    Slot slot[4];
    GLenum format = GL_RGBA8;
    // Framebuffers are not shared: the present context keeps its own.
    GLuint read_fbo[4];
    uint64_t read_generation[4];
    uint32_t applied_swap_changes = ~0u;
};
PresentGl pg;

void delete_slot(Slot& s) {
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    if (s.rb) glDeleteRenderbuffers(1, &s.rb);
    if (s.tex) glDeleteTextures(1, &s.tex);
    s.fbo = s.rb = s.tex = 0;
    s.w = s.h = 0;
}

int32_t pt_cb_ctx(void*, int32_t attach) {
    if (attach) {
        if (!SDL_GL_MakeCurrent(g.window, pg.shared)) return 0;
        pg.applied_swap_changes = ~0u;
        return 1;
    }
    for (int i = 0; i < 4; ++i) {
        if (pg.read_fbo[i]) glDeleteFramebuffers(1, &pg.read_fbo[i]);
        pg.read_fbo[i] = 0;
        pg.read_generation[i] = 0;
    }
    glFinish();
    SDL_GL_MakeCurrent(g.window, nullptr);
    return 1;
}

uint64_t pt_cb_present(void*, int32_t slot, uint64_t fence) {
    if (pg.applied_swap_changes != g.swap_changes) {
        pg.applied_swap_changes = g.swap_changes;
        const int want = g_present_vsync_disabled ? 0 : g.swap_interval;
        if (!SDL_GL_SetSwapInterval(want) && want < 0) SDL_GL_SetSwapInterval(1);
    }
    if (fence) {
        glWaitSync(reinterpret_cast<GLsync>(fence), 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(reinterpret_cast<GLsync>(fence));
    }
    const Slot& s = pg.slot[slot];
    if (!pg.read_fbo[slot] || pg.read_generation[slot] != s.generation) {
        if (!pg.read_fbo[slot]) glGenFramebuffers(1, &pg.read_fbo[slot]);
        gl_bind_fb_direct(GL_READ_FRAMEBUFFER, pg.read_fbo[slot]);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
        pg.read_generation[slot] = s.generation;
    }
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(g.window, &W, &H);
    W = std::max(W, 1), H = std::max(H, 1);
    gl_bind_fb_direct(GL_READ_FRAMEBUFFER, pg.read_fbo[slot]);
    gl_bind_fb_direct(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (s.w == W && s.h == H) {
        glBlitFramebuffer(0, 0, W, H, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glBlitFramebuffer(0, 0, s.w, s.h, 0, 0, W, H, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    const GLsync done = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl_window_swap();
    return reinterpret_cast<uint64_t>(done);
}

void pt_cb_dispose(void*, uint64_t fence) {
    if (fence) glDeleteSync(reinterpret_cast<GLsync>(fence));
}

}  // namespace

GLuint pt_target_fbo() {
    const int cur = pt_current();
    if (cur < 0) return 0;
    int W = 0, H = 0;
    SDL_GetWindowSizeInPixels(g.window, &W, &H);
    W = std::max(W, 1), H = std::max(H, 1);
    Slot& s = pg.slot[cur];
    if (s.fbo && s.w == W && s.h == H) return s.fbo;
    GLint tex = 0, rb = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &rb);
    delete_slot(s);
    glGenTextures(1, &s.tex);
    glBindTexture(GL_TEXTURE_2D, s.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(pg.format), W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenRenderbuffers(1, &s.rb);
    glBindRenderbuffer(GL_RENDERBUFFER, s.rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W, H);
    glGenFramebuffers(1, &s.fbo);
    gl_bind_fb_direct(GL_FRAMEBUFFER, s.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.tex, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, s.rb);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        std::printf("kestrix: present thread: slot FBO incomplete\n");
    glBindTexture(GL_TEXTURE_2D, GLuint(tex));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(rb));
    s.w = W, s.h = H;
    ++s.generation;
    return s.fbo;
}

int present_thread_active() { return pg.active; }
GLuint present_thread_target_fbo() { return pt_target_fbo(); }

uint64_t pt_slot_generation(int slot) { return slot >= 0 && slot < 4 ? pg.slot[slot].generation : 0; }

void present_thread_begin() {
    if (!ps.thread_wanted || pg.active || !g.window || !g.context) return;
    if (!glFenceSync || !glWaitSync || !glDeleteSync) {
        std::printf("kestrix: present thread: no sync objects; swaps stay on the render thread\n");
        return;
    }
    gl_bind_fb_direct(GL_FRAMEBUFFER, 0);
    while (glGetError() != GL_NO_ERROR) {
    }
    using AttachParam = void(APIENTRY*)(GLenum, GLenum, GLenum, GLint*);
    const auto query = reinterpret_cast<AttachParam>(SDL_GL_GetProcAddress("glGetFramebufferAttachmentParameteriv"));
    GLint alpha = 0;
    bool known = false;
    if (query) {
        query(GL_FRAMEBUFFER, GL_BACK_LEFT, GL_FRAMEBUFFER_ATTACHMENT_ALPHA_SIZE, &alpha);
        known = glGetError() == GL_NO_ERROR;
    }
    pg.format = !known || alpha > 0 ? GL_RGBA8 : GL_RGB8;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    pg.shared = SDL_GL_CreateContext(g.window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!pg.shared) {
        std::printf("kestrix: present thread: shared context failed (%s); swaps stay on the render thread\n",
                    SDL_GetError());
        SDL_GL_MakeCurrent(g.window, g.context);
        return;
    }
    SDL_GL_MakeCurrent(g.window, nullptr);
    SDL_GL_MakeCurrent(g.window, g.context);
    for (int i = 0; i < 4; ++i) {
        pg.slot[i] = Slot{};
        pg.read_fbo[i] = 0;
        pg.read_generation[i] = 0;
    }
    const PresentThreadConfig cfg{ps.thread_slots, pt_cb_ctx, pt_cb_present, pt_cb_dispose, nullptr};
    if (pt_start(&cfg)) {
        pg.active = 1;
        std::printf("kestrix: present thread on (%d slots)\n", ps.thread_slots);
    } else {
        std::printf("kestrix: present thread: start failed; swaps stay on the render thread\n");
        SDL_GL_DestroyContext(pg.shared);
        pg.shared = nullptr;
        SDL_GL_MakeCurrent(g.window, g.context);
    }
    std::fflush(stdout);
}

void pt_end() {
    if (!pg.active) return;
    glFlush();
    pt_stop();
    pg.active = 0;
    for (Slot& s : pg.slot) delete_slot(s);
    SDL_GL_DestroyContext(pg.shared);
    pg.shared = nullptr;
    SDL_GL_MakeCurrent(g.window, g.context);
    gl_bind_fb_direct(GL_FRAMEBUFFER, 0);
}

// A finished frame goes to the present thread with a fence; the render
// thread's next frame draws into the slot handed back.
bool present_thread_submit() {
    if (!pg.active) return false;
    const GLsync drawn = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glFlush();
    uint64_t previous = 0;
    pt_submit(reinterpret_cast<uint64_t>(drawn), &previous, nullptr);
    if (previous) {
        glWaitSync(reinterpret_cast<GLsync>(previous), 0, GL_TIMEOUT_IGNORED);
        glDeleteSync(reinterpret_cast<GLsync>(previous));
    }
    return true;
}

}  // namespace kxgl
