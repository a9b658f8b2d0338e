// Least frame loop: the launcher screens are not built yet. In a real window
// it draws one Dear ImGui window with the title and the model's current view
// until the window closes or the model asks to exit; each frame it keeps the
// players' gamepads matched, starts a prepared import, collects a finished job and runs one command of
// an LNG_SCRIPT. A test may stand in for the player;
// PSX_LAUNCHER_SCRIPT may name a file of "result=N" (what the launcher
// returns: 0 play, 1 closed, 3 relaunch), "bios=PATH", "disc=PATH" and
// "netplay=BIND PEER" (a negotiated match) lines that a scripted run applies
// to the model. Blocks separated by "---" serve the windows of one process in
// turn (a match that returns to the lobby opens the window again); past the
// last block the launcher is closed.
#include "launcher/launcher_backend.h"

#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/launcher_platform.h"

namespace {
LauncherBackendTestLoop s_loop;
LauncherBackendTestFrameHook s_frame_hook;

// A scripted match as the lobby would negotiate it.
void script_netplay(LauncherModel* model, const std::string& value) {
    DidezoLauncherCNetplayLaunch& l = model->settings.netplay_launch;
    l = DidezoLauncherCNetplayLaunch{};
    const size_t space = value.find(' ');
    l.active = 1;
    l.player_count = 2;
    l.session_id = 1;
    copy_str(l.bind, sizeof l.bind, value.substr(0, space).c_str());
    if (space != std::string::npos) copy_str(l.peer, sizeof l.peer, value.substr(space + 1).c_str());
}

int run_script_file(LauncherModel* model) {
    static int s_window = 0;
    const char* file = std::getenv("PSX_LAUNCHER_SCRIPT");
    if (!file || !*file) return 0;
    std::ifstream in(file);
    int result = 0;
    int block = 0;
    const int window = s_window++;
    for (std::string line; std::getline(in, line);) {
        if (line == "---") {
            ++block;
            continue;
        }
        if (block != window) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "result") {
            const int launcher_result = std::atoi(value.c_str());
            result = launcher_result == 0 ? 1 : launcher_result == 3 ? 3 : 0;
        }
        else if (key == "bios")
            copy_str(model->settings.bios_path, sizeof model->settings.bios_path, value.c_str());
        else if (key == "disc")
            launcher_model_set_rom(model, value.c_str());
        else if (key == "netplay")
            script_netplay(model, value);
    }
    return block < window ? 0 : result;
}

const char* view_name(int view) {
    static const char* const kNames[] = {"Dashboard", "Settings", "Controller", "Netplay",
                                         "Mods",      "Assist",   "Credits",    "Lobby"};
    return view >= 0 && view < int(sizeof kNames / sizeof *kNames) ? kNames[view] : "Dashboard";
}

bool closes(const SDL_Event& e, SDL_Window* window) {
    if (e.type == SDL_EVENT_QUIT) return true;
    return e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == SDL_GetWindowID(window);
}

int run_window(LauncherPlatform* p, LauncherModel* model, const LauncherTheme* theme) {
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no settings file beside the program
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    if (theme) {
        ImGuiStyle& style = ImGui::GetStyle();
        style.Colors[ImGuiCol_WindowBg] = ImVec4(theme->panel[0], theme->panel[1], theme->panel[2], 1.0f);
        style.Colors[ImGuiCol_Text] = ImVec4(theme->text[0], theme->text[1], theme->text[2], theme->text[3]);
    }
    ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    const char* title = model && model->title && *model->title ? model->title : "Launcher";
    bool open = true;
    int frame = 0;
    launcher_debug_init();
    while (open) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            ImGui_ImplSDL3_ProcessEvent(&e);
            if (closes(e, p->window)) open = false;
        }
        if (!open) break;
        launcher_platform_refresh_metrics(p);
        if (model) {
            LauncherGamepadReport pads[8];
            launcher_binds_sync_psx_pad_sources(model, pads, launcher_input_poll(pads, 8, 0));
            launcher_model_start_pending_mod_import(model);
            launcher_model_poll_prepare_disc(model);
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL3_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(float(p->logical_width), float(p->logical_height)));
        ImGui::Begin(title, &open, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse);
        ImGui::TextUnformatted(title);
        ImGui::Text("View: %s", view_name(model ? model->view : 0));
        ImGui::End();
        ImGui::Render();
        glViewport(0, 0, p->pixel_width, p->pixel_height);
        const float* bg = theme ? theme->bg : nullptr;
        glClearColor(bg ? bg[0] : 0.1f, bg ? bg[1] : 0.1f, bg ? bg[2] : 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (s_frame_hook) s_frame_hook(p, frame);
        ++frame;
        // After drawing and before the swap, so a screenshot reads this frame.
        if (model) launcher_debug_step(p, model);
        else launcher_debug_step_pending(p);
        launcher_platform_present(p);
        if (model && model->exit_request) break;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext(ctx);
    return model && model->exit_request == 3 ? 3 : 0;
}
}  // namespace

int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    if (s_loop) return s_loop(model, theme);
    if (const char* s = std::getenv("PSX_LAUNCHER_SCRIPT"); s && *s) return run_script_file(model);
    if (!platform || !platform->window) return 0;
    return run_window(platform, model, theme);
}

void launcher_backend_test_set_loop(LauncherBackendTestLoop loop) { s_loop = std::move(loop); }
void launcher_backend_test_set_frame_hook(LauncherBackendTestFrameHook hook) { s_frame_hook = std::move(hook); }
