// The launcher model's initialisation, commit, view switch and the queries on
// the model as a whole. UI thread only; the record owns no heap memory.
#include "launcher/launcher_model.h"

#include "base/text_copy.h"
#include "launcher/launcher_model_console_options.h"
#include "launcher/launcher_model_settings.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
bool flag(int32_t v) { return v != 0; }
int norm01(int v) { return v != 0 ? 1 : 0; }
bool non_empty(const char* s) { return s && *s; }

bool in_list(int v, const int* list, int n) {
    for (int i = 0; i < n; ++i)
        if (list[i] == v) return true;
    return false;
}

struct ProfileName {
    const char* name;
    const LauncherSystemProfile* profile;
};
const ProfileName kProfileNames[] = {
    {"PLAYSTATION", &kSystemProfilePsx},
    {"PHILIPS CD-I", &kSystemProfileCdi},
    {"NINTENDO 64", &kSystemProfileN64},
    {"SUPER NINTENDO", &kSystemProfileSnes},
    {"GENESIS", &kSystemProfileGenesis},
    {"SEGA GENESIS", &kSystemProfileGenesis},
    {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
    {"NINTENDO", &kSystemProfileNes},
    {"FAMICOM", &kSystemProfileNes},
    {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},
    {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},
    {"MASTER SYSTEM", &kSystemProfile_smsgg},
    {"VIRTUAL BOY", &kSystemProfile_vb},
};

const LauncherSystemProfile* choose_profile(const DidezoLauncherCGameInfo* gi) {
    if (!gi) return &kSystemProfileSnes;
    if (gi->platform_name)
        for (const ProfileName& p : kProfileNames)
            if (strcasecmp(gi->platform_name, p.name) == 0) return p.profile;
    // A game info without a known console name that still offers the PS1's
    // rows is the PS1 game.
    const bool ps1_rows = gi->pad_modes_offered || gi->window_size_offered || gi->renderer_choice_offered ||
                          gi->internal_resolution_offered || gi->bios_choice_offered;
    return ps1_rows ? &kSystemProfilePsx : &kSystemProfileSnes;
}

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

void set_netplay_views(LauncherModel* m, bool active) {
    if (m->netplay_views_active == active) return;
    m->netplay_views_active = active;
    if (m->netplay_view_changed) m->netplay_view_changed(active ? 1 : 0);
}

void copy_setup_host(LauncherModel* m, const DidezoLauncherCGameInfo& gi) {
    m->setup_host_offered = true;
    m->prepare_disc = gi.prepare_disc;
    m->prepare_disc_progress = gi.generate;
    m->bios_prepare = gi.bios_prepare;
    m->bios_prepare_title = gi.bios_prepare_title;
    m->bios_prepare_note = gi.bios_prepare_note;
    m->bios_prepare_button = gi.bios_prepare_button;
    m->bios_prepare_status = gi.bios_prepare_progress_text;
    m->bios_prepare_done = gi.bios_prepare_done_text;
    m->rebuild = gi.rebuild;
    m->setup_generate_label = gi.generate_label;
    m->setup_step_note = gi.prepare_disc_note;
    m->setup_step_title = gi.prepare_disc_label;
    m->prepare_status = gi.generate_progress_text;
    m->prepare_done = gi.generate_done_text;
    m->rebuild_status = gi.rebuild_progress_text;
    m->rebuild_done = gi.rebuild_done_text;
    m->generate_offered = flag(gi.generate_offered);
    m->build_after_prepare = flag(gi.build_after_generate);
    m->restart_after_build = flag(gi.restart_after_build);
    m->setup_required = flag(gi.setup_required);
    m->toolchain_step = flag(gi.toolchain_offered);
    m->toolchain_present = gi.toolchain_is_ready;
    m->toolchain_ensure = gi.ensure_toolchain;
    m->toolchain_versions = gi.toolchain_update_available;
}

void copy_game_info(LauncherModel* m, const DidezoLauncherCGameInfo& gi) {
    m->title = gi.title ? gi.title : "Unknown Game";
    m->region = gi.region ? gi.region : "";
    m->platform_name = gi.platform_name;
    m->game_sidecar_name = gi.game_sidecar_name;
    m->widescreen_offered = flag(gi.widescreen_offered);
    m->msu1_offered = flag(gi.msu1_offered);
    m->msu1_data[0] = gi.msu1_patch_note;
    m->msu1_data[1] = gi.msu1_patch_path;
    m->native_save_offered = non_empty(gi.native_save_path) || gi.native_save_path_fn;
    m->native_save_path = gi.native_save_path;
    m->native_save_path_fn = gi.native_save_path_fn;
    m->native_save_user = gi.native_save_user;
    m->solar_offered = flag(gi.solar_offered);
    m->bind_card_offered = flag(gi.bind_card_offered);
    m->single_controller_page = flag(gi.single_controller_page);
    m->integer_scale_offered = flag(gi.integer_scale_offered);
    m->hdpack_offered = flag(gi.hd_pack_offered);
    m->password_paths[0] = gi.password_text_path;
    m->password_paths[1] = gi.password_text_label;
    m->password_paths[2] = gi.password_file_path;
    m->password_paths[3] = gi.password_file_label;
    m->password_file_size = gi.password_file_size;
    m->password_record_offset = gi.password_record_offset;
    m->zapper_offered = flag(gi.zapper_offered);

    m->disc_verify = gi.disc_verify;
    m->memcard_service = gi.memcard_service;
    m->memcard_inspect = gi.memcard_inspect;
    m->bios_verify = gi.bios_verify;
    m->bios_verify_ctx = gi.bios_verify_ctx;
    m->bios_verify_user = gi.bios_verify_user;
    m->persist_by_callback_only = flag(gi.persist_by_callback_only);
    m->persist_setup = gi.persist_setup;
    m->persist_disc_set = gi.persist_discs;
    m->persist_user = gi.persist_setup_user;
    // Read in any case, setup host or not.
    m->pgo_optimize = gi.pgo_optimize;
    m->pgo_status = gi.pgo_progress_text;
    m->pgo_done = gi.pgo_done_text;
    m->fmv_timing_optimize = gi.fmv_timing_optimize;
    m->fmv_timing_status = gi.fmv_timing_progress_text;
    m->fmv_timing_done = gi.fmv_timing_done_text;
    m->toolchain_repair_note = gi.toolchain_repair_note;
    if (gi.setup_host) copy_setup_host(m, gi);
    m->boxart_path = gi.boxart_path;
    m->pak_port_limit = clampi(gi.pak_ports, 0, 4);
    m->tpak_inspect = gi.pak_inspect;
    m->audio_devices = gi.audio_devices;
    m->audio_device_count = gi.audio_device_count;
    m->renderer_labels = gi.renderer_labels;
    m->renderer_count = gi.renderer_count;
    m->renderer_ids = gi.renderer_ids;
    m->renderer_note = gi.renderer_note;
    m->internal_resolution_labels = gi.internal_resolution_labels;
    m->internal_resolution_values = gi.internal_resolution_values;
    m->internal_resolution_count = gi.internal_resolution_count;
    m->internal_resolution_note = gi.internal_resolution_note;
    m->render_pipeline_offered = flag(gi.render_pipeline_offered);
    m->linear_filter_hidden = flag(gi.linear_filter_hidden);
    m->frame_generation_hidden = flag(gi.frame_generation_hidden);
    m->display_aspect_offered = flag(gi.display_aspect_offered);
    m->keyboard_mouse_offered = flag(gi.mouse_offered);
    m->ps1_mouse_offered = flag(gi.ps1_mouse_offered);
    m->guncon_offered = flag(gi.guncon_offered);
    m->negcon_offered = flag(gi.negcon_offered);
    m->pad_gyro = flag(gi.pad_gyro);
    m->filter_offered = flag(gi.scaling_filter_offered);
    m->affine_offered = flag(gi.affine_filter_offered);
    m->frame_blend_offered = flag(gi.frame_blend_offered);
    m->run_ahead_offered = flag(gi.run_ahead_offered);
    m->record_replay_offered = flag(gi.record_replay_offered);
    m->shader_offered = flag(gi.shader_offered);
    m->netplay_offered = flag(gi.netplay_offered) && gi.netplay;
    m->netplay_view_changed = gi.netplay_view_changed;
    m->netplay_view_labels = gi.netplay_view_labels;
    m->netplay_view_count = m->netplay_offered ? clampi(gi.netplay_view_count, 0, 16) : 0;
    m->netplay_callbacks = gi.netplay;
    m->mod_provider = gi.mods;
    m->rom_patch_offered = flag(gi.rom_patch_offered);
    m->rom_patch_info[0] = gi.rom_patch_note;
    m->rom_patch_info[1] = gi.rom_patch_cache_dir;
    m->rom_patch_info[2] = gi.rom_patch_sha1;
    m->view_mode_labels = gi.view_mode_labels;
    m->view_mode_count = gi.view_mode_count;
    m->aspect_experimental = flag(gi.aspect_experimental);
    m->aspect_title = gi.aspect_title ? gi.aspect_title : "Aspect ratio";
    m->aspect_tooltip = gi.aspect_tooltip;
    m->adaptive_view_offered = flag(gi.adaptive_view_offered);
    m->display_layout_labels = gi.display_layout_labels;
    m->display_layout_count = gi.display_layout_labels ? std::max(gi.display_layout_count, 0) : 0;
    m->assist_tools_offered = flag(gi.assist_tools_offered);
    m->assist_tools_note = gi.assist_tools_note;
    m->virtual_stylus_offered = flag(gi.virtual_stylus_offered);
    m->binding_reset_offered = flag(gi.binding_reset_offered);
    m->shortcut_labels = gi.shortcut_labels;
    m->assist_action_count = clampi(gi.assist_action_count, 0, 16);
    m->assist_bitmask_index = gi.direct_shortcut >= 1 && gi.direct_shortcut <= m->assist_action_count
                                  ? gi.direct_shortcut - 1
                                  : -1;
    m->credits_text = gi.credits_text;
    m->fast_forward_min = gi.fast_forward_min < 1 ? 2 : gi.fast_forward_min;
    m->fast_forward_max = std::max(m->fast_forward_min, int(gi.fast_forward_max));
    m->fast_forward_scale = gi.fast_forward_scale >= 1 && gi.fast_forward_scale <= 1000 ? gi.fast_forward_scale : 1;
    m->player_count = gi.max_players == 0 ? 2 : clampi(gi.max_players, 1, kLauncherMaxPlayers);
    m->memcard_slot_count = gi.memcard_slots;
    m->rom_crc32 = gi.rom_crc32;
    m->has_rom_crc32 = gi.has_rom_crc32;
    m->rom_sha256 = gi.rom_sha256;
    m->rom_sha256_count = gi.rom_sha256 ? gi.rom_sha256_count : 0;
    m->rom_sha1 = gi.rom_sha1;
    m->rom_sha1_count = gi.rom_sha1 ? gi.rom_sha1_count : 0;
    if (gi.known_roms && gi.known_rom_count >= 1) {
        m->known_roms = gi.known_roms;
        m->known_rom_count = gi.known_rom_count;
    }
    m->identify_rom = gi.identify_rom;
    m->identify_rom_user = gi.identify_rom_user;
    m->rom_mismatch_note = gi.rom_mismatch_note;
    m->pad_mode_offered = flag(gi.pad_modes_offered);
    m->per_player_pad_mode = flag(gi.pad_mode_selectable);
    m->default_pad_mode = clampi(gi.fixed_pad_mode, 0, 2);
    m->hide_player_tabs = flag(gi.single_controller_page);
    m->aspect_mask = uint32_t(gi.aspect_mask);
    m->window_size_offered = flag(gi.window_size_offered);
    m->renderer_choice_offered = flag(gi.renderer_choice_offered);
    m->internal_resolution_offered = flag(gi.internal_resolution_offered);
    m->automatic_quality_offered = flag(gi.automatic_quality_offered);
    m->antialiasing_offered = flag(gi.antialiasing_offered);
    m->texture_filter_offered = flag(gi.texture_filter_offered);
    if (gi.texture_filter_labels && gi.texture_filter_values && gi.texture_filter_count > 0) {
        m->texture_filter_labels = gi.texture_filter_labels;
        m->texture_filter_values = gi.texture_filter_values;
        m->texture_filter_count = gi.texture_filter_count;
    }
    m->fmv_filter_offered = flag(gi.fmv_filter_offered);
    m->screen_kind_offered = flag(gi.screen_model_offered);
    m->scanlines_offered = flag(gi.scanlines_offered);
    if (gi.setup_game_patterns && gi.setup_game_pattern_count >= 1) {
        m->setup_game_patterns = gi.setup_game_patterns;
        m->setup_game_pattern_count = gi.setup_game_pattern_count;
    }
    m->setup_game_pattern_label = gi.setup_game_pattern_label;
    m->frame_interp_offered = flag(gi.frame_interp_offered);
    m->audio_options_offered = flag(gi.audio_options_offered);
    m->rewind_offered = flag(gi.rewind_offered);
    m->vsync_offered = flag(gi.vsync_offered);
    m->vrr_offered = flag(gi.vrr_offered);
    m->skip_fmv_offered = flag(gi.skip_fmv_offered);
    m->bios_applies = flag(gi.bios_choice_offered);
    m->bundled_bios_name = gi.required_bios;
    if (gi.bios_patterns && gi.bios_pattern_count >= 1) {
        m->bios_patterns = gi.bios_patterns;
        m->bios_pattern_count = gi.bios_pattern_count;
    }
    m->bios_pattern_label = gi.bios_pattern_label ? gi.bios_pattern_label : "BIOS image";
    m->deadzone_snap = flag(gi.deadzone_snap);
    m->identity_offered = flag(gi.identity_offered);
    m->identity_note = gi.identity_note;
    m->media_word = gi.media_word ? gi.media_word : "ROM";
    m->languages = gi.languages;
    m->language_count = gi.languages ? std::max(gi.language_count, 0) : 0;

    const char* user_file = gi.config_path;
    if (user_file) {
        const char* slash = nullptr;
        for (const char* p = user_file; *p; ++p)
            if (*p == '/' || *p == '\\') slash = p;
        if (slash && slash - user_file <= 510) copy_str(m->user_dir, size_t(slash - user_file) + 2, user_file);
    }

    // The list counts only while its first entry has a path.
    if (gi.discs && gi.disc_count > 0 && non_empty(gi.discs[0].path)) {
        const int limit = std::min(int(gi.disc_count), kLauncherMaxDiscs);
        int n = 0;
        while (n < limit && non_empty(gi.discs[n].path)) ++n;
        m->discs = gi.discs;
        m->disc_count = n;
    }
}

void normalise_common(LauncherModel* m) {
    DidezoLauncherCSettings& s = m->settings;
    if (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count) s.netplay_view = 0;
    if (m->disc_count > 0)
        m->disc_selected = s.selected_disc < 1 ? 0 : clampi(s.selected_disc - 1, 0, m->disc_count - 1);
    else
        m->disc_selected = -1;
    lm_normalise_rewind(&s);
    if (m->rom_patch_offered) {
        if (!s.rom_patch_path[0]) s.rom_patch_enabled = 0;
        s.rom_patch_enabled = norm01(s.rom_patch_enabled);
    } else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    s.patched_rom_path[0] = '\0';
    s.patched_rom_sha1[0] = '\0';
    s.patched_rom_crc32[0] = '\0';
    s.ff_toggle_mode = norm01(s.ff_toggle_mode);
    if (s.fast_forward_speed < 1) s.fast_forward_speed = m->fast_forward_min;
    s.fast_forward_speed = clampi(s.fast_forward_speed, m->fast_forward_min, m->fast_forward_max);
    if (m->filter_offered) {
        s.linear_filtering = norm01(s.linear_filtering);
        if (s.linear_filtering) s.scaling_filter = 0;
    }
    if (m->frame_blend_offered) s.frame_blend = norm01(s.frame_blend);
    if (m->run_ahead_offered) s.run_ahead = clampi(s.run_ahead, 0, 4);
    s.record_replay = m->record_replay_offered && s.record_replay > 0 ? 1 : 0;
    s.assist_enabled = m->assist_tools_offered && s.assist_enabled > 0 ? 1 : 0;
    std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
    if (!m->adaptive_view_offered) s.adaptive_view = 0;
    for (int32_t& e : s.memcard_enabled) e = e >= 0 ? 1 : 0;
}

void assist_defaults(LauncherModel* m, const DidezoLauncherCGameInfo* gi) {
    DidezoLauncherCSettings& s = m->settings;
    if (gi && gi->default_shortcut_keys && gi->default_shortcut_pads) {
        std::memcpy(m->assist_defaults[0], gi->default_shortcut_keys, sizeof m->assist_defaults[0]);
        std::memcpy(m->assist_defaults[1], gi->default_shortcut_pads, sizeof m->assist_defaults[1]);
        for (int i = 0; i < m->assist_action_count; ++i) {
            if (s.assist_keys[i] == 0) s.assist_keys[i] = m->assist_defaults[0][i];
            if (s.assist_pad[i] == 0) s.assist_pad[i] = m->assist_defaults[1][i];
        }
    } else {
        std::memcpy(m->assist_defaults[0], s.assist_keys, sizeof m->assist_defaults[0]);
        std::memcpy(m->assist_defaults[1], s.assist_pad, sizeof m->assist_defaults[1]);
    }
}

void player_name(LauncherModel* m) {
    DidezoLauncherCSettings& s = m->settings;
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    if (!s.netplay_name[0] && np && np->player_name) copy_str(s.netplay_name, 64, np->player_name(np->user_data));
    copy_str(m->player_name, sizeof m->player_name, s.netplay_name);
    if (np && np->default_url) copy_str(m->lobby_url, sizeof m->lobby_url, np->default_url(np->user_data));
    if (s.netplay_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", s.netplay_name);
}

void netplay_defaults(LauncherModel* m) {
    m->netplay_room_given = false;
    m->lobby_selected = -1;
    copy_str(m->host_port, sizeof m->host_port, "7777");
    copy_str(m->host_ip, sizeof m->host_ip, "Detecting...");
    copy_str(m->peer_address, sizeof m->peer_address, "127.0.0.1");
    copy_str(m->peer_port, sizeof m->peer_port, "7777");
    copy_str(m->direct_port, sizeof m->direct_port, "7777");
    m->input_delay = 6;
    m->netplay_frames = 10;
    m->rollback_on = true;
}

int settle_room_and_pads(LauncherModel* m) {
    int status = 0;
    const LauncherSystemProfile* p = m->profile;
    if (p->max_players > 0) m->player_count = clampi(m->player_count, 1, p->max_players);
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    int room = m->player_count < 1 ? 2 : m->player_count;
    if (m->netplay_offered && np->max_players_for) {
        const int answer = np->max_players_for(np->user_data, 0);
        if (answer >= 2) room = answer;
    }
    m->room_max_players = clampi(room, 2, 8);
    if (np && np->room_size_set) {
        status = np->room_size_set(np->user_data, m->room_max_players);
        if (status >= 0) m->rollback_on = status != 0;
    }
    if (!m->pad_mode_offered) return status;
    DidezoLauncherCSettings& s = m->settings;
    for (int i = 0; i < kLauncherMaxPlayers; ++i) {
        int32_t& mode = s.pad_mode[i];
        if (!m->per_player_pad_mode) {
            mode = m->default_pad_mode;
            continue;
        }
        if (!(mode == 3 && m->negcon_offered && is_psx(m))) {
            if (p->pad_modes && p->pad_mode_count > 0) {
                bool found = false;
                for (int k = 0; k < p->pad_mode_count; ++k) found = found || p->pad_modes[k].mode == mode;
                if (!found) mode = p->pad_modes[0].mode;
            } else if (mode == 0 || mode == 3) {
                mode = 1;
            }
        }
        if (s.input_source[i] == 1 && mode != 3 && !(p->pad_modes && p->pad_mode_count > 0)) mode = 2;
    }
    return status;
}

// Ports whose transfer paks are inspected, before the cap at 4.
int pak_port_count(const LauncherModel* m) {
    const DidezoLauncherCSettings& s = m->settings;
    int n = std::min(m->player_count, 8);
    if (is_psx(m) && m->player_count != 2) {
        if (m->player_count == 1)
            n = m->ps1_mouse_offered && (s.input_source[0] == 3 || s.input_source[1] == 3) ? 2 : 1;
        else
            n = s.multitap ? 8 : 2;
    }
    if (!m->profile->paks_follow_players) n = std::min(n, m->pak_port_limit);
    return n;
}

void inspect_paks(LauncherModel* m) {
    const int n = std::min(pak_port_count(m), 4);
    for (int port = 0; port < n; ++port) lm_inspect_tpak(m, port);
}

void normalise_profile_rows(LauncherModel* m, const DidezoLauncherCGameInfo* gi) {
    DidezoLauncherCSettings& s = m->settings;
    if (m->view_mode_labels && m->view_mode_count > 0) {
        s.aspect = clampi(s.aspect, 0, m->view_mode_count - 1);
    } else if (m->aspect_mask) {
        if (s.aspect < 0) s.aspect = 0;
        if (s.aspect >= 1) {
            s.aspect = std::min(s.aspect, 2);
            while (s.aspect > 0 && !(m->aspect_mask & (1u << s.aspect))) --s.aspect;
        }
    }
    s.display_layout = m->display_layout_count > 0 ? clampi(s.display_layout, 0, m->display_layout_count - 1) : 0;
    static const int kWidths[] = {960, 1280, 1600, 1920};
    if (m->window_size_offered && !in_list(s.window_width, kWidths, 4)) s.window_width = 960;
    if (m->internal_resolution_offered) {
        s.supersampling = clampi(s.supersampling, 1, 4);
        if (m->internal_resolution_values && m->internal_resolution_count > 0 &&
            !in_list(s.internal_resolution, m->internal_resolution_values, m->internal_resolution_count))
            s.internal_resolution = m->internal_resolution_values[0];
    }
    if (m->screen_kind_offered) {
        const int count = m->profile->screen_kind_names ? m->profile->screen_kind_count : 4;
        s.screen_kind = clampi(s.screen_kind, 0, std::max(count - 1, 0));
    }
    if (m->texture_filter_offered) {
        if (m->texture_filter_count > 0) {
            if (!in_list(s.texture_filter, m->texture_filter_values, m->texture_filter_count))
                s.texture_filter = m->texture_filter_values[0];
        } else {
            s.texture_filter = norm01(s.texture_filter);
        }
    }
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    launcher_model_apply_renderer_settings(m);
    static const int kFps[] = {0, 90, 120, 144, 165, 240};
    if (m->frame_interp_offered && !in_list(s.interp_fps, kFps, 6)) s.interp_fps = 0;
    if (m->vsync_offered && (s.vsync < 1 || s.vsync > (m->vrr_offered ? 4 : 3))) s.vsync = 1;
    if (m->language_count > 0) s.language = clampi(s.language, 0, m->language_count - 1);
    if (m->deadzone_snap) {
        const int d = s.deadzone_pct[0];
        s.deadzone_pct[0] = d < 0 ? 0 : d > 49 ? 50 : d - d % 5;
        s.deadzone_pct[1] = s.deadzone_pct[0];
    }
    if (m->keyboard_mouse_offered) {
        if (s.mouse_sensitivity <= 0.0f) {
            s.input_source[0] = 1;
            s.mouse_source = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_options[0] = 0;
            s.mouse_options[1] = 2;
            s.mouse_options[2] = -1;
        } else {
            s.mouse_sensitivity = std::clamp(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->pad_gyro)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f ? 1.0f : std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
    if (m->profile->ws_cells) s.ws_cells = s.ws_cells == 0 ? 8 : clampi(s.ws_cells, 1, 16);
    (void)gi;
}

void choose_image(LauncherModel* m, const DidezoLauncherCGameInfo* gi, const char* image_path) {
    char path[512];
    copy_str(path, sizeof path, image_path);
    if (!gi || !gi->disc_selection_locked) {
        char cached[512];
        if (lm_load_cached_rom_path(gi, path, cached)) copy_str(path, sizeof path, cached);
    }
    launcher_model_set_rom(m, path);
    if (gi) {
        m->disc_selection_locked = flag(gi->disc_selection_locked);
        m->artwork_dir = gi->artwork_dir;
        m->quick_mods_offered = flag(gi->quick_mods_offered);
    }
}

void starting_job_state(LauncherModel* m) {
    m->view = 0;
    m->exit_request = 0;
    m->setup_page = 1;
    m->toolchain_auto_download = true;
    m->bundled_bios_offered = true;
    m->job_progress = -1.0f;
    m->job_status[0] = '\0';
    m->product_prepared = false;
    m->prepared_image_path[0] = '\0';
}

int netplay_launch(LauncherModel* m, const DidezoLauncherCGameInfo* gi) {
    if (!gi || !gi->open_lobby_at_start || !m->netplay_offered) return 0;
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    const int in_lobby = np->in_lobby ? np->in_lobby(np->user_data) : 0;
    set_netplay_views(m, true);
    m->view = 3;
    m->netplay_from_launch = true;
    if (in_lobby) {
        if (non_empty(gi->lobby_text)) {
            m->netplay_room_given = true;
            copy_str(m->netplay_room, sizeof m->netplay_room, gi->lobby_text);
        }
        if (np->rollback_get) m->rollback_on = np->rollback_get(np->user_data) != 0;
        if (np->input_delay_get) {
            const int d = np->input_delay_get(np->user_data);
            m->input_delay = d < 2 ? 6 : d;
        }
    } else {
        m->netplay_room[0] = '\0';
    }
    return in_lobby;
}

void setup_wizard(LauncherModel* m, const DidezoLauncherCGameInfo* gi) {
    if (m->setup_host_offered) {
        m->setup_open = (gi && gi->setup_at_start) || !m->image_selected || std::strcmp(m->size_text, "--") == 0 ||
                        (m->bios_applies && !m->bios_ok && !m->bios_needs_prepare);
    }
    if (!m->toolchain_step) {
        m->setup_page = 1;
        m->toolchain_ready = true;
        return;
    }
    m->toolchain_ready = m->toolchain_present && m->toolchain_present() != 0;
    m->toolchain_update_available = false;
    m->toolchain_version[0] = m->toolchain_latest[0] = '\0';
    if (!m->toolchain_ready) {
        const char* note = m->toolchain_repair_note ? m->toolchain_repair_note() : nullptr;
        copy_str(m->job_status, sizeof m->job_status, note);
    } else if (m->toolchain_versions) {
        m->toolchain_update_available = m->toolchain_versions(m->toolchain_version, sizeof m->toolchain_version,
                                                              m->toolchain_latest, sizeof m->toolchain_latest) != 0;
    }
    if (!m->setup_open)
        m->setup_page = 1;
    else
        m->setup_page = !m->toolchain_ready ? 0 : m->toolchain_update_available ? m->toolchain_keep_current : 1;
}

// Until the binding stores are loaded every input reads unbound.
void unbound_labels(LauncherModel* m) {
    for (auto* table : {m->key_labels, m->alt_key_labels, m->pad_labels, m->alt_pad_labels})
        for (int p = 0; p < kLauncherMaxPlayers; ++p)
            for (auto& label : table[p]) copy_str(label, 32, "(unbound)");
    for (auto& label : m->camera_labels) copy_str(label, 32, "(unbound)");
    m->scratch_text[0][0] = m->scratch_text[1][0] = '\0';
}

bool has_expected_fingerprint(const LauncherModel* m) {
    if (m->has_rom_crc32 || m->rom_sha256_count > 0 || m->rom_sha1_count > 0) return true;
    for (int i = 0; i < m->known_rom_count; ++i)
        if (m->known_roms[i].accepted) return true;
    return false;
}

void write_sidecar(const char* file, const char* text) {
    if (FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
}

}  // namespace

char* copy_str(char* dst, size_t size, const char* src) {
    if (dst) base_copy_text(dst, size, src);
    return dst;
}

int launcher_model_init(LauncherModel* m, const DidezoLauncherCSettings* settings,
                        const DidezoLauncherCGameInfo* gi, const char* image_path) {
    if (!m) return 0;
    std::memset(m, 0, sizeof *m);
    if (gi) {
        copy_game_info(m, *gi);
    } else {
        m->title = "Unknown Game";
        m->region = "";
        m->player_count = 2;
        m->media_word = "ROM";
        m->assist_bitmask_index = -1;
        m->fast_forward_min = m->fast_forward_max = 2;
        m->fast_forward_scale = 1;
        m->aspect_title = "Aspect ratio";
        m->bios_pattern_label = "BIOS image";
    }
    if (settings) m->settings = *settings;
    normalise_common(m);
    assist_defaults(m, gi);
    player_name(m);
    netplay_defaults(m);
    if (gi && gi->default_settings) {
        m->defaults = *gi->default_settings;
        m->defaults_available = true;
    }
    m->profile = choose_profile(gi);
    m->start_from_offered = m->profile->start_from != 0;
    m->start_count = 0;
    m->start_selected = -1;
    int status = settle_room_and_pads(m);
    inspect_paks(m);
    normalise_profile_rows(m, gi);
    choose_image(m, gi, image_path);
    launcher_model_password_reload(m);
    lm_inspect_memcard(m, 0);
    lm_inspect_memcard(m, 1);
    starting_job_state(m);
    if (!m->toolchain_step) {
        m->toolchain_present = nullptr;
        m->toolchain_ensure = nullptr;
        m->toolchain_versions = nullptr;
    }
    launcher_model_refresh_bios_status(m);
    if (gi && gi->open_lobby_at_start && m->netplay_offered) status = netplay_launch(m, gi);
    setup_wizard(m, gi);
    unbound_labels(m);
    for (auto& t : m->hotkey_texts) t[0] = '\0';
    return status;
}

void launcher_model_commit(LauncherModel* m, DidezoLauncherCSettings* out) {
    if (!m) return;
    if (out) *out = m->settings;
    if (m->setup_host_offered || m->disc_count > 1 || (m->profile && m->profile->disc_media) || !m->image_path[0])
        return;
    FILE* probe = std::fopen(m->image_path, "rb");
    if (!probe) return;
    std::fclose(probe);
    if (has_expected_fingerprint(m) && !(m->image_selected && m->rom_verdict == 1)) return;
    char real[PATH_MAX];
    if (!realpath(m->image_path, real)) return;
    char text[1024];
    copy_str(text, sizeof text, real);
    write_sidecar(m->game_sidecar_name ? m->game_sidecar_name : "rom.cfg", text);
}

void launcher_model_set_view(LauncherModel* m, int view) {
    if (!m || view < 0 || view > 9) return;
    const bool netplay_view = view == 3 || view == 7 || view == 8 || view == 9;
    if (netplay_view && m->netplay_offered && !m->netplay_views_active) set_netplay_views(m, true);
    else if (view == 0 && m->netplay_views_active) set_netplay_views(m, false);
    if (m->view == 3 && view != 3) {
        m->netplay_from_launch = false;
        m->list_requested = false;
    }
    m->view = view;
}

void launcher_model_open_config(LauncherModel* m, int player) {
    if (!m) return;
    m->capture_player = clampi(player, 0, kLauncherMaxPlayers - 1);
    m->view = 2;
}

const char* launcher_model_user_dir(const LauncherModel* m) { return m ? m->user_dir : ""; }

int launcher_model_netplay_room_max_players(const LauncherModel* m, int lan) {
    if (!m) return 2;
    int room = m->player_count < 1 ? 2 : m->player_count;
    const DidezoLauncherCNetplayCallbacks* np = m->netplay_callbacks;
    if (m->netplay_offered && np && np->max_players_for) {
        const int answer = np->max_players_for(np->user_data, lan ? 1 : 0);
        if (answer >= 2) room = answer;
    }
    return clampi(room, 2, 8);
}

bool launcher_model_negcon_mode_available(const LauncherModel* m) { return m && m->negcon_offered && is_psx(m); }

int launcher_model_pak_ports(const LauncherModel* m) { return m && m->profile ? clampi(pak_port_count(m), 0, 4) : 0; }

const char* launcher_model_effective_game_path(const LauncherModel* m) {
    if (!m) return "";
    return m->patched_rom_path[0] ? m->patched_rom_path : m->image_path;
}

void launcher_model_set_start_entries(LauncherModel* m, const LauncherStartEntry* entries, int count,
                                      const LauncherStartSummary* summary) {
    if (!m) return;
    count = entries ? clampi(count, 0, kLauncherMaxStartEntries) : 0;
    for (int i = 0; i < count; ++i) m->start_entries[i] = entries[i];
    m->start_count = count;
    m->start_selected = -1;
    m->start_summary = summary ? *summary : LauncherStartSummary{};
}

bool launcher_model_start_from_available(const LauncherModel* m) { return m && m->start_from_offered; }

int launcher_model_start_count(const LauncherModel* m) { return m && m->start_from_offered ? m->start_count : 0; }

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* m, int index) {
    if (!m || index < 0 || index >= kLauncherMaxStartEntries || !m->start_from_offered || index >= m->start_count)
        return nullptr;
    return &m->start_entries[index];
}

int launcher_model_start_selected(const LauncherModel* m) {
    if (!m || m->start_selected < 0 || !m->start_from_offered || m->start_selected >= m->start_count) return -1;
    return m->start_selected;
}

void launcher_model_select_start(LauncherModel* m, int index) {
    if (!m) return;
    if (index < 0 || index >= kLauncherMaxStartEntries || index >= m->start_count ||
        (m->start_entries[index].kind != 1 && m->start_entries[index].kind != 2)) {
        m->start_selected = -1;
        return;
    }
    const LauncherStartEntry& e = m->start_entries[index];
    if (e.kind == 1 && e.disc > 0)
        for (int i = 0; i < m->disc_count; ++i) {
            const int number = m->discs[i].number ? m->discs[i].number : i + 1;
            if (number == e.disc) launcher_model_select_disc(m, i);
        }
    m->start_selected = index;
    m->settings.record_replay = 0;
}

int launcher_model_start_handover(LauncherModel* m, int* slot_out, const char** path_out) {
    if (slot_out) *slot_out = -1;
    if (path_out) *path_out = nullptr;
    const int i = launcher_model_start_selected(m);
    if (i < 0) return 0;
    const LauncherStartEntry& e = m->start_entries[i];
    if (e.kind == 1) {
        if (e.slot < 0) return 0;
        if (slot_out) *slot_out = e.slot;
        return 1;
    }
    if (e.kind == 2 && e.path[0]) {
        if (path_out) *path_out = e.path;
        return 2;
    }
    return 0;
}

void lm_inspect_memcard(LauncherModel* m, int slot) {
    if (!m || slot < 0 || slot > 1) return;
    m->memcard_valid[slot] = false;
    m->memcard_inspected[slot] = false;
    if (!m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
    DidezoLauncherCMemcard card{};
    if (!m->memcard_inspect(m->settings.memcard_path[slot], &card)) return;
    uint16_t mask = 0;
    for (int b = 0; b < 15; ++b)
        if (card.block_used[b]) mask = uint16_t(mask | (1u << b));
    m->memcard_used_mask[slot] = mask;
    m->memcard_valid[slot] = card.formatted != 0;
    m->memcard_inspected[slot] = true;
}
