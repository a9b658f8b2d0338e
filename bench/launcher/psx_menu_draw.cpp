// The PS1 in-game menu's frame, CPU side: rui_psx::draw at 1920 x 1080 with
// the Graphics page open, in an OpenGL 3.3 core context on llvmpipe. Read the
// manual time: the ImGui frame, its draw lists and their submission as the
// calling thread's CPU time (target under 1 ms per frame). Reports an error
// where no GL 3.3 context exists.
#include <benchmark/benchmark.h>

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <time.h>

#include <string>

#include "launcher/ingame_menu/psx_menu_provider.h"
#include "launcher/launcher_c_api.h"
#include "render/gl/gl_test_window.h"

namespace {

const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};

int session_get(int, int* out) {
    *out = 1;
    return 1;
}

void BM_MenuDrawGraphicsPage(benchmark::State& state) {
    std::string why;
    SDL_Window* w = gl_test_window(&why);
    if (!w) {
        state.SkipWithError(why.empty() ? "no OpenGL window" : why.c_str());
        return;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(w);
    if (!gl) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_GL_MakeCurrent(w, gl);
    PsxMenuHost host{};
    host.abi = 2;
    host.video_get = [](PsxHostVideoSettings* out) {
        *out = PsxHostVideoSettings{};
        out->renderer_backend = 1;
        out->render_thread = 1;
    };
    host.disc_count = [] { return 2; };
    host.disc_mounted = [] { return 1; };
    host.launcher_game_info = [](DidezoLauncherCGameInfo* info) {
        info->renderer_labels = kRenderers;
        info->renderer_count = 3;
        info->vrr_offered = 1;
    };
    host.session_get = session_get;
    host.session_set = [](int, int) { return 1; };
    host.session_enabled = [](int) { return 1; };
    const auto* p = didezo_ui_psx_menu_provider();
    if (!p->attach(nullptr, w, gl, &host)) {
        SDL_GL_DestroyContext(gl);
        state.SkipWithError("attach refused");
        return;
    }
    didezo_runtime_ui_open_section(rui_psx::model(), "Graphics");
    for (int i = 0; i < 5; ++i) p->draw(nullptr, 1920, 1080);  // font atlas and GL objects
    // The calling thread's CPU time: llvmpipe rasterizes on threads of its
    // own, after the frame is handed over, which a game's GPU would do.
    for (auto _ : state) {
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        p->draw(nullptr, 1920, 1080);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        state.SetIterationTime(double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9);
        glFinish();
    }
    p->detach(nullptr);
    SDL_GL_DestroyContext(gl);
}
BENCHMARK(BM_MenuDrawGraphicsPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
