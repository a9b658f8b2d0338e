// The launcher's frame loop. One call owns the ImGui context, the textures and
// the fonts; each frame reads events (finishing binding captures), polls the
// gamepads, draws one screen, carries out PLAY with the mod commit and
// presents. A queued commit keeps the loop alive until its worker is done.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "core/crash_trace.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_bindings.h"
#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/netplay_ui/emoji.h"
#include "launcher/netplay_ui/moderation.h"
#include "launcher/screens/card_manager.h"
#include "launcher/screens/launch_commit.h"
#include "launcher/screens/launcher_assets.h"
#include "launcher/screens/launcher_capture.h"
#include "launcher/screens/launcher_game_panel.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_start_list.h"
#include "base/env_switches.h"

const LauncherTheme* g_th = nullptr;

namespace {
constexpr int kMaxPads = 8;
constexpr int kModsView = 4;

LauncherBackendTestLoop s_loop;
LauncherBackendTestFrameHook s_frame_hook;
LauncherBackendTestUiHook s_ui_hook;
float s_time_step = 0;

LauncherGamepadReport g_pads[kMaxPads];
int g_pad_count = 0;
bool gamepad_nav_armed = false;
bool g_pad_nav_prev = false;
float g_font_scale = 0;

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

// Results of a scripted run without a window (PSX_LAUNCHER_SCRIPT): "result=N"
// (0 play, 3 relaunch, else closed), "bios=PATH", "disc=PATH" and
// "netplay=BIND PEER" lines. Blocks separated by "---" serve the windows of
// one process in turn (a match that returns to the lobby opens the window
// again); past the last block the launcher is closed, so no script loops.
int s_script_window = 0;

int run_script_file(LauncherModel* model) {
    const char* file = base_env("PSX_LAUNCHER_SCRIPT");
    if (!file || !*file) return 0;
    std::ifstream in(file);
    int result = 0;
    int block = 0;
    const int window = s_script_window++;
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
            result = launcher_result == 0 ? 1 : launcher_result == 3 ? 3 : 2;
        } else if (key == "bios") {
            copy_str(model->settings.bios_path, sizeof model->settings.bios_path, value.c_str());
        } else if (key == "disc") {
            launcher_model_set_rom(model, value.c_str());
        } else if (key == "netplay") {
            script_netplay(model, value);
        }
    }
    return block < window ? 2 : result;
}

bool netplay_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }

void set_mod_status(LauncherModel* m, const char* text) { launch_commit_copy(m->mod_notice, sizeof m->mod_notice, text); }

void fail_launch(LauncherModel* m, const char* text) {
    set_mod_status(m, text);
    launcher_model_launch_finish(m, false);
    launcher_model_set_view(m, kModsView);
}

// Top of each iteration: a finished commit is joined and its outcome applied.
void collect_commit(LauncherPlatform* p, LauncherModel* m, LaunchCommitState& st) {
    if (!st.busy || !st.done.load(std::memory_order_acquire)) return;
    if (st.worker.joinable()) st.worker.join();
    st.busy = false;
    if (st.close_after || p->quit_requested) {
        p->quit_requested = true;
    } else if (st.cancel.load()) {
        launch_commit_copy(st.prepare_error, sizeof st.prepare_error, "Preparation canceled.");
        fail_launch(m, st.prepare_error);
    } else if (st.succeeded) {
        m->mod_notice[0] = '\0';
        if (st.launch_after) m->exit_request = 1;
    } else {
        fail_launch(m, st.failure_text());
    }
}

void scale_event(SDL_Event& e, float ratio) {
    if (ratio == 1.0f || ratio <= 0) return;
    switch (e.type) {
    case SDL_EVENT_MOUSE_MOTION:
        e.motion.x /= ratio, e.motion.y /= ratio, e.motion.xrel /= ratio, e.motion.yrel /= ratio;
        break;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
    case SDL_EVENT_MOUSE_BUTTON_UP:
        e.button.x /= ratio, e.button.y /= ratio;
        break;
    case SDL_EVENT_MOUSE_WHEEL:
        e.wheel.mouse_x /= ratio, e.wheel.mouse_y /= ratio;
        break;
    default:
        break;
    }
}

void route_event(LauncherPlatform* p, LauncherModel* m, LaunchCommitState& st, SDL_Event& e) {
    scale_event(e, p->pixel_ratio);
    const bool closing = e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED;
    if (closing) {
        if (st.busy) {
            st.close_after = true;
            ImGui_ImplSDL3_ProcessEvent(&e);
            return;
        }
        // Dirty card drafts hold the close until the manager settles them.
        if (!card_manager_ui::hold_quit()) p->quit_requested = true;
    } else if (st.busy) {
        ImGui_ImplSDL3_ProcessEvent(&e);
        return;
    }
    if (mod_binding_capture_event(e)) return;
    if (launcher_capture_active(m)) {
        launcher_capture_event(m, e, g_pads, g_pad_count);
        return;
    }
    if (e.type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e.type == SDL_EVENT_JOYSTICK_BUTTON_DOWN) gamepad_nav_armed = true;
    ImGui_ImplSDL3_ProcessEvent(&e);
}

void apply_scale(LauncherPlatform* p, const LauncherFontPaths& fonts, bool* first_build) {
    if (p->display_scale == g_font_scale && !font_rebuild_requested) return;
    launcher_fonts_build(g_th, p->display_scale, fonts);
    launcher_style_build(g_th);
    g_font_scale = p->display_scale;
    if (*first_build) {
        *first_build = false;
        launcher_boot_timing_mark("rui:fonts_built");
    }
}

void update_pad_nav(const LauncherModel* m, const LaunchCommitState& st) {
    ImGuiIO& io = ImGui::GetIO();
    const bool on = !st.busy && !launcher_capture_active(m) && gamepad_nav_armed;
    if (on) io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    if (on && !g_pad_nav_prev) launcher_pad_nav_lock_held_keys();
    g_pad_nav_prev = on;
}

// After the backend: logical display size and the scale of the framebuffer,
// and a mouse position that follows the pointer outside event delivery.
void override_display(LauncherPlatform* p) {
    if (!p->window || p->pixel_ratio == 1.0f || p->logical_width < 1 || p->logical_height < 1) return;
    ImGuiIO& io = ImGui::GetIO();
    if (SDL_GetWindowFlags(p->window) & SDL_WINDOW_MINIMIZED) {
        io.DisplaySize = ImVec2(0, 0);
        return;
    }
    io.DisplaySize = ImVec2(float(p->logical_width), float(p->logical_height));
    io.DisplayFramebufferScale = ImVec2(p->display_scale, p->display_scale);
    const char* driver = SDL_GetCurrentVideoDriver();
    bool global = false;
    for (const char* d : {"windows", "cocoa", "x11", "DIVE", "VMAN"})
        if (driver && std::strncmp(driver, d, std::strlen(d)) == 0) global = true;
    if (global && SDL_GetKeyboardFocus() == p->window) {
        float gx = 0, gy = 0;
        int wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(p->window, &wx, &wy);
        io.AddMousePosEvent((gx - float(wx)) / p->pixel_ratio, (gy - float(wy)) / p->pixel_ratio);
    }
}

void draw_commit_dialog(LaunchCommitState& st, LauncherPlatform* p) {
    draw_crt_background(ImGui::GetMainViewport()->Pos, ImGui::GetMainViewport()->Size);
    if ((st.close_after || p->quit_requested) && st.commit_with_progress) st.cancel.store(true);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    if (g_th) ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(g_th->bg[0], g_th->bg[1], g_th->bg[2], g_th->bg[3]));
    const bool open = ImGui::Begin("Preparing game##launch_commit", nullptr,
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings);
    if (g_th) ImGui::PopStyleColor();
    if (open) {
        ImGui::TextUnformatted("Preparing your game...");
        float progress = -1;
        char message[1024];
        st.snapshot(&progress, message);
        ImGui::ProgressBar(progress >= 0 ? progress : -float(ImGui::GetTime()), ImVec2(-1, 12), "");
        if (message[0]) ImGui::TextWrapped("%s", message);
        ImGui::TextUnformatted(st.close_after ? "Closing when preparation finishes."
                                              : "Checking and preparing your selected content. Please wait.");
        if (st.can_cancel()) {
            if (ImGui::Button("Cancel")) st.cancel.store(true);
        } else if (st.cancel.load()) {
            ImGui::TextUnformatted("Canceling preparation...");
        }
    }
    ImGui::End();
}

bool idle_for_preparation(const LauncherPlatform* p, const LauncherModel* m, const LaunchCommitState& st) {
    return !st.busy && m->exit_request == 0 && !p->quit_requested && m->image_selected && !m->job_running &&
           !netplay_view(m->view) && !ImGui::IsAnyItemActive() &&
           !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
}

uint64_t refresh_period_ns(SDL_Window* window) {
    const SDL_DisplayMode* mode = window ? SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(window)) : nullptr;
    const float hz = mode && mode->refresh_rate > 1.0f ? mode->refresh_rate : 60.0f;
    return uint64_t(1e9 / double(hz));
}

bool pads_at_rest() {
    for (int i = 0; i < g_pad_count; ++i)
        if (!launcher_input_gamepad_at_rest(g_pads[i].id)) return false;
    return true;
}

// Something on screen changes without input: draw every refresh.
bool frames_wanted(const LauncherPlatform* p, const LauncherModel* m, const LaunchCommitState& st, int smoke) {
    return st.busy || m->job_running || m->launch_state != 0 || m->exit_request != 0 || p->quit_requested ||
           netplay_view(m->view) || launcher_capture_active(m) || mod_binding_capture().owner != 0 ||
           launcher_debug_active() || smoke >= 1 || s_frame_hook || s_ui_hook || s_time_step > 0 ||
           font_rebuild_requested || ImGui::IsAnyItemActive() || (gamepad_nav_armed && !pads_at_rest());
}

void prepare_while_idle(LauncherModel* m, LaunchCommitState& st) {
    const int r = st.prepare_if_changed(m->mod_provider, m->game_running, launcher_model_effective_rom_path(m));
    if (r == kCommitDone) {
        m->mod_notice[0] = '\0';
    } else if (r == kCommitFailed) {
        set_mod_status(m, st.failure_text());
        launcher_model_set_view(m, kModsView);
    }
}

int run_window(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* theme) {
    launcher_boot_timing_mark("rui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();  // with an atlas of its own
    mod_binding_capture() = ModBindingCapture{};
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    gamepad_nav_armed = false;
    g_pad_nav_prev = false;
    if (base_env_on("LNG_NAV_ALWAYS")) io.ConfigNavCursorVisibleAlways = true;
    g_th = theme;
    ImGui_ImplSDL3_InitForOpenGL(p->window, p->gl_context);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_timing_mark("rui:imgui_gl_ready");

    launcher_assets_load(m);
    if (launcher_model_dashboard_tabbed(m)) cover_show(m);
    launcher_boot_timing_mark("rui:textures_loaded");
    const LauncherFontPaths fonts = launcher_font_paths();
    launcher_debug_init();
    didezo_moderation_load(asset("").c_str());
    const int smoke = int(base_env_int("LNG_SMOKE_FRAMES", INT_MIN, INT_MAX).value_or(0));

    auto st = std::make_unique<LaunchCommitState>();
    launch_commit_publish(st.get());
    g_font_scale = 0;
    g_pad_count = 0;
    bool first_build = true;
    int frame = 0;
    LauncherFramePacing pacing;
    pacing.refresh_ns = refresh_period_ns(p->window);
    pacing.last_input_ns = SDL_GetTicksNS();  // the first second lays the screens out
    while ((m->exit_request == 0 && !p->quit_requested) || st->busy || m->job_running) {
        collect_commit(p, m, *st);
        if (p->quit_requested || m->exit_request != 0) {
            if (!st->busy && !m->job_running) break;
        }
        // A soft-exit signal or the exit timer ends the run as it ends a
        // game: the window closes and the caller ends the process.
        if (psx_run_end_due()) {
            p->quit_requested = true;
            break;
        }
        if (smoke >= 1 && frame >= smoke) {
            if (st->busy) {
                st->close_after = true;
            } else {
                p->quit_requested = true;
                if (!m->job_running) break;
            }
        }
        const bool active = frames_wanted(p, m, *st, smoke);
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, launcher_frame_wait_ms(pacing, SDL_GetTicksNS(), active))) {
            route_event(p, m, *st, e);
            while (SDL_PollEvent(&e)) route_event(p, m, *st, e);
            pacing.last_input_ns = SDL_GetTicksNS();
        }
        const uint64_t now = SDL_GetTicksNS();
        // The frame that reads a close request still draws, whatever the pacing.
        if (!p->quit_requested && !launcher_frame_due(pacing, now, active || frames_wanted(p, m, *st, smoke)))
            continue;
        pacing.last_frame_ns = now;
        launcher_platform_refresh_metrics(p);
        apply_scale(p, fonts, &first_build);
        if (!st->busy) {
            g_pad_count = launcher_input_poll(g_pads, kMaxPads, m->pad_gyro ? 1 : 0);
            launcher_binds_sync_psx_pad_sources(m, g_pads, g_pad_count);
            launcher_capture_poll(m);
            launcher_model_poll_prepare_disc(m);
        }
        ImGui_ImplOpenGL3_NewFrame();
        update_pad_nav(m, *st);
        if (launcher_model_launch_due(m)) launcher_model_launch_finish(m, launch_play_now(m));
        ImGui_ImplSDL3_NewFrame();
        override_display(p);
        if (s_time_step > 0) io.DeltaTime = s_time_step;
        ImGui::NewFrame();
        if (st->busy) draw_commit_dialog(*st, p);
        else if (m->job_running) draw_setup_wizard_modal(m, theme);
        else draw_ui(m, theme, p->logical_width);
        if (!st->busy && !m->job_running) {
            card_manager_ui::draw(m);
            if (card_manager_ui::take_quit_after()) p->quit_requested = true;
        }
        if (s_ui_hook) s_ui_hook(frame);
        ImGui::Render();
        if (idle_for_preparation(p, m, *st)) prepare_while_idle(m, *st);
        if (st->start_pending) {
            if (p->quit_requested) st->close_after = true;
            st->start();
        }
        glViewport(0, 0, p->pixel_width, p->pixel_height);
        const float* bg = theme ? theme->bg : nullptr;
        glClearColor(bg ? bg[0] : 0.1f, bg ? bg[1] : 0.1f, bg ? bg[2] : 0.1f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (s_frame_hook) s_frame_hook(p, frame);
        // After drawing and before the swap, so a screenshot reads this frame.
        if (st->busy) {
            if (launcher_debug_step_pending(p)) st->close_after = true;
        } else if (m->job_running) {
            if (launcher_debug_step_pending(p)) p->quit_requested = true;
        } else {
            launcher_debug_step(p, m);
        }
        launcher_model_start_pending_mod_import(m);
        launcher_platform_present(p);
        card_manager_ui::serve_pick();
        if (frame == 0) launcher_boot_timing_mark("rui:first_swap");
        ++frame;
    }

    launcher_boot_timing_mark("rui:action_requested");
    launcher_input_shutdown();
    launcher_boot_timing_mark("rui:input_closed");
    launcher_assets_free();
    game_panel_run_end();
    start_thumbs_clear();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext(ctx);
    g_th = nullptr;
    launcher_boot_timing_mark("rui:backend_closed");

    int verdict;
    if (p->quit_requested && m->exit_request == 0 && m->game_running) {
        // Closing the launcher over a running game resumes it.
        mod_commit_launch(m);
        m->exit_request = 1;
    }
    if (m->job_running) {
        m->exit_request = 0;
        verdict = 0;
    } else if (p->quit_requested && m->exit_request == 0) {
        m->exit_request = verdict = 2;
    } else {
        verdict = m->exit_request;
    }
    if (verdict == 1 || verdict == 3) launcher_binds_prepare_psx_launch(m, g_pads, g_pad_count);
    if (st->commit_with_progress) st->cancel.store(true);
    if (st->worker.joinable()) st->worker.join();
    launch_commit_publish(nullptr);
    return verdict;
}
}  // namespace

bool launcher_frame_due(const LauncherFramePacing& pacing, uint64_t now_ns, bool active) {
    if (pacing.last_frame_ns == 0) return true;
    const uint64_t since = now_ns - pacing.last_frame_ns;
    if (since < pacing.refresh_ns) return false;
    return active || now_ns - pacing.last_input_ns < kLauncherSettleNs || since >= kLauncherIdleFrameNs;
}

int launcher_frame_wait_ms(const LauncherFramePacing& pacing, uint64_t now_ns, bool active) {
    if (pacing.last_frame_ns == 0) return 0;
    const bool moving = active || now_ns - pacing.last_input_ns < kLauncherSettleNs;
    const uint64_t due = pacing.last_frame_ns + (moving ? pacing.refresh_ns : kLauncherIdleFrameNs);
    if (due <= now_ns) return 0;
    const uint64_t ms = (due - now_ns + 999999) / 1000000;
    return ms < uint64_t(kLauncherWakeMs) ? int(ms) : kLauncherWakeMs;
}

bool launch_play_now(LauncherModel* m) {
    if (!launcher_model_prepare_rom_patch(m)) {
        if (m->rom_patch_offered && m->settings.rom_patch_enabled) launcher_model_set_view(m, kModsView);
        return false;
    }
    LaunchCommitState* st = launch_commit_state();
    if (!st) {
        if (mod_commit_launch(m)) m->exit_request = 1;
    } else {
        const int r = st->launch(m->mod_provider, m->game_running, launcher_model_effective_rom_path(m));
        if (r == kCommitFailed) {
            set_mod_status(m, st->failure_text());
            launcher_model_set_view(m, kModsView);
        } else if (r == kCommitDone) {
            m->mod_notice[0] = '\0';
            m->exit_request = 1;
        }
    }
    return m->exit_request == 1 || (st && st->busy);
}

void launcher_pad_nav_lock_held_keys() {
    const ImGuiID owner = ImHashStr("##launcher-pad-held-at-nav-start");
    for (int k = ImGuiKey_GamepadStart; k <= ImGuiKey_GamepadRStickDown; ++k)
        ImGui::SetKeyOwner(ImGuiKey(k), owner, ImGuiInputFlags_LockUntilRelease);
}

const LauncherGamepadReport* launcher_gamepads(int* count) {
    if (count) *count = g_pad_count;
    return g_pads;
}

extern "C" int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
    int r = 0;
    if (s_loop) {
        r = s_loop(model, theme);
    } else if (const char* s = base_env("PSX_LAUNCHER_SCRIPT"); s && *s) {
        r = run_script_file(model);
    } else {
        if (!platform || !platform->window || !model) return 2;
        return run_window(platform, model, theme);
    }
    // Stand-ins for the player skip the window; the bindings still follow.
    if (model && (r == 1 || r == 3)) {
        LauncherGamepadReport pads[kMaxPads];
        launcher_binds_prepare_psx_launch(model, pads, launcher_input_poll(pads, kMaxPads, 0));
    }
    return r;
}

extern "C" const char* launcher_backend_name(void) { return "Dear ImGui"; }

void launcher_backend_test_set_loop(LauncherBackendTestLoop loop) { s_loop = std::move(loop); }
void launcher_backend_test_set_frame_hook(LauncherBackendTestFrameHook hook) { s_frame_hook = std::move(hook); }
void launcher_backend_test_set_ui_hook(LauncherBackendTestUiHook hook) { s_ui_hook = std::move(hook); }
void launcher_backend_test_set_time_step(float seconds) { s_time_step = seconds; }
void launcher_backend_test_restart_script() { s_script_window = 0; }
