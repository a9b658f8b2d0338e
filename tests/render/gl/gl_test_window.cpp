#include "render/gl/gl_test_window.h"

#include <SDL3/SDL.h>

#include <cstdlib>

#include "support/xvfb_display.h"

namespace {

SDL_Window* s_window = nullptr;
std::string s_why;
bool s_tried = false;

// A context made and dropped once tells whether the driver gives 3.3 core.
bool probe_context(SDL_Window* w) {
    SDL_GLContext ctx = SDL_GL_CreateContext(w);
    if (!ctx) {
        s_why = std::string("no OpenGL 3.3 core context: ") + SDL_GetError();
        return false;
    }
    SDL_GL_DestroyContext(ctx);
    return true;
}

}  // namespace

SDL_Window* gl_test_window(std::string* why) {
    if (!s_tried) {
        s_tried = true;
#ifdef KX_TEST_PRIVATE_DISPLAY
        const std::string display = kxtest::xvfb_display();
#else
        const std::string display = kxtest::shared_xvfb_display();
#endif
        if (display.empty()) {
            s_why = "Xvfb did not start";
        } else {
            kxtest::sdl_use_x11_display(display);
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
            setenv("GALLIUM_DRIVER", "llvmpipe", 1);
            if (!SDL_Init(SDL_INIT_VIDEO)) {
                s_why = std::string("SDL video: ") + SDL_GetError();
            } else {
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
                s_window = SDL_CreateWindow("opengl", 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
                if (!s_window) {
                    s_why = std::string("SDL_CreateWindow: ") + SDL_GetError();
                } else if (!probe_context(s_window)) {
                    SDL_DestroyWindow(s_window);
                    s_window = nullptr;
                }
            }
        }
    }
    if (!s_window && why) *why = s_why;
    return s_window;
}

bool gl_test_window_resize(SDL_Window* window, int w, int h) {
    SDL_SetWindowSize(window, w, h);
    SDL_SyncWindow(window);
    int pw = 0, ph = 0;
    for (int i = 0; i < 100; ++i) {
        SDL_PumpEvents();
        SDL_GetWindowSizeInPixels(window, &pw, &ph);
        if (pw == w && ph == h) break;
        SDL_Delay(5);
    }
    return pw == w && ph == h;
}
