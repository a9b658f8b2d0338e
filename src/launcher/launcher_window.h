// The launcher window as start-up calls it: the records it edits in place and
// its entry points. The window itself is not in this build yet; the least
// version here opens none and answers "not available" (result 2), unless a
// test scripts its result and the choices it fills.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "launcher/disc_verify.h"

struct DidezoLauncherCDisc {
    int number;         // from 1
    const char* label;  // may be null
    const char* path;
};

// A netplay match negotiated in the launcher's online or LAN screens.
struct DidezoLauncherCNetplayLaunch {
    int active;
    int local_slot;
    uint32_t session_id;
    int input_delay;
    int prediction;
    char bind[64];
    char peer[64];
    int players;         // 0 when the launch names none
    int relay;
    int force_turn;
    int spectator;       // the spectator flag
    int has_spectator_mask;
    uint32_t spectator_mask;
    int spectator_slot;  // -1 when none
    int transport;       // 0 LAN, 1 ICE
};

struct DidezoLauncherCSettings {
    int version;
    int window_scale;  // multiples of 320 pixels
    int fullscreen;
    int widescreen[2];
    int audio_on;
    int audio_rate;
    int volume;
    int source[2];  // 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 guncon
    int deadzone_percent[2];
    char gamepad_name[2][40];
    int controller_type[2];
    int skip_launcher;
    char player_name[64];
    int aspect_code;  // 0 4:3, 1 16:9, 2 21:9
    int window_width;
    int renderer;  // 0 software, 1 OpenGL, 2 Vulkan
    int render_thread;
    int present_thread;
    int frame_generation;
    int vsync_code;  // 1 on, 2 immediate, 3 adaptive, 4 vrr
    int frame_interpolation;
    int interpolation_fps;
    int rewind_pad;
    int save_state_menu_pad;
    int fast_forward_pad;
    int fast_forward_toggle_pad;
    int fast_forward_tenths;
    int fast_forward_toggle;
    int auto_skip_fmv;
    int turbo_loads;
    int language_index;
    char bios_path[512];
    char card_path[2][512];
    int card_enabled[2];  // 1 or -1
    int selected_disc;    // 1-based
    int multitap;
    int multitap_analog;
    DidezoLauncherCNetplayLaunch netplay;
    int record_session;
};

using DidezoLauncherHelper = int (*)(const char* path);
using DidezoLauncherCProgress = void (*)(void* user, const char* message, float fraction);
using DidezoLauncherCBuildStep = int (*)(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                         DidezoLauncherCProgress progress, void* user);

struct DidezoLauncherCGameInfo {
    const char* title;
    const char* region;
    int players;
    uint32_t flags;
    int default_controller_type;
    const char* const* languages;
    int language_count;
    const DidezoLauncherCDisc* discs;
    int disc_count;
    DidezoLauncherHelper disc_helper;
    const char* disc_helper_label;
    const char* disc_helper_description;
    int setup_required;
    int bios_choice;
    DidezoLauncherHelper bios_prepare;
    const char* bios_prepare_title;
    const char* bios_prepare_text;
    const char* bios_prepare_button;
    const char* bios_prepare_busy;
    const char* bios_prepare_done;
    int lobby_screen;  // open on the lobby screen
    int caps[3];
    // The setup host's wizard entries and callbacks.
    bool (*disc_verify)(const char* path, DidezoLauncherCDiscVerify* out);
    int setup_host_present;
    int first_run_setup_needed;
    int (*persist_setup)(void* context, const char* disc, const char* bios);
    void* persist_setup_context;
    int (*persist_discs)(void* context, const char* const* discs, int count, const char* bios);
    DidezoLauncherCBuildStep generate;
    int generate_offered;
    const char* generate_button;
    const char* generate_running;
    const char* generate_done;
    DidezoLauncherCBuildStep rebuild;
    const char* rebuild_running;
    const char* rebuild_done;
    int chain_rebuild_after_generate;
    int relaunch_after_build;
    int toolchain_offered;
    int (*toolchain_ready)();
    int (*toolchain_ensure)(void*, void*, char* err, size_t err_size, void (*progress)(float, const char*, void*),
                            void* user);
    int (*toolchain_update_available)(char* note, size_t note_size, char* detail, size_t detail_size);
    const char* (*toolchain_repair_note)();
    DidezoLauncherCBuildStep optimize;
    const char* optimize_running;
    const char* optimize_done;
    const char* wizard_action_label;
    const char* wizard_action_desc;
};

// What ae_fill_psx_launcher_game_info copies into the game info.
struct LauncherTitleInfo {
    const char* title = "";
    const char* region = "";
    int players = 1;
    uint32_t flags = 0;
    int default_controller_type = 1;
    const char* const* languages = nullptr;
    int language_count = 0;
};
void ae_fill_psx_launcher_game_info(DidezoLauncherCGameInfo* info, const LauncherTitleInfo& title);

// The launcher leaves SDL running when it closes.
void didezo_launcher_set_preserve_sdl(int preserve);
// Results: 0 play, 1 closed, 2 no window, 3 relaunch after a setup build,
// 4 another regional build takes the chosen disc.
int didezo_launcher_run_window(const char* window_title, DidezoLauncherCSettings* settings,
                               DidezoLauncherCGameInfo* info, const char* program_folder, const char* current_disc,
                               char* out_path, size_t out_size);

// The launcher's input-source code of a port's device word.
int launcher_source_from_device(const std::string& device, int allow_mouse, int allow_gun);
// 1 when the file is a BIOS image the launcher accepts.
int ae_bios_verify(const char* path);
// The launcher's helpers: convert a 2448-byte dump, prepare a BIOS module.
int ae_prepare_disc(const char* path);
int ae_bios_prepare(const char* path);

// Tests: a script that stands for the user in the window. It gets the window
// title, the records and the out path and returns the window's result; an
// empty function removes it. Without one, PSX_LAUNCHER_SCRIPT may name a file
// of "result=", "bios=" and "disc=" lines.
using LauncherTestScript = std::function<int(const char* window_title, DidezoLauncherCSettings* settings,
                                             DidezoLauncherCGameInfo* info, char* out_path, size_t out_size)>;
void launcher_test_set_script(LauncherTestScript script);
// Tests: the last preserve-SDL request.
int launcher_test_preserve_sdl();
