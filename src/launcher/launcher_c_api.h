/* The in-process C interface between the launcher and the game runtime: the
 * records both sides fill and read, the mod provider table and the launcher's
 * exported entry points. Plain C: records are zero-filled by their owner, a
 * zero field means absent or off, borrowed texts live until the launcher
 * returns, fixed texts are NUL-terminated and cut at capacity less one. Used
 * on the launcher's UI thread (the main thread). */
#ifndef KX_LAUNCHER_C_API_H
#define KX_LAUNCHER_C_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DidezoLauncherCSettings DidezoLauncherCSettings;
typedef struct DidezoLauncherCModProvider DidezoLauncherCModProvider;

typedef struct DidezoLauncherCDisc {
    int32_t number;    /* shown disc number; 0 means index + 1 */
    const char* label; /* null means "Disc %d" */
    const char* path;  /* default or remembered image path */
} DidezoLauncherCDisc;

typedef struct DidezoLauncherCDiscVerify {
    char serial[16];
    char region[8];
    int32_t iso;     /* readable as a disc with this console's file system */
    int32_t verdict; /* 1 ok, 2 warning, 3 refused */
    int32_t tracks;
    int32_t netplay_ready;
    char fingerprint[65];
    char detail[160];
    int32_t handoff; /* another regional build takes the run */
    int32_t expected_kind;
    char expected[96];
} DidezoLauncherCDiscVerify;

typedef struct DidezoLauncherCBiosVerify {
    int32_t ok;
    int32_t crc_mismatch;
    char status[160];
    int32_t needs_prepare;
} DidezoLauncherCBiosVerify;

typedef struct DidezoLauncherCMemcard {
    int32_t formatted;
    int32_t used_blocks;
    uint8_t block_used[15];
} DidezoLauncherCMemcard;

typedef struct DidezoLauncherCNetplayLaunch {
    int32_t active;
    int32_t slot;
    int32_t peer_index;
    char host_endpoint[64];
    char guest_endpoint[64];
    uint32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t player_count;
    int32_t session_slots;
    int32_t slot_plan_flags;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t spectator;
    int32_t spectator_relay_slot;
    int32_t multitap_analog; /* the netplay adapter stores the match's guest-memory-card flag here */
    int32_t host_spectating;
    int32_t slot_plan_valid;
    int32_t slot_plan[8];
    int32_t slot_plan_tail;
    int32_t relay;
    /* What this program's netplay start-up reads besides the above. */
    char bind[64];
    char peer[64];
    int32_t has_spectator_mask;
    uint32_t spectator_mask;
    int32_t transport; /* 0 LAN, 1 ICE */
} DidezoLauncherCNetplayLaunch;

/* One member of the current netplay room, as `member_get` fills it into a
 * zeroed record. */
typedef struct DidezoLauncherCNetplayMember {
    int32_t slot;
    char name[64];
    char account_id[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms; /* -1 unknown */
    int32_t is_local;
    int32_t bios_offer;
    int32_t can_scph1001;
    int32_t prefers_openbios;
    int32_t is_spectator;
    int32_t memcard_offer;
    int32_t has_card;
    int32_t shares_card;
    char country[4];
    int32_t content_report;
    int32_t missing_mods;
    int32_t missing_files;
    char missing_file_list[512];
} DidezoLauncherCNetplayMember;

/* One room of the lobby list, zeroed by the caller before `list_get`. */
typedef struct DidezoLauncherCNetplayLobby {
    char id[40]; /* LAN rooms: "lan:" and the room's address:port */
    char name[64];
    char game[64];
    char game_version[32];
    int32_t players;
    int32_t max_players;
    int32_t has_password;
    int32_t latency_ms; /* negative unknown */
    char country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t kind; /* 1 two-console link room */
    int32_t latency_estimated;
} DidezoLauncherCNetplayLobby;

typedef struct DidezoLauncherCNetplayChatMessage {
    char name[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    int32_t self;
    int32_t system;
    uint32_t serial;
} DidezoLauncherCNetplayChatMessage;

typedef struct DidezoLauncherCNetplayOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char room_name[64];
    int32_t in_room;
    int32_t hosting;
    int32_t is_self;
} DidezoLauncherCNetplayOnlinePlayer;

typedef struct DidezoLauncherCNetplayRuleset {
    char id[48];
    char name[64];
    char description[128];
    char release[48];
    int32_t player_count;
} DidezoLauncherCNetplayRuleset;

/* The open automatch offer. */
typedef struct DidezoLauncherCNetplayFound {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    int32_t latency_ms; /* negative unknown */
    int32_t seconds_left;
} DidezoLauncherCNetplayFound;

typedef struct DidezoLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    uint64_t size;
} DidezoLauncherCNetplayNeedMod;

typedef struct DidezoLauncherCNetplayLobbyMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];
    uint64_t size;
    char features[192]; /* feature ids in use, comma-separated */
    int32_t builtin;
    char host_runs[96];
} DidezoLauncherCNetplayLobbyMod;

typedef struct DidezoLauncherCNetplayLocalAddress {
    char address[64]; /* dotted IPv4 */
    char name[64];    /* the interface */
} DidezoLauncherCNetplayLocalAddress;

/* The netplay table the game fills: `user_data` and 124 slots, each called
 * with `user_data` first. Any slot may be null; callers test each and take
 * its default. Status results are 0 for success unless noted. */
typedef struct DidezoLauncherCNetplayCallbacks {
    void* user_data;
    const char* (*default_url)(void* user);
    int32_t (*set_lobby_url)(void* user, const char* url);
    int32_t (*connect)(void* user);
    int32_t (*connected)(void* user);
    void (*pump)(void* user);
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    void (*request_list)(void* user);
    int32_t (*list_count)(void* user);
    int32_t (*list_get)(void* user, int32_t index, DidezoLauncherCNetplayLobby* out); /* 1 filled */
    int32_t (*local_ip)(void* user, char* out, size_t size);
    int32_t (*external_ip)(void* user, char* out, size_t size);
    /* endpoint: address:port in 96 bytes, rewritten to the port bound; -4 the port cannot be used. */
    int32_t (*create)(void* user, const char* name, char* endpoint, const char* password,
                      const DidezoLauncherCSettings* settings, int32_t lan, int32_t max_players);
    /* bind: 0.0.0.0:port, writable; -2 wrong password, -3 no LAN room answered. */
    int32_t (*join)(void* user, const char* room_id, const char* password, char* bind);
    int32_t (*leave)(void* user);
    int32_t (*in_lobby)(void* user);
    int32_t (*is_host)(void* user);
    /* Members of the current room (at least 1 while in one); 1 when filled. */
    int32_t (*member_count)(void* user);
    int32_t (*member_get)(void* user, int32_t index, DidezoLauncherCNetplayMember* out);
    int32_t (*move_member)(void* user, int32_t from_slot, int32_t to_slot);
    int32_t (*local_ready)(void* user);
    int32_t (*all_ready)(void* user);
    int32_t (*set_ready)(void* user, int32_t ready);
    int32_t (*request_start)(void* user, const DidezoLauncherCSettings* settings);
    int32_t (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int32_t (*fill_launch)(void* user, DidezoLauncherCNetplayLaunch* out);
    int32_t (*local_address_get)(void* user, int32_t index, DidezoLauncherCNetplayLocalAddress* out);
    int32_t (*kick_member)(void* user, int32_t slot);
    const char* (*last_error)(void* user);
    void (*clear_last_error)(void* user);
    int32_t (*input_delay_get)(void* user);
    int32_t (*input_delay_set)(void* user, int32_t frames);
    int32_t (*force_input_relay_get)(void* user);
    int32_t (*force_input_relay_set)(void* user, int32_t on);
    int32_t (*lobby_max_slots)(void* user);
    int32_t (*force_turn_get)(void* user);
    int32_t (*force_turn_set)(void* user, int32_t on);
    int32_t (*rollback_get)(void* user);
    int32_t (*rollback_set)(void* user, int32_t on);
    int32_t (*input_prediction_get)(void* user);
    int32_t (*input_prediction_set)(void* user, int32_t frames);
    int32_t (*multitap_analog_get)(void* user);
    int32_t (*multitap_analog_set)(void* user, int32_t on);
    int32_t (*connecting)(void* user);
    int32_t (*need_mods_count)(void* user);
    int32_t (*need_mods_get)(void* user, int32_t index, DidezoLauncherCNetplayNeedMod* out);
    int32_t (*need_mods_can_transfer)(void* user);
    int32_t (*mod_xfer_start)(void* user);
    void (*mod_xfer_cancel)(void* user);
    int32_t (*mod_xfer_progress)(void* user); /* percent, -1 none */
    int32_t (*mod_xfer_failed)(void* user, char* out, size_t size);
    int32_t (*link_lobby_available)(void* user);
    int32_t (*lobby_kind_get)(void* user);
    int32_t (*lobby_kind_set)(void* user, int32_t kind);
    void (*push_match_caps_cb)(void* user);
    int32_t (*lobby_mods_count)(void* user);
    int32_t (*lobby_mods_get)(void* user, int32_t index, DidezoLauncherCNetplayLobbyMod* out);
    int32_t (*lobby_mods_missing)(void* user);
    int32_t (*lobby_mods_download)(void* user);
    int32_t (*lobby_mods_can_download)(void* user);
    int32_t (*lobby_mod_download_one)(void* user, int32_t index);
    int32_t (*lobby_mod_progress)(void* user, int32_t index); /* 0..100, -2 failed */
    int32_t (*seat_move_self)(void* user, int32_t to_slot);
    int32_t (*seat_swap_request)(void* user, int32_t target_slot);
    int32_t (*seat_swap_incoming)(void* user, char* name, size_t size, int32_t* asker_slot);
    int32_t (*seat_swap_respond)(void* user, int32_t accept);
    int32_t (*seat_swap_outgoing)(void* user); /* 0 none, 1 waiting, 2 accepted, -1 declined */
    void (*seat_swap_clear)(void* user);
    int32_t (*allow_spectators_get)(void* user);
    int32_t (*allow_spectators_set)(void* user, int32_t on);
    int32_t (*lobby_allow_spectators)(void* user);
    int32_t (*lobby_max_spectators)(void* user);
    int32_t (*lobby_spectator_count)(void* user);
    int32_t (*local_is_spectator)(void* user);
    int32_t (*spectator_slot)(void* user, int32_t row);
    int32_t (*memcard_offer_set)(void* user, int32_t has_card, int32_t share); /* share < 0 keeps it */
    int32_t (*guest_memcard_get)(void* user);
    int32_t (*guest_memcard_set)(void* user, int32_t on);
    int32_t (*chat_send)(void* user, const char* text);
    int32_t (*chat_count)(void* user);
    int32_t (*chat_get)(void* user, int32_t index, DidezoLauncherCNetplayChatMessage* out);
    int32_t (*host_can_spectate)(void* user);
    int32_t (*online_count)(void* user);
    int32_t (*online_get)(void* user, int32_t index, DidezoLauncherCNetplayOnlinePlayer* out);
    int32_t (*server_chat_send)(void* user, const char* text);
    int32_t (*server_chat_count)(void* user);
    int32_t (*server_chat_get)(void* user, int32_t index, DidezoLauncherCNetplayChatMessage* out);
    int32_t (*name_check)(void* user, const char* name); /* non-zero refuses the name */
    int32_t (*account_available)(void* user);
    int32_t (*account_login_begin)(void* user);
    int32_t (*account_state)(void* user); /* 0 signed out, 1 signing in, 2 signed in, 3 failed */
    const char* (*account_handle)(void* user);
    const char* (*account_username)(void* user);
    const char* (*account_error)(void* user);
    int32_t (*account_sign_out)(void* user);
    int32_t (*account_set_handle)(void* user, const char* handle);
    int32_t (*chat_report)(void* user, const char* const* message_ids, int32_t count, const char* reason,
                           const char* note);
    int32_t (*set_blocks)(void* user, const char* blocked_list);
    int32_t (*list_scope_set)(void* user, int32_t scope); /* 1 LAN only, 2 online and LAN */
    int32_t (*automatch_available)(void* user);
    int32_t (*automatch_ruleset_count)(void* user);
    int32_t (*automatch_ruleset_get)(void* user, int32_t index, DidezoLauncherCNetplayRuleset* out);
    int32_t (*automatch_queue)(void* user, const char* queue_id);
    int32_t (*automatch_cancel)(void* user);
    int32_t (*automatch_state)(void* user); /* 1 queued, 2 offer open, 3 accepted and waiting */
    int32_t (*automatch_queued_secs)(void* user);
    int32_t (*automatch_pool)(void* user);
    int32_t (*automatch_found_get)(void* user, DidezoLauncherCNetplayFound* out);
    int32_t (*automatch_accept)(void* user, int32_t accept);
    const char* (*automatch_error)(void* user);
    int32_t (*connection_type_count)(void* user);
    const char* (*connection_type_get)(void* user, int32_t index, int32_t* id);
    int32_t (*connection_type_current)(void* user);
    int32_t (*connection_type_set)(void* user, int32_t id);
    int32_t (*max_players_for)(void* user, int32_t lan); /* used when 2 or more */
    int32_t (*room_size_set)(void* user, int32_t players); /* rollback: < 0 no change, 0 off, > 0 on */
    int32_t (*ingest_launch)(void* user, const char* record, char* err, size_t err_size);
    int32_t (*relay_host_get)(void* user);
    int32_t (*relay_host_set)(void* user, int32_t on);
    int32_t (*relay_status)(void* user, char* out, size_t size);
    void (*can_launch_notify)(void* user, int32_t can_launch);
    int32_t (*relay_via_ice_get)(void* user);
    int32_t (*relay_via_ice_set)(void* user, int32_t on);
} DidezoLauncherCNetplayCallbacks;

typedef struct DidezoLauncherCKnownRom {
    const char* label;
    const char* sha256_hex;
    const char* sha1_hex;
    const char* crc32_hex;
    int32_t accepted;
    const char* note;
} DidezoLauncherCKnownRom;

typedef void (*DidezoLauncherCProgress)(void* user, const char* message, float fraction);
typedef int32_t (*DidezoLauncherCBuildStep)(const char* disc, char* out, size_t out_size, char* err,
                                            size_t err_size, DidezoLauncherCProgress progress, void* user);

typedef struct DidezoLauncherCGameInfo {
    const char* title;
    const char* region;
    uint32_t rom_crc32;
    int32_t has_rom_crc32;
    const uint8_t (*rom_sha256)[32];
    size_t rom_sha256_count;
    const char* const* rom_sha1;
    size_t rom_sha1_count;
    int32_t widescreen_offered;
    int32_t max_players;
    int32_t msu1_offered;
    const char* msu1_patch_note;
    const char* msu1_patch_path;
    const char* native_save_path;
    const char* platform_name;
    const char* platform_id;
    const char* config_path;
    const char* keybinds_path;
    int32_t pad_modes_offered;
    int32_t pad_mode_selectable;
    int32_t fixed_pad_mode;
    int32_t single_controller_page;
    int32_t aspect_mask;
    int32_t window_size_offered;
    int32_t renderer_choice_offered;
    int32_t internal_resolution_offered;
    int32_t antialiasing_offered;
    int32_t texture_filter_offered;
    int32_t screen_model_offered;
    int32_t frame_interp_offered;
    int32_t audio_options_offered;
    int32_t skip_fmv_offered;
    int32_t bios_choice_offered;
    int32_t deadzone_snap;
    const char* media_word;
    const char* const* languages;
    int32_t language_count;
    int32_t (*disc_verify)(const char* path, DidezoLauncherCDiscVerify* out);
    int32_t (*memcard_inspect)(const char* path, DidezoLauncherCMemcard* out);
    const char* boxart_path;
    const char* const* view_mode_labels;
    int32_t view_mode_count;
    int32_t aspect_experimental;
    const char* const* audio_devices;
    int32_t audio_device_count;
    const char* const* renderer_labels;
    int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    int32_t pak_ports;
    int32_t (*pak_inspect)(const char* rom_path, const char* save_path, void* out);
    int32_t bind_card_offered;
    int32_t mouse_offered;
    int32_t integer_scale_offered;
    int32_t hd_pack_offered;
    const char* password_text_path;
    const char* password_text_label;
    const char* password_file_path;
    const char* password_file_label;
    int32_t password_file_size;
    int32_t password_record_offset;
    int32_t zapper_offered;
    int32_t solar_offered;
    int32_t adaptive_view_offered;
    int32_t netplay_offered;
    const DidezoLauncherCNetplayCallbacks* netplay;
    int32_t open_lobby_at_start;
    const char* lobby_text;
    int32_t setup_at_start;
    int32_t (*bios_verify)(const char* path, DidezoLauncherCBiosVerify* out);
    int32_t (*prepare_disc)(const char* source, char* out, size_t out_size, char* err, size_t err_size);
    const char* prepare_disc_label;
    const char* prepare_disc_note;
    const char* game_sidecar_name;
    int32_t (*persist_setup)(void* user, const char* disc, const char* bios);
    void* persist_setup_user;
    const DidezoLauncherCModProvider* mods;
    int32_t pad_gyro;
    int32_t scaling_filter_offered;
    int32_t affine_filter_offered;
    const char* const* display_layout_labels;
    int32_t display_layout_count;
    int32_t generate_offered;
    const char* generate_label;
    const char* generate_progress_text;
    const char* generate_done_text;
    DidezoLauncherCBuildStep generate;
    DidezoLauncherCBuildStep rebuild;
    int32_t build_after_generate;
    int32_t restart_after_build;
    const char* rebuild_progress_text;
    const char* rebuild_done_text;
    DidezoLauncherCBuildStep pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    DidezoLauncherCBuildStep fmv_timing_optimize;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    int32_t setup_required;
    int32_t toolchain_offered;
    int32_t (*toolchain_is_ready)(void);
    int32_t (*ensure_toolchain)(void* mode, void* archive, char* err, size_t err_size,
                                void (*progress)(float fraction, const char* text, void* user), void* user);
    int32_t rewind_offered;
    int32_t vsync_offered;
    int32_t setup_host;
    int32_t (*toolchain_update_available)(char* present, size_t present_size, char* latest, size_t latest_size);
    const char* (*toolchain_repair_note)(void);
    const char* aspect_title;
    const char* aspect_tooltip;
    const DidezoLauncherCSettings* default_settings;
    int32_t assist_tools_offered;
    const char* assist_tools_note;
    const char* credits_text;
    int32_t binding_reset_offered;
    const char* const* shortcut_labels;
    int32_t assist_action_count;
    int32_t identity_offered;
    const char* identity_note;
    int32_t shader_offered;
    int32_t fmv_filter_offered;
    const int32_t* default_shortcut_keys;
    const int32_t* default_shortcut_pads;
    int32_t fast_forward_min;
    int32_t fast_forward_max;
    int32_t rom_patch_offered;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_sha1;
    const DidezoLauncherCDisc* discs;
    int32_t disc_count;
    const char* icon_path;
    int32_t (*persist_discs)(void* user, const char* const* discs, int32_t count, const char* bios);
    int32_t virtual_stylus_offered;
    int32_t frame_blend_offered;
    int32_t run_ahead_offered;
    int32_t display_aspect_offered;
    int32_t embedded_host;
    int32_t scanlines_offered;
    const char* const* netplay_view_labels;
    int32_t netplay_view_count;
    const char* const* setup_game_patterns;
    int32_t setup_game_pattern_count;
    const char* setup_game_pattern_label;
    const char* required_bios;
    const char* const* bios_patterns;
    int32_t bios_pattern_count;
    const char* bios_pattern_label;
    int32_t (*bios_verify_ctx)(void* user, const char* bios, const char* image, DidezoLauncherCBiosVerify* out);
    void* bios_verify_user;
    int32_t persist_by_callback_only;
    const char* const* internal_resolution_labels;
    const int32_t* internal_resolution_values;
    int32_t internal_resolution_count;
    const char* internal_resolution_note;
    int32_t render_pipeline_offered;
    void (*netplay_view_changed)(int32_t entering);
    int32_t (*bios_prepare)(const char* bios, char* err, size_t err_size,
                            void (*progress)(void* user, float fraction, const char* text), void* user);
    const char* bios_prepare_title;
    const char* bios_prepare_note;
    const char* bios_prepare_button;
    const char* bios_prepare_progress_text;
    const char* bios_prepare_done_text;
    int32_t direct_shortcut;
    const char* const* texture_filter_labels;
    const int32_t* texture_filter_values;
    int32_t texture_filter_count;
    const DidezoLauncherCKnownRom* known_roms;
    int32_t known_rom_count;
    const char* rom_mismatch_note;
    int32_t (*identify_rom)(void* user, const uint8_t* data, size_t size, char* out, size_t out_size);
    void* identify_rom_user;
    int32_t fast_forward_scale;
    int32_t disc_selection_locked;
    const char* artwork_dir;
    int32_t quick_mods_offered;
    int32_t linear_filter_hidden;
    const void* memcard_service;
    int32_t vrr_offered;
    int32_t frame_generation_hidden;
    int32_t memcard_slots;
    const char* (*native_save_path_fn)(void* user, const char* game_path);
    void* native_save_user;
    int32_t ps1_mouse_offered;
    int32_t guncon_offered;
    int32_t negcon_offered;
    int32_t automatic_quality_offered;
    int32_t record_replay_offered;
} DidezoLauncherCGameInfo;

struct DidezoLauncherCSettings {
    int32_t output_method;
    int32_t window_scale;
    int32_t fullscreen;
    int32_t ignore_aspect_ratio;
    int32_t linear_filtering;
    int32_t widescreen;
    int32_t widescreen_default;
    int32_t audio_enabled;
    int32_t audio_rate;
    int32_t volume;
    int32_t input_source[8]; /* 0 none, 1 keyboard, 2 gamepad, 3 mouse, 4 GunCon */
    int32_t deadzone_pct[8];
    int32_t skip_launcher;
    int32_t msu1_enabled;
    char msu1_dir[512];
    int32_t pad_mode[8];
    int32_t aspect; /* 0 4:3, 1 16:9, 2 21:9 */
    int32_t window_width;
    int32_t renderer;
    int32_t supersampling;
    int32_t antialiasing;
    int32_t texture_filter;
    int32_t screen_kind;
    int32_t frame_interp;
    int32_t interp_fps;
    int32_t spu_hq;
    int32_t skip_fmv;
    int32_t turbo_loads;
    int32_t language;
    char bios_path[512];
    char memcard_path[2][512];
    int32_t memcard_enabled[2]; /* 1 inserted, -1 removed */
    char audio_device[128];
    char pak_rom_path[4][512];
    char pak_save_path[4][512];
    int32_t pak_enabled[4];
    int32_t mouse_source;
    float mouse_sensitivity;
    int32_t mouse_invert_x;
    int32_t mouse_invert_y;
    int32_t mouse_options[3];
    int32_t integer_scale;
    int32_t hd_pack_enabled;
    char hd_pack_path[512];
    int32_t ws_cells;
    int32_t adaptive_view;
    char netplay_name[64];
    DidezoLauncherCNetplayLaunch netplay_launch;
    char device_guid[8][40];
    float gyro_sensitivity;
    int32_t scaling_filter;
    int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    int32_t solar_source;
    int32_t solar_manual_step;
    int32_t solar_full_sun;
    int32_t display_layout;
    int32_t multitap;
    int32_t multitap_analog;
    int32_t key_binds[8][24];
    int32_t pad_binds[8][24];
    int32_t fast_forward_speed;
    int32_t assist_keys[16];
    int32_t assist_pad[16];
    int32_t rewind_depth;
    int32_t rewind_interval;
    char identity_name[64];
    char shader_path[512];
    int32_t fmv_filter;
    int32_t vsync; /* 1 on, 2 off, 3 adaptive, 4 VRR */
    int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char patched_rom_path[512];
    char patched_rom_sha1[41];
    char patched_rom_crc32[9];
    int32_t rewind_enabled;
    int32_t selected_disc; /* 1-based */
    int32_t virtual_stylus;
    int32_t frame_blend;
    int32_t run_ahead;
    char renderer_id[64];
    int32_t gamepad_instance[8];
    int32_t scanlines;
    int32_t scanline_strength;
    int32_t netplay_view;
    int32_t internal_resolution;
    int32_t zapper_mouse;
    int32_t zapper_crosshair;
    int32_t render_thread;
    int32_t present_thread;
    int32_t frame_generation;
    int32_t ff_toggle_mode;
    int32_t automatic_quality;
    int32_t record_replay;
    int32_t assist_enabled; /* the game's assist tools / cheats mode */
};

/* Records of the mod provider table. */
typedef struct DidezoLauncherCModAuthorLink {
    char name[64];
    char url[256];
} DidezoLauncherCModAuthorLink;

typedef struct DidezoLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    DidezoLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char reserved[256];
    int32_t has_enabled_feature;
    int32_t option_count;
    int32_t removable;
    int32_t reserved_flag;
} DidezoLauncherCModPackage;

typedef struct DidezoLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t removable;
} DidezoLauncherCModVersion;

typedef struct DidezoLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t kind; /* 0 boolean, 1 choice, 2 integer, 3 text, 4 key binding */
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;
    int32_t slider;
    int32_t wheel_allowed; /* a binding slot may take the mouse wheel */
    int64_t display_divisor;
} DidezoLauncherCModOption;

typedef struct DidezoLauncherCModChoice {
    char value[128];
    char label[128];
} DidezoLauncherCModChoice;

typedef struct DidezoLauncherCModFeature {
    char id[96];
    char package_id[96];
    char package_version[32];
    char package_name[128];
    char name[128];
    char author[96];
    DidezoLauncherCModAuthorLink author_links[8];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    int32_t reserved;
    int32_t hidden;
    int32_t channel; /* 0 stable, 1 experimental, 2 developer */
    int32_t quick_visible;
    int32_t vsync_off;
} DidezoLauncherCModFeature;

typedef struct DidezoLauncherCModDiagnostic {
    int32_t severity;
    char resource[192];
    char message[512];
    char related_package[96];
    char related_feature[96];
} DidezoLauncherCModDiagnostic;

typedef struct DidezoLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t ready;
    char format[64];
    int32_t reserved;
} DidezoLauncherCModResource;

typedef int32_t (*DidezoLauncherCModProgress)(void* user, float fraction, const char* text);

/* 36 pointer-sized slots; optional slots are null and callers test them. */
struct DidezoLauncherCModProvider {
    void* context;
    int32_t (*package_count)(void* ctx);
    int32_t (*package_get)(void* ctx, int32_t index, DidezoLauncherCModPackage* out);
    int32_t (*option_get)(void* ctx, const char* package_id, int32_t index, DidezoLauncherCModOption* out);
    int32_t (*choice_get)(void* ctx, const char* package_id, const char* option_id, int32_t index,
                          DidezoLauncherCModChoice* out);
    int32_t (*version_count)(void* ctx, const char* package_id);
    int32_t (*version_get)(void* ctx, const char* package_id, int32_t index, DidezoLauncherCModVersion* out);
    int32_t (*install)(void* ctx, const char* archive_path);
    int32_t (*remove)(void* ctx, const char* package_id, const char* version);
    int32_t (*enable)(void* ctx, const char* package_id, int32_t enabled);
    int32_t (*select)(void* ctx, const char* package_id, const char* version);
    int32_t (*set_option)(void* ctx, const char* package_id, const char* option_id, const char* value);
    int32_t (*commit)(void* ctx, const char* disc_path);
    const char* (*error)(void* ctx);
    int32_t (*feature_count)(void* ctx);
    int32_t (*feature_get)(void* ctx, int32_t index, DidezoLauncherCModFeature* out);
    int32_t (*feature_option_get)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                  DidezoLauncherCModOption* out);
    int32_t (*feature_choice_get)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                                  int32_t index, DidezoLauncherCModChoice* out);
    int32_t (*feature_enable)(void* ctx, const char* package_id, const char* feature_id, int32_t enabled);
    int32_t (*feature_set_option)(void* ctx, const char* package_id, const char* feature_id, const char* option_id,
                                  const char* value);
    int32_t (*diagnostic_count)(void* ctx, const char* package_id, const char* feature_id);
    int32_t (*diagnostic_get)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                              DidezoLauncherCModDiagnostic* out);
    const char* package_extension; /* null or empty: ".psxmod" */
    const char* package_file_type; /* null or empty: "Kestrix mod package (.psxmod)" */
    int32_t (*commit_netplay)(void* ctx, const char* disc_path);
    int32_t (*feature_resource_count)(void* ctx, const char* package_id, const char* feature_id);
    int32_t (*feature_resource_get)(void* ctx, const char* package_id, const char* feature_id, int32_t index,
                                    DidezoLauncherCModResource* out);
    int32_t (*feature_resource_set_path)(void* ctx, const char* package_id, const char* feature_id,
                                         const char* resource_id, const char* path);
    int32_t (*load_failure_count)(void* ctx);
    int32_t (*load_failure_get)(void* ctx, int32_t index, DidezoLauncherCModDiagnostic* out);
    /* Two flags share one pointer-sized slot. */
    int32_t hide_hidden_features;
    int32_t prepare_on_change;
    int32_t (*prepare_check)(void* ctx, const char* game_path);
    uintptr_t (*selection_token)(void* ctx);
    int32_t (*feature_set_quick)(void* ctx, const char* package_id, const char* feature_id, int32_t visible);
    int32_t (*commit_with_progress)(void* ctx, const char* disc_path, DidezoLauncherCModProgress progress,
                                    void* user);
    int32_t (*import_resource)(void* ctx, const char* package_id, const char* feature_id, const char* resource_id,
                               const char* source_path, const char* image_path, DidezoLauncherCModProgress progress,
                               void* user, char* err, size_t err_size);
};

/* How a mod text option is browsed for (a file or folder picker). */
typedef struct DidezoLauncherModTextPathV1 {
    char title[128];
    int32_t pattern_count; /* 0..8 */
    char patterns[8][64];
} DidezoLauncherModTextPathV1;

/* Launcher entry. Results: 0 play, 1 closed, 2 no launcher shown, 3 relaunch,
 * 4 regional hand-over. */
int32_t didezo_launcher_run_window(const char* window_title, DidezoLauncherCSettings* settings,
                                   const DidezoLauncherCGameInfo* info, const char* unused, const char* image_path,
                                   char* out_path, size_t out_size);
int32_t didezo_launcher_relaunch_exe(char* out, size_t size);
void didezo_launcher_set_preserve_sdl(int32_t preserve);
/* Removes --launcher, --no-launcher and --skip-launcher; 0 none, 1 launcher, 2 skip. */
int32_t didezo_launcher_parse_cli_args(int32_t* argc, char** argv);
int32_t didezo_launcher_cli_should_skip(int32_t cli_mode, int32_t settings_skip);
void didezo_launcher_set_game_version(const char* text);
const char* didezo_launcher_get_game_version(void);
/* One "[boot-timing]" line on standard error when PSX_LAUNCHER_BOOT_TIMING
 * (or else LNG_BOOT_TIMING) is on. */
void launcher_boot_timing_mark(const char* label);

int32_t didezo_launcher_register_mod_text_path_v1(const DidezoLauncherCModProvider* provider, const char* package_id,
                                                  const char* feature_id, const char* option_id,
                                                  const DidezoLauncherModTextPathV1* spec);
int32_t didezo_launcher_get_mod_text_path_v1(const DidezoLauncherCModProvider* provider, const char* package_id,
                                             const char* feature_id, const char* option_id,
                                             DidezoLauncherModTextPathV1* out);
void didezo_launcher_unregister_mod_text_paths(const DidezoLauncherCModProvider* provider);
int32_t launcher_mod_text_path_set(const DidezoLauncherCModProvider* provider, const char* package_id,
                                   const char* feature_id, const char* option_id, const char* value);

const char* launcher_i18n_language(void);
const char* launcher_i18n_text(const char* text);

int32_t launcher_mod_feature_concealed(const DidezoLauncherCModProvider* provider,
                                       const DidezoLauncherCModFeature* feature);
int32_t launcher_mod_feature_listed(const DidezoLauncherCModProvider* provider,
                                    const DidezoLauncherCModFeature* feature);
int32_t launcher_mod_package_listed(const DidezoLauncherCModProvider* provider, const char* package_id);
int32_t launcher_mod_listed_feature_count(const DidezoLauncherCModProvider* provider);

#ifdef __cplusplus
}  // extern "C"

#include <cstddef>
static_assert(sizeof(DidezoLauncherCModProvider) == 36 * sizeof(void*), "the provider table has 36 slots");
static_assert(sizeof(DidezoLauncherCNetplayCallbacks) == 125 * sizeof(void*),
              "the netplay table is user data and 124 slots");
static_assert(offsetof(DidezoLauncherCNetplayCallbacks, connecting) == 45 * sizeof(void*),
              "slots 0..44 are the statically filled ones");
static_assert(offsetof(DidezoLauncherCNetplayCallbacks, relay_via_ice_set) == 124 * sizeof(void*),
              "relay_via_ice_set is slot 123");
static_assert(offsetof(DidezoLauncherCModProvider, hide_hidden_features) == 30 * sizeof(void*),
              "the two flags sit in slot 30");
static_assert(offsetof(DidezoLauncherCModProvider, prepare_check) == 31 * sizeof(void*),
              "the two flags fill exactly one slot");
#endif

#endif /* KX_LAUNCHER_C_API_H */
