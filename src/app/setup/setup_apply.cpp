// Filling the launcher's setup-wizard entries: whether the wizard must show,
// its texts, and the callbacks through which it generates, rebuilds and
// records the user's choices.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "app/setup_forward.h"
#include "app/launcher_adapters.h"
#include "base/text_copy.h"

namespace {

using namespace setup_detail;

constexpr size_t kTomlLineMax = 1599;

DidezoLauncherCDisc g_disc_list[kSetupHostMaxDiscs];

const char* or_default(const char* value, const char* fallback) {
    return value && *value ? value : fallback;
}

bool is_absolute(const char* p) {
    return p[0] == '/' || p[0] == '\\' || (std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':');
}

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The quoted texts of the [game] table's discs array, up to eight.
void read_config_discs() {
    SetupHostState& s = g_setup_host;
    s.config_disc_count = 0;
    FILE* f = std::fopen(s.title_config, "rb");
    if (!f) return;
    char line[kTomlLineMax + 1];
    bool in_game = false, open = false, done = false;
    while (!done && std::fgets(line, sizeof line, f)) {
        const char* p = skip_blanks(line);
        if (!open) {
            if (*p == '[') {
                in_game = std::strncmp(p, "[game]", 6) == 0;
                continue;
            }
            if (!in_game || std::strncmp(p, "discs", 5) != 0) continue;
            const char* q = skip_blanks(p + 5);
            if (*q != '=') continue;
            open = true;
            p = q + 1;
        }
        for (; *p && *p != '\n' && *p != '#'; ++p) {
            if (*p == ']') {
                done = true;
                break;
            }
            if (*p != '"') continue;
            const char* end = std::strchr(p + 1, '"');
            if (!end) break;
            if (s.config_disc_count < kSetupHostMaxDiscs) {
                const std::string text(p + 1, end);
                char* slot = s.config_discs[s.config_disc_count];
                const bool ok = is_absolute(text.c_str())
                                    ? base_copy_text_whole(slot, sizeof s.config_discs[0], text.c_str())
                                    : join_path(slot, sizeof s.config_discs[0], s.root, text.c_str());
                if (ok) ++s.config_disc_count;
            }
            p = end;
        }
    }
    std::fclose(f);
}

}  // namespace

void kestrix_codegen_host_apply(DidezoLauncherCGameInfo* info, const KestrixCodegenConfig* config) {
    if (!info || !config || !config->cmake_target || !*config->cmake_target || !config->exe_name || !*config->exe_name)
        return;
    SetupHostState& s = g_setup_host;
    // The refused disc and the last tool status outlive the reset.
    char refused[sizeof s.refused_disc];
    std::memcpy(refused, s.refused_disc, sizeof refused);
    const int last_status = s.last_exit_status;
    const bool last_refused = s.last_refused_disc;
    setup_host_reset(config);
    std::memcpy(s.refused_disc, refused, sizeof refused);
    s.last_exit_status = last_status;
    s.last_refused_disc = last_refused;
    std::snprintf(s.display_name, sizeof s.display_name, "%s", or_default(config->display_name, "Game"));
    std::snprintf(s.target, sizeof s.target, "%s", config->cmake_target);
    std::snprintf(s.exe_name, sizeof s.exe_name, "%s", config->exe_name);

    const bool forced = setup_env_on(or_default(config->force_setup_env, "KESTRIX_FORCE_SETUP"));
    info->setup_host = 1;
    auto require_setup = [info] {
        info->setup_required = 1;
        info->setup_at_start = 1;
    };
    if (!discover_project_root()) {
        if (forced) require_setup();
        return;
    }
    if (!resolve_cli_path(s.root, s.cli, sizeof s.cli)) {
        if (forced || kestrix_codegen_host_sources_missing(config)) require_setup();
        return;
    }
    if (!join_path(s.title_config, sizeof s.title_config, s.root, or_default(config->title_config, "game.toml")) ||
        !is_regular(s.title_config))
        return;
    s.codegen_available = true;
    s.toolchain_bin[0] = '\0';
    find_python(s.python, sizeof s.python);
    info->persist_setup = host_persist_setup;
    info->persist_setup_user = nullptr;

    read_config_discs();
    if (s.config_disc_count >= 2) {
        for (int i = 0; i < s.config_disc_count; ++i) g_disc_list[i] = {i + 1, nullptr, s.config_discs[i]};
        info->discs = g_disc_list;
        info->disc_count = s.config_disc_count;
        info->persist_discs = host_persist_setup_discs;
    } else {
        s.config_disc_count = 0;
    }

    if (info->disc_verify && info->disc_verify != host_disc_verify) {
        g_setup_wrapped_disc_verify = info->disc_verify;
        info->disc_verify = host_disc_verify;
    }

    info->generate = host_prepare_generate;
    info->generate_offered = 1;
    info->generate_label = "Generate BIOS + game C & rebuild";
    info->generate_progress_text = "Generating BIOS + game sources\xE2\x80\xA6";
    info->generate_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";
    if (resolve_build_paths()) {
        info->rebuild = host_rebuild_game;
        info->rebuild_progress_text = "Building\xE2\x80\xA6";
        info->rebuild_done_text = "Build complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        info->build_after_generate = 1;
        info->restart_after_build = 1;
        info->toolchain_offered = 1;
        info->toolchain_is_ready = host_toolchain_is_ready;
        info->ensure_toolchain = host_ensure_toolchain_with_progress;
        info->toolchain_update_available = host_toolchain_update_available;
        info->toolchain_repair_note = host_toolchain_repair_note;
        info->pgo_optimize = host_pgo_optimize;
        info->pgo_progress_text = "Optimizing FMV (instrument \xE2\x86\x92 train \xE2\x86\x92 rebuild)\xE2\x80\xA6";
        info->pgo_done_text = "FMV optimize complete \xE2\x80\x94 restarting\xE2\x80\xA6";
        info->prepare_disc_label = "Generate & rebuild\xE2\x80\xA6";
        info->prepare_disc_note = or_default(config->desc_build_known, kCodegenConfig.desc_build_known);
    } else {
        s.build_dir[0] = '\0';
        s.product[0] = '\0';
        info->prepare_disc_label = "Generate sources\xE2\x80\xA6";
        info->prepare_disc_note = or_default(config->desc_build_unknown, kCodegenConfig.desc_build_unknown);
        info->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    }

    const bool missing = kestrix_codegen_host_sources_missing(config) != 0;
    if (missing || forced) require_setup();
    if (!forced) {
        if (const char* note = host_loop_breaker_note()) info->prepare_disc_note = note;
    }
    if (!missing && !forced) host_clear_generate_stamp();
}

void psx_game_codegen_setup_apply(DidezoLauncherCGameInfo* info) {
    kestrix_codegen_host_apply(info, &kCodegenConfig);
}

int psx_game_codegen_generate_installed() { return g_setup_host.codegen_available ? 1 : 0; }
