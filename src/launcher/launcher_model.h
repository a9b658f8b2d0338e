// The launcher's view-model: one plain fixed-size record per launcher run,
// filled from the game info and the user's settings and changed only through
// the launcher_model_* operations; and the constant console profiles that
// decide which rows, pads and panels exist. Used on the launcher's UI thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/launcher_c_api.h"
#include "launcher/launcher_start_from.h"

struct LauncherPadButton {
    const char* name;
    int index;
};

struct LauncherPadMode {
    int mode;
    const char* label;
    int active_buttons;
};

struct LauncherModel;

struct LauncherSystemProfile {
    const char* id;
    const char* platform_name;
    const char* store_id;
    const char* media_word;
    const LauncherPadButton* pad_buttons;
    int pad_button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int max_players;
    int pad_words[3];
    const LauncherPadMode* pad_modes;
    int pad_mode_count;
    const int* gamepad_bind_order;
    int gamepad_layout[2];
    int paks_follow_players;
    int tabbed_players;
    int save_panel;  // 2 memory cards, 1 native save, 0 none
    int card_tab_count;
    int (*memcard_fill)(LauncherModel* model, int slot);
    int capabilities[16];
    int ws_cells;
    int disc_media;
    int (*verify)(LauncherModel* model, void* disc_check);
    int verdict_flag;
    uint32_t settings_rows;
    const char* const* panels_dashboard;
    const char* const* panels_settings;
    const char* const* panels_controller;
    const char* const* screen_kind_names;
    int screen_kind_count;
    const char* const* file_patterns;
    int file_pattern_count;
    const char* file_description;
    const char* const* renderer_labels;
    int renderer_label_flag;
    const char* brand_image;
    const char* wordmark_image;
    int start_from;
    int binding_slots;  // key slots per button
};

extern const LauncherSystemProfile kSystemProfileCdi, kSystemProfilePsx, kSystemProfileSnes, kSystemProfileN64,
    kSystemProfileGenesis, kSystemProfileGba, kSystemProfileNes, kSystemProfileGbc, kSystemProfileGb,
    kSystemProfileNds, kSystemProfile_smsgg, kSystemProfile_vb;

constexpr int kLauncherMaxPlayers = 8;
constexpr int kLauncherMaxDiscs = 8;
constexpr int kLauncherMaxStartEntries = 48;

struct LauncherModel {
    // Identity and capabilities.
    const char* title;
    const char* region;
    const char* platform_name;
    const char* game_sidecar_name;
    bool widescreen_offered;
    bool msu1_offered;
    const char* msu1_data[2];
    bool msu1_patch_pending, msu1_patch_done;
    bool native_save_offered;
    const char* native_save_path;
    const char* (*native_save_path_fn)(void* user, const char* game_path);
    void* native_save_user;
    bool solar_offered;
    bool bind_card_offered, single_controller_page;
    bool integer_scale_offered;
    bool hdpack_offered;
    const char* password_paths[4];
    int password_file_size, password_record_offset;
    char password_text[128];
    bool zapper_offered, zapper_mouse, zapper_crosshair;
    uint16_t memcard_used_mask[2];
    bool memcard_valid[2];
    bool memcard_inspected[2];
    bool memcard_fresh[2];

    // Callbacks and tables from the game info.
    int32_t (*disc_verify)(const char* path, DidezoLauncherCDiscVerify* out);
    const void* memcard_service;
    int32_t (*memcard_inspect)(const char* path, DidezoLauncherCMemcard* out);
    int32_t (*bios_verify)(const char* path, DidezoLauncherCBiosVerify* out);
    int32_t (*bios_verify_ctx)(void* user, const char* bios, const char* image, DidezoLauncherCBiosVerify* out);
    void* bios_verify_user;
    bool persist_by_callback_only;
    int32_t (*persist_setup)(void* user, const char* disc, const char* bios);
    int32_t (*persist_disc_set)(void* user, const char* const* discs, int32_t count, const char* bios);
    void* persist_user;
    int32_t (*prepare_disc)(const char* source, char* out, size_t out_size, char* err, size_t err_size);
    DidezoLauncherCBuildStep prepare_disc_progress;
    int32_t (*bios_prepare)(const char* bios, char* err, size_t err_size,
                            void (*progress)(void* user, float fraction, const char* text), void* user);
    const char *bios_prepare_title, *bios_prepare_note, *bios_prepare_button, *bios_prepare_status,
        *bios_prepare_done;
    DidezoLauncherCBuildStep rebuild, pgo_optimize, fmv_timing_optimize;
    const char *setup_generate_label, *setup_step_note, *setup_step_title, *prepare_status, *prepare_done,
        *rebuild_status, *rebuild_done, *pgo_status, *pgo_done, *fmv_timing_status, *fmv_timing_done;
    bool generate_offered, build_after_prepare, restart_after_build, setup_required, toolchain_step;
    int32_t (*toolchain_present)(void);
    int32_t (*toolchain_ensure)(void* mode, void* archive, char* err, size_t err_size,
                                void (*progress)(float fraction, const char* text, void* user), void* user);
    int32_t (*toolchain_versions)(char* present, size_t present_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);
    bool product_prepared, setup_disc_refused;
    char prepared_image_path[512];
    bool regional_switch_armed;
    const char* boxart_path;
    char user_dir[512];
    int pak_port_limit;
    int32_t (*tpak_inspect)(const char* rom_path, const char* save_path, void* out);
    uint8_t tpak_info[4][152];
    bool tpak_inspected[4];
    bool setup_host_offered;
    const char* const* audio_devices;
    int audio_device_count;
    const char* const* renderer_labels;
    int renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int internal_resolution_count;
    const char* internal_resolution_note;
    bool render_pipeline_offered;
    bool linear_filter_hidden, frame_generation_hidden, display_aspect_offered;
    bool keyboard_mouse_offered, ps1_mouse_offered, guncon_offered, negcon_offered;
    bool pad_gyro, filter_offered, affine_offered, frame_blend_offered;
    bool run_ahead_offered, record_replay_offered;
    bool start_from_offered;
    bool shader_offered;
    bool netplay_offered;
    bool netplay_views_active;
    void (*netplay_view_changed)(int32_t entering);
    const char* const* netplay_view_labels;
    int netplay_view_count;
    const DidezoLauncherCNetplayCallbacks* netplay_callbacks;
    const DidezoLauncherCModProvider* mod_provider;
    char mod_notice[256];
    int mod_selected;  // the Mods page's selected feature (provider index)
    int mod_package_selected;
    int mods_view;  // 0 features, 1 installed packages
    char mod_search[96];
    bool rom_patch_offered;
    const char* rom_patch_info[3];
    char patch_status[256];
    char patched_rom_path[512];
    char patched_image_sha1[48];
    const char* const* view_mode_labels;
    int view_mode_count;
    bool aspect_experimental;
    const char* aspect_title;
    const char* aspect_tooltip;
    bool adaptive_view_offered;
    const char* const* display_layout_labels;
    int display_layout_count;
    bool assist_tools_offered;
    const char* assist_tools_note;
    bool virtual_stylus_offered;
    bool binding_reset_offered;
    const char* const* shortcut_labels;
    int assist_action_count;
    int assist_bitmask_index;
    const char* credits_text;
    int fast_forward_min, fast_forward_max;
    int fast_forward_scale;
    int32_t assist_defaults[2][16];  // keyboard part, pad part
    int player_count;
    int memcard_slot_count;
    uint32_t rom_crc32;
    int has_rom_crc32;
    const uint8_t (*rom_sha256)[32];
    uint64_t rom_sha256_count;
    const char* const* rom_sha1;
    uint64_t rom_sha1_count;
    const DidezoLauncherCKnownRom* known_roms;
    int known_rom_count;
    int32_t (*identify_rom)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);
    void* identify_rom_user;
    const char* rom_mismatch_note;
    bool pad_mode_offered, per_player_pad_mode;
    int default_pad_mode;
    bool hide_player_tabs;
    uint32_t aspect_mask;
    bool window_size_offered, renderer_choice_offered, internal_resolution_offered, automatic_quality_offered;
    bool antialiasing_offered, texture_filter_offered;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int texture_filter_count;
    bool fmv_filter_offered, screen_kind_offered, scanlines_offered;
    const char* const* setup_game_patterns;
    int setup_game_pattern_count;
    const char* setup_game_pattern_label;
    bool frame_interp_offered, audio_options_offered, rewind_offered, vsync_offered, vrr_offered,
        skip_fmv_offered, identity_flag, bios_applies;
    const char* bundled_bios_name;
    const char* const* bios_patterns;
    int bios_pattern_count;
    const char* bios_pattern_label;
    bool deadzone_snap, identity_offered;
    const char* identity_note;
    const char* media_word;
    const char* const* languages;
    int language_count;
    const LauncherSystemProfile* profile;

    // Image, identity and verdicts.
    bool image_selected;
    char image_path[512];
    char sha1_hex[41];
    char image_name[128];
    char size_text[48];
    bool crc_match, sha256_match, sha1_match;
    int rom_verdict;
    char sha256_hex[65];
    char crc32_hex[9];
    char identified_as[128];
    char image_message[1024];
    const DidezoLauncherCDisc* discs;
    int disc_count;
    int disc_selected;
    char disc_paths[kLauncherMaxDiscs][512];
    char disc_labels[kLauncherMaxDiscs][32];
    char disc_serial[16];
    char disc_region[8];
    bool disc_recognised;
    int disc_verdict;
    int disc_tracks;
    int disc_netplay_ok;
    char disc_fingerprint[65];
    char disc_detail[160];
    int disc_expected_kind;
    char disc_expected[96];
    bool disc_selection_locked;
    const char* artwork_dir;
    bool quick_mods_offered;
    char note_seen[256];
    int note_reveal_frames;

    // Settings.
    DidezoLauncherCSettings settings;
    DidezoLauncherCSettings defaults;
    bool defaults_available;
    bool profile_settings_file;  // the console-profile settings file applies

    // View, lists and the other screens' state.
    int view;          // 0 dashboard, 1 settings, 2 controller, 3 netplay, 4 mods, 5 assist, 6 credits, 7 lobby
    int exit_request;  // the verdict: 0 none, 1 play, 2 closed, 3 relaunch after a build
    int capture_player;
    int player_tab, card_tab;
    LauncherStartEntry start_entries[kLauncherMaxStartEntries];
    int start_count;
    int start_selected;
    LauncherStartSummary start_summary;
    bool setup_open;
    int setup_page;
    bool toolchain_ready, toolchain_auto_download, toolchain_update_available, toolchain_keep_current;
    bool bundled_bios_offered;
    float job_progress;
    char job_status[256];
    char relaunch_exe[512];
    char toolchain_version[64];
    char toolchain_latest[64];
    bool netplay_room_given;
    int lobby_selected;  // row of the room list, -1 none
    char player_name[64];
    char lobby_url[256];
    char lobby_name[96];
    char host_port[16];
    char host_ip[64];  // the address a hosted room advertises
    char preferred_ip[64];
    char netplay_room[96];
    bool netplay_from_launch;
    char peer_address[64];
    char peer_port[8];
    int input_delay;
    int netplay_frames;
    bool rollback_on;
    int room_max_players;
    bool bios_ok, bios_needs_prepare, bios_crc_mismatch;
    char bios_status[160];
    bool restore_confirm_open;
    // What the controller page shows for each input of each player.
    char key_labels[kLauncherMaxPlayers][24][32];
    char alt_key_labels[kLauncherMaxPlayers][24][32];
    char pad_labels[kLauncherMaxPlayers][24][32];
    char alt_pad_labels[kLauncherMaxPlayers][24][32];
    char camera_labels[12][32];
    char scratch_text[2][260];
    char hotkey_texts[27][260];

    // BIOS choice, setup wizard, background jobs and the launch latch.
    bool bios_built_in, bios_rejected, bios_confirm_open, bios_uncommitted, bios_play_prompt_open;
    bool job_from_setup;
    char bios_pending_path[512];
    char bios_previous_path[512];
    char setup_error_seen[640];
    int setup_error_reveal_frames;
    bool job_running;
    float job_spinner;
    char job_title[128];
    char job_error[640];
    bool pgo_confirm_open, fmv_timing_confirm_open;
    bool setup_auto_finish;  // the wizard finishes by itself once setup can finish
    char toolchain_zip_path[512];
    int launch_state;  // 0 idle, 1 requested, 2 announced, 3 due or finished

    // Players' gamepads and binding capture.
    int gamepad_id[kLauncherMaxPlayers];
    char gamepad_name[kLauncherMaxPlayers][64];
    bool skip_confirm_open;
    bool capturing, capture_pad, capture_assist, capture_accepts_mouse;
    int capture_button, capture_slot;
    bool map_all, map_all_pad;
    int map_all_step;
    bool hotkey_capturing;
    int hotkey_capture_index, hotkey_capture_slot;
    bool camera_capturing;
    int camera_capture_action;
    bool capture_wait_release;  // pad input counts only once the pad is at rest
    bool assist_binds_shown;    // other consoles' captures are then held by the model
    bool settings_notice;       // the settings view says when changes are saved
    bool game_running;          // the launcher is shown over a running game

    // The netplay views of the main window.
    bool lan_room_active, list_requested, room_settings_open, room_mods_open;
    bool player_name_open, player_name_prompted;
    char player_name_edit[64];
    char player_name_error[128];
    int netplay_mode;  // 1 LAN / Direct IP, 2 online
    char netplay_status[160];
    char lan_endpoint[96];  // address:port of the current LAN room
    char join_password[64];
    bool join_open, host_open, moderation_open;
    char host_name_error[128];
    bool report_open;
    char report_message_id[40];
    char report_author[64];
    int report_reason;
    char report_note[512];
    char report_error[128];
    struct LocalAddress {
        char address[64];
        char label[64];
    } local_addresses[8];
    int local_address_count;
    // The netplay dialogs' requests and what they edit.
    bool network_settings_open, join_direct_open, automatch_open;
    bool match_found_latched;  // "Match found" was opened for the offer standing now
    bool host_lan;             // Host Lobby creates a LAN / Direct IP room
    int host_max_players;
    char host_password[64];
    char direct_host_ip[64];
    char direct_port[16];
    // The lobby browser's server chat: input line, last serial shown, refocus.
    char server_chat_input[256];
    uint32_t server_chat_seen;
    bool server_chat_refocus;
    // The lobby room: its chat line, the match settings mirrored from the
    // lobby, and the room's relay and public addresses.
    char lobby_chat_input[256];
    uint32_t lobby_chat_seen;
    bool lobby_chat_refocus;
    int room_input_delay, room_prediction;  // 2..20, 2..16
    bool room_delay_manual, room_prediction_manual, room_rollback;
    bool force_input_relay, force_turn;
    char relay_status[200];
    char public_ip[64];
    bool public_ip_fetched;  // asked once per room
};

extern "C" {
int launcher_model_init(LauncherModel* m, const DidezoLauncherCSettings* settings,
                        const DidezoLauncherCGameInfo* info, const char* image_path);
void launcher_model_commit(LauncherModel* m, DidezoLauncherCSettings* settings_out);
void launcher_model_set_view(LauncherModel* m, int view);
void launcher_model_open_config(LauncherModel* m, int player);
const char* launcher_model_user_dir(const LauncherModel* m);
int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan);
bool launcher_model_negcon_mode_available(const LauncherModel* m);
int launcher_model_pak_ports(const LauncherModel* m);
void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const LauncherStartSummary* summary);
bool launcher_model_start_from_available(const LauncherModel* m);
int launcher_model_start_count(const LauncherModel* m);
const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int index);
int launcher_model_start_selected(const LauncherModel* m);
void launcher_model_select_start(LauncherModel* m, int index);
int launcher_model_start_handover(LauncherModel* m, int* slot_out, const char** path_out);
// The image the game boots: the patched one when a patch applied, else the
// selected one; empty when none.
const char* launcher_model_effective_game_path(const LauncherModel* m);
}

void lm_inspect_memcard(LauncherModel* m, int slot);
// base_copy_text (base/text_copy.h), returning dst.
char* copy_str(char* dst, size_t size, const char* src);

// Operations that the media, settings, BIOS and other-console editors own;
// initialisation calls them.
// A remembered image when `path` does not open; out holds 512 bytes.
int lm_load_cached_rom_path(const DidezoLauncherCGameInfo* gi, const char* path, char* out);
extern "C" {
int launcher_model_set_rom(LauncherModel* m, const char* path);
void launcher_model_select_disc(LauncherModel* m, int index);
void launcher_model_apply_renderer_settings(LauncherModel* m);
void launcher_model_password_reload(LauncherModel* m);
int launcher_model_refresh_bios_status(LauncherModel* m);
}
