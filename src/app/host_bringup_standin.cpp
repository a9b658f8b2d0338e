// Until the renderer, window and audio bring-up exists: the renderer choice is
// announced and the router is set to software; headless runs go on without a
// window or audio; runs that need a window or a hidden OpenGL context stop,
// since neither can be opened.
#include <cstdio>
#include <string>

#include "app/host_bringup.h"
#include "app/start_refusal.h"
#include "app/startup_state.h"
#include "gpu/gpu_router.h"

int host_renderer_choose(HostBringupRequest& req) {
    static const char* const kNames[] = {"software", "opengl", "vulkan"};
    const int r = g_headless_opengl ? 1 : (req.renderer >= 0 && req.renderer <= 2 ? req.renderer : 1);
    const char* suffix = "";
    if (g_headless_opengl) suffix = " (hidden context)";
    else if (g_headless && r != 0) suffix = " (headless)";
    gr_set_backend(0);
    std::printf("kestrix: renderer backend requested: %s%s\n", kNames[r], suffix);
    return -1;
}

int host_picture_settings_apply(HostBringupRequest&) {
    gr_set_scale(1);
    return -1;
}

int host_bringup_run(HostBringupRequest&) {
    if (g_headless_opengl) {
        std::fprintf(stderr, "kestrix: hidden OpenGL validation unavailable; refusing fallback\n");
        return 1;
    }
    if (g_headless) {
        std::printf("kestrix: headless frontend enabled\n");
        return -1;
    }
    const uint32_t marker = start_refusal_marker();
    std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", "the game window is not available in this build");
    refuse_start("video_init", "Game window could not be opened",
                 "The game window could not be created, so the game cannot start.\n\nSDL_CreateWindow: the game "
                 "window is not available in this build",
                 marker);
    return 1;
}

bool host_gl_context_active() { return false; }
bool host_vk_context_active() { return false; }
void host_audio_close() {}
void host_renderer_shutdown() {}
void host_present_destroy() {}
