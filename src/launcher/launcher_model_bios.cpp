// BIOS choice, the "Generate" action, the setup wizard's state and the
// remembered-path files (rom.cfg, disc.cfg, bios.cfg) that start-up reads.
#include <SDL3/SDL.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/file_util.h"
#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"

namespace {

constexpr const char* kNotUsable = "That file is not a usable BIOS.";
constexpr const char* kNeedsBuild =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

std::mutex g_exe_dir_lock;
std::string g_exe_dir_override;

bool non_empty(const char* s) { return s && *s; }
bool file_opens(const char* path) {
    if (!non_empty(path)) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}
bool disc_check_required(const LauncherModel* m) { return m->profile && m->profile->disc_media; }
bool disc_not_accepted(const LauncherModel* m) {
    return disc_check_required(m) && (m->disc_verdict == 0 || m->disc_verdict == 3);
}
bool image_unusable(const LauncherModel* m) {
    return !m->image_selected || !m->image_path[0] || std::strcmp(m->size_text, "--") == 0;
}
bool prepare_callback(const LauncherModel* m) { return m->prepare_disc || m->prepare_disc_progress; }

// A non-empty path as its absolute real path when it resolves, else as given.
void resolve_path(const char* path, char out[512]) {
    out[0] = '\0';
    if (!non_empty(path)) return;
    char real[PATH_MAX];
    copy_str(out, 512, realpath(path, real) ? real : path);
}

bool regen_preconditions(const LauncherModel* m) {
    return m->setup_host_offered && m->bios_applies && m->settings.bios_path[0] && m->bios_needs_prepare;
}

void clear_uncommitted(LauncherModel* m) {
    m->bios_uncommitted = false;
    m->bios_previous_path[0] = '\0';
    m->bios_pending_path[0] = '\0';
}

void commit_bios(LauncherModel* m, const char* resolved) {
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, resolved);
    clear_uncommitted(m);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void write_all_places(const LauncherModel* m, const char* rom, const char* disc, const char* bios) {
    auto write_in = [&](const char* folder) {
        lm_write_sidecar_in_dir(folder, "rom.cfg", rom);
        lm_write_sidecar_in_dir(folder, "disc.cfg", disc);
        lm_write_sidecar_in_dir(folder, "bios.cfg", bios);
    };
    write_in("");
    const std::string exe = lm_executable_dir();
    if (!exe.empty() && exe.size() < 1024) write_in(exe.c_str());
    const char* prepared = m->prepared_image_path;
    const char* slash = nullptr;
    for (const char* p = prepared; *p; ++p)
        if (*p == '/' || *p == '\\') slash = p;
    if (slash) {
        const size_t n = size_t(slash - prepared);
        if (n >= 1 && n <= 1023) write_in(std::string(prepared, n).c_str());
    }
}

}  // namespace

std::string lm_executable_dir() {
    {
        std::lock_guard<std::mutex> lock(g_exe_dir_lock);
        if (!g_exe_dir_override.empty()) return g_exe_dir_override;
    }
#ifdef __linux__
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, size_t(n));
        const size_t slash = exe.find_last_of('/');
        if (slash != std::string::npos) return exe.substr(0, slash == 0 ? 1 : slash);
    }
#endif
    const char* base = SDL_GetBasePath();
    return base ? std::string(base) : std::string();
}

void lm_test_set_executable_dir(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_exe_dir_lock);
    g_exe_dir_override = dir;
}

void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value) {
    if (!non_empty(name)) return;
    std::string path;
    if (non_empty(folder)) {
        path = folder;
        const char last = path.back();
        if (last != '/' && last != '\\') path += '/';
    }
    path += name;
    if (path.size() + 1 >= 1100) return;
    if (!non_empty(value)) {
        std::remove(path.c_str());
        return;
    }
    // Atomic so that a crash mid-write never leaves start-up an empty file.
    base_write_file_atomic(path, std::string(value) + "\n");
}

bool lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size) {
    if (!non_empty(name) || !out || size == 0) return false;
    const bool bare = !std::strchr(name, '/') && !std::strchr(name, '\\') && name[0] != '/';
    std::string path = bare && non_empty(folder) ? std::string(folder) + "/" + name : std::string(name);
    if (path.size() + 1 > size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}

void lm_persist_setup_sidecars(LauncherModel* m) {
    if (!m) return;
    const char* rom = m->image_path[0] ? m->image_path : nullptr;
    const char* bios = m->bios_applies && m->settings.bios_path[0] ? m->settings.bios_path : nullptr;
    const char* disc = rom;
    const bool set = m->disc_count >= 2 && m->discs;
    char joined[4160];
    if (set) {
        std::string lines;
        bool any_file = false;
        for (int i = 0; i < m->disc_count; ++i) {
            const char* p = launcher_model_disc_path(m, i);
            if (i) lines += '\n';
            lines += p;
            any_file = any_file || file_opens(p);
        }
        if (any_file && lines.size() + 1 <= sizeof joined) {
            std::memcpy(joined, lines.c_str(), lines.size() + 1);
            disc = joined;
        }
    }
    if (!m->persist_by_callback_only) write_all_places(m, rom, disc, bios);
    if (set && m->persist_disc_set) {
        const char* paths[8];
        const int n = m->disc_count < 8 ? m->disc_count : 8;
        for (int i = 0; i < n; ++i) paths[i] = launcher_model_disc_path(m, i);
        m->persist_disc_set(m->persist_user, paths, n, bios ? bios : "");
    } else if (m->persist_setup) {
        m->persist_setup(m->persist_user, rom ? rom : "", bios ? bios : "");
    }
}

void lm_bios_revert_uncommitted(LauncherModel* m) {
    if (!m || !m->bios_uncommitted) return;
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
    clear_uncommitted(m);
    launcher_model_refresh_bios_status(m);
    lm_persist_setup_sidecars(m);
}

void lm_bios_commit_uncommitted(LauncherModel* m) {
    if (!m || !m->bios_uncommitted) return;
    clear_uncommitted(m);
    lm_persist_setup_sidecars(m);
}

void lm_bios_kick_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->setup_host_offered) {
        lm_bios_revert_uncommitted(m);
        m->job_from_setup = false;
        return;
    }
    m->setup_open = m->bios_confirm_open = m->bios_play_prompt_open = false;
    if (m->bios_prepare && m->settings.bios_path[0]) {
        launcher_model_begin_bios_prepare(m);
        return;
    }
    if (m->toolchain_step) {
        if (m->toolchain_present && m->toolchain_present() != 0) m->toolchain_ready = true;
        if (!m->toolchain_ready) {
            if (m->job_from_setup || m->setup_required) {
                m->setup_open = true;
                m->setup_page = 0;
                m->job_from_setup = false;
            } else {
                m->job_from_setup = false;
                lm_bios_revert_uncommitted(m);
            }
            return;
        }
    }
    if (m->image_selected && m->image_path[0] && prepare_callback(m)) {
        lm_persist_setup_sidecars(m);
        launcher_model_start_prepare_disc(m, m->image_path);
        return;
    }
    lm_bios_revert_uncommitted(m);
    m->setup_open = true;
    m->setup_page = 1;
    m->job_from_setup = false;
}

extern "C" {

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->bios_applies && !m->bios_built_in; }
bool launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->bundled_bios_offered; }
bool launcher_model_bios_missing(const LauncherModel* m) {
    return m && m->bios_applies && !m->bios_built_in && !m->bios_ok;
}
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* m) {
    return m && m->bios_applies && !m->bundled_bios_offered && !m->bios_ok && !m->bios_needs_prepare;
}
bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) { return m && regen_preconditions(m); }
bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
    return m && m->setup_host_offered && !m->setup_required && prepare_callback(m);
}
bool launcher_model_bios_prepare_available(const LauncherModel* m) {
    return m && m->setup_host_offered && m->bios_prepare;
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
    return m && non_empty(m->bios_prepare_title) ? m->bios_prepare_title : "Prepare this BIOS";
}
const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
    return m && non_empty(m->bios_prepare_note)
               ? m->bios_prepare_note
               : "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                 "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.";
}
const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
    return m && non_empty(m->bios_prepare_button) ? m->bios_prepare_button : "Prepare BIOS";
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
    if (!m || !m->bios_applies || m->job_running || !m->image_selected) return false;
    if (std::strcmp(m->size_text, "--") == 0 || disc_not_accepted(m) || !m->settings.bios_path[0]) return false;
    if (non_empty(m->bundled_bios_name)) return m->bios_needs_prepare;
    return m->bios_needs_prepare || !m->bios_ok;
}

const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
    if (!m || !regen_preconditions(m)) return nullptr;
    if (m->job_running) return "Wait for the current job to finish";
    if (m->bios_prepare) return nullptr;
    if (!prepare_callback(m)) return "Generate is unavailable (project/SDK not found)";
    if (image_unusable(m)) return "Select a disc image first";
    if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count)
        return "Locate every disc of the set first";
    if (disc_not_accepted(m)) return "Disc image not accepted";
    return nullptr;
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m) {
    return m && regen_preconditions(m) && !launcher_model_setup_bios_regen_blocker(m);
}

bool launcher_model_disc_refused_by_setup(const LauncherModel* m) {
    return m && m->image_selected && m->setup_disc_refused && m->disc_verdict == 3;
}

void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char resolved[512];
    resolve_path(path, resolved);
    commit_bios(m, resolved);
}

void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
    if (!m) return;
    char resolved[512];
    resolve_path(path, resolved);
    if (std::strcmp(resolved, m->settings.bios_path) == 0) return;
    DidezoLauncherCBiosVerify v{};
    int32_t verified = 1;
    if (m->bios_verify_ctx)
        verified = m->bios_verify_ctx(m->bios_verify_user, resolved, m->image_selected ? m->image_path : "", &v);
    else if (m->bios_verify)
        verified = m->bios_verify(resolved, &v);
    else {
        commit_bios(m, resolved);
        return;
    }
    if (verified == 0) {
        v = DidezoLauncherCBiosVerify{};
        copy_str(v.status, sizeof v.status, "BIOS verification failed.");
        v.needs_prepare = resolved[0] != '\0';
    }
    if (!resolved[0]) {
        commit_bios(m, resolved);
        return;
    }
    if (!v.ok && !v.needs_prepare) {
        copy_str(m->bios_status, sizeof m->bios_status, v.status[0] ? v.status : kNotUsable);
        m->bios_rejected = true;
        return;
    }
    if (!v.needs_prepare) {
        commit_bios(m, resolved);
        return;
    }
    copy_str(m->bios_pending_path, sizeof m->bios_pending_path, resolved);
    char text[sizeof m->bios_status];
    copy_str(text, sizeof text, v.status[0] ? v.status : kNeedsBuild);
    copy_str(m->bios_status, sizeof m->bios_status, text);
    if (!m->setup_open) {
        m->bios_confirm_open = true;
        return;
    }
    if (!m->bios_uncommitted)
        copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, resolved);
    m->bios_uncommitted = true;
    launcher_model_refresh_bios_status(m);
    if (!m->bios_status[0]) copy_str(m->bios_status, sizeof m->bios_status, text);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_confirm_open = false;
    copy_str(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
    copy_str(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
    m->bios_uncommitted = true;
    launcher_model_refresh_bios_status(m);
    lm_bios_kick_generate(m);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
    if (!m) return;
    m->bios_confirm_open = false;
    m->bios_pending_path[0] = '\0';
    if (m->job_from_setup) {
        m->job_from_setup = false;
        m->setup_open = true;
    }
    launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = true;
}
void launcher_model_bios_play_use_openbios(LauncherModel* m) {
    if (!m) return;
    m->bios_play_prompt_open = false;
    launcher_model_request_bios_path(m, "");
}
void launcher_model_bios_play_generate(LauncherModel* m) {
    if (!m || m->job_running) return;
    m->bios_play_prompt_open = false;
    lm_bios_kick_generate(m);
}
void launcher_model_bios_play_cancel(LauncherModel* m) {
    if (m) m->bios_play_prompt_open = false;
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
    if (!launcher_model_can_start_bios_regen(m)) return;
    if (m->setup_open) m->job_from_setup = true;
    lm_bios_kick_generate(m);
}

bool launcher_model_setup_error_reveal(LauncherModel* m) {
    if (!m) return false;
    if (!m->job_error[0]) {
        m->setup_error_seen[0] = '\0';
        m->setup_error_reveal_frames = 0;
        return false;
    }
    if (std::strncmp(m->job_error, m->setup_error_seen, sizeof m->setup_error_seen - 1) != 0) {
        copy_str(m->setup_error_seen, sizeof m->setup_error_seen, m->job_error);
        m->setup_error_reveal_frames = 1;
        return true;
    }
    if (m->setup_error_reveal_frames > 0) {
        --m->setup_error_reveal_frames;
        return true;
    }
    return false;
}

void launcher_model_finish_setup(LauncherModel* m) {
    if (!launcher_model_can_finish_setup(m)) return;
    lm_persist_setup_sidecars(m);
    m->setup_open = false;
    m->job_status[0] = '\0';
    m->job_error[0] = '\0';
}

}  // extern "C"
