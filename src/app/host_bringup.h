// Renderer, window and audio bring-up of each boot, and the pieces of it that
// the run end closes again. The boot calls the three bring-up entries at
// their points: the renderer choice after memory_init, the picture settings
// after gpu_init, the host (audio, window, present path) after the window
// mode line. Main thread only.
#pragma once
#include <string>

namespace KestrixV4 {
struct UserSettings;
}

struct HostBringupRequest {
    bool netplay = false;       // a netplay match is configured
    int renderer = 1;           // 0 software, 1 OpenGL, 2 Vulkan (settings, or --renderer for this run)
    int window_mode = 0;        // 0 windowed, 1 fullscreen, 2 exclusive fullscreen
    std::string window_title;
    const char* argv0 = nullptr;
    std::string disc_path;      // the mounted disc, "" for none
    bool pad_mode_locked = false;  // the title's lock_mode, for the in-game menu
    int fixed_pad_mode = 1;       // port 1's pad mode when it is not selectable
    int session_deadzone = 3277;
    int audio_latency_ms = 180;
    int texture_filter = -1;    // per-run override, -1 none
    const KestrixV4::UserSettings* settings = nullptr;
};

// Each returns -1 to go on, or the exit status of a run that must stop
// (refusals are raised inside, with code video_init).
int host_renderer_choose(HostBringupRequest& req);
int host_picture_settings_apply(HostBringupRequest& req);
int host_bringup_run(HostBringupRequest& req);

// State the run end reads.
bool host_gl_context_active();
bool host_vk_context_active();

// Closes the audio stream and frees the resampler (guards make repeats harmless).
void host_audio_close();
// Shuts the OpenGL renderer (render and present threads first) and the
// Vulkan renderer down, as far as they are up.
void host_renderer_shutdown();
// Destroys the present texture, the SDL renderer, the game window and the
// hidden validation window, and frees the staging buffer.
void host_present_destroy();
