// The launcher's one background job: preparing a disc image, rebuilding,
// movie-playback optimisation and timing, build tools, compiling a BIOS and
// importing mod content. The job thread touches only its record; the UI
// thread collects the result once per frame.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "launcher/launcher_model_media.h"
#include "launcher/launcher_model_setup.h"

namespace {

enum JobKind : int {
    kJobPrepareDisc = 0,
    kJobRebuild = 1,
    kJobToolchain = 2,
    kJobPgo = 3,
    kJobFmvTiming = 4,
    kJobBiosPrepare = 5,
    kJobImport = 6,
};

struct PrepJob {
    LauncherModel* model;
    char input_path[512];
    char output_path[512];
    char error[640];
    char progress_text[256];
    char toolchain_zip[512];
    char import_package[96];
    char import_feature[96];
    char import_resource[96];
    char import_source[1024];
    float progress;
    int kind;
    int toolchain_mode;
    int ok;
    int start_pending;
    int done;
    int progress_updated;
    // The callbacks, copied at the start so that the thread never reads the
    // model the UI thread is editing.
    DidezoLauncherCBuildStep step;
    int32_t (*prepare_plain)(const char*, char*, size_t, char*, size_t);
    decltype(LauncherModel::bios_prepare) bios_prepare;
    decltype(LauncherModel::toolchain_ensure) toolchain_ensure;
    decltype(DidezoLauncherCModProvider::import_resource) import;
    void* import_ctx;
};

PrepJob g_prep_job;
std::mutex g_prep_lock;
bool g_fail_thread = false;

bool non_empty(const char* s) { return s && *s; }
const char* or_default(const char* text, const char* fallback) { return non_empty(text) ? text : fallback; }

void reset_job(LauncherModel* m, int kind) {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    g_prep_job.kind = kind;
    g_prep_job.progress = -1.0f;
}

void fill_callbacks(const LauncherModel* m, int kind) {
    PrepJob& j = g_prep_job;
    switch (kind) {
    case kJobRebuild: j.step = m->rebuild; break;
    case kJobPgo: j.step = m->pgo_optimize; break;
    case kJobFmvTiming: j.step = m->fmv_timing_optimize; break;
    case kJobToolchain: j.toolchain_ensure = m->toolchain_ensure; break;
    case kJobBiosPrepare: j.bios_prepare = m->bios_prepare; break;
    case kJobImport:
        j.import = m->mod_provider ? m->mod_provider->import_resource : nullptr;
        j.import_ctx = m->mod_provider ? m->mod_provider->context : nullptr;
        break;
    default:
        j.step = m->prepare_disc_progress;
        j.prepare_plain = m->prepare_disc;
        break;
    }
}

int prep_progress_cb(PrepJob* job, float fraction, const char* text) {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->progress = fraction;
    if (non_empty(text)) copy_str(job->progress_text, sizeof job->progress_text, text);
    job->progress_updated = 1;
    return 0;
}

void step_progress(void* user, const char* text, float fraction) {
    prep_progress_cb(static_cast<PrepJob*>(user), fraction, text);
}
void bios_progress(void* user, float fraction, const char* text) {
    prep_progress_cb(static_cast<PrepJob*>(user), fraction, text);
}
void toolchain_progress(float fraction, const char* text, void* user) {
    prep_progress_cb(static_cast<PrepJob*>(user), fraction, text);
}
int32_t import_progress(void* user, float fraction, const char* text) {
    return prep_progress_cb(static_cast<PrepJob*>(user), fraction, text);
}

void fail(PrepJob* job, const char* text) { copy_str(job->error, sizeof job->error, text); }

void prep_thread_main(PrepJob* job) {
    job->output_path[0] = job->error[0] = '\0';
    job->ok = 0;
    const bool has_model = job->model != nullptr;
    switch (job->kind) {
    case kJobRebuild:
    case kJobPgo:
    case kJobFmvTiming:
        if (has_model && job->step)
            job->ok = job->step(job->input_path, job->output_path, 512, job->error, 640, step_progress, job) != 0;
        else
            fail(job, job->kind == kJobRebuild ? "No rebuild callback."
                      : job->kind == kJobPgo   ? "No PGO optimize callback."
                                               : "No FMV timing optimize callback.");
        break;
    case kJobToolchain:
        if (has_model && job->toolchain_ensure) {
            job->ok = job->toolchain_ensure(reinterpret_cast<void*>(intptr_t(job->toolchain_mode)),
                                            job->toolchain_zip[0] ? job->toolchain_zip : nullptr, job->error, 640,
                                            toolchain_progress, job) != 0;
            if (job->ok) copy_str(job->output_path, sizeof job->output_path, "ok");
        } else {
            fail(job, "No toolchain ensure callback.");
        }
        break;
    case kJobBiosPrepare:
        if (has_model && job->bios_prepare) {
            job->ok = job->bios_prepare(job->input_path, job->error, 640, bios_progress, job) != 0;
            if (job->ok) copy_str(job->output_path, sizeof job->output_path, "ok");
        } else {
            fail(job, "No BIOS prepare callback.");
        }
        break;
    case kJobImport:
        if (has_model && job->import)
            job->ok = job->import(job->import_ctx, job->import_package, job->import_feature, job->import_resource,
                                  job->import_source, job->input_path, import_progress, job, job->error, 640);
        break;
    default:
        if (has_model && job->step)
            job->ok = job->step(job->input_path, job->output_path, 512, job->error, 640, step_progress, job) != 0;
        else if (has_model && job->prepare_plain)
            job->ok = job->prepare_plain(job->input_path, job->output_path, 512, job->error, 640) != 0;
        else
            fail(job, "No prepare callback.");
        break;
    }
    std::lock_guard<std::mutex> lock(g_prep_lock);
    job->done = 1;
}

bool spawn_thread() {
    if (g_fail_thread) return false;
    try {
        std::thread(prep_thread_main, &g_prep_job).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void report_thread_failure(LauncherModel* m) {
    m->job_running = false;
    copy_str(m->job_error, sizeof m->job_error, "Failed to start prepare thread.");
    m->job_status[0] = '\0';
}

// The shown job state, shared by the started jobs and a prepared import.
void show_job(LauncherModel* m, const char* title, const char* status) {
    m->job_running = true;
    m->job_spinner = 0.0f;
    m->job_progress = -1.0f;
    m->job_error[0] = '\0';
    if (title) copy_str(m->job_title, sizeof m->job_title, title);
    copy_str(m->job_status, sizeof m->job_status, status);
}

// `title` null leaves the title as it is.
void start_job(LauncherModel* m, int kind, const char* input, const char* title, const char* status) {
    reset_job(m, kind);
    copy_str(g_prep_job.input_path, sizeof g_prep_job.input_path, input);
    fill_callbacks(m, kind);
    show_job(m, title, status);
    m->setup_error_seen[0] = '\0';
    m->setup_error_reveal_frames = 0;
    if (!spawn_thread()) report_thread_failure(m);
}

void reopen_setup(LauncherModel* m) {
    if (m->job_from_setup || m->setup_required) {
        m->setup_open = true;
        m->setup_page = 1;
    }
    m->job_from_setup = false;
}

void set_error(LauncherModel* m, const char* own, const char* fallback) {
    copy_str(m->job_error, sizeof m->job_error, or_default(own, fallback));
}

void finish_build(LauncherModel* m, int kind, bool ok, const char* out, const char* err) {
    static const char* const kDone[] = {"Build complete.", "FMV optimize complete.", "FMV timing applied."};
    static const char* const kRestart[] = {"Build complete — restarting…", "FMV optimize complete — restarting…",
                                           "FMV timing applied — restarting…"};
    static const char* const kFailed[] = {"Rebuild failed.", "FMV optimize failed.", "FMV timing apply failed."};
    const int i = kind == kJobRebuild ? 0 : kind == kJobPgo ? 1 : 2;
    if (!ok) {
        lm_bios_revert_uncommitted(m);
        m->job_status[0] = '\0';
        set_error(m, err, kFailed[i]);
        reopen_setup(m);
        return;
    }
    copy_str(m->prepared_image_path, sizeof m->prepared_image_path, out);
    lm_bios_commit_uncommitted(m);
    m->job_from_setup = false;
    lm_persist_setup_sidecars(m);
    m->product_prepared = true;
    const char* game_done = i == 0 ? m->rebuild_done : i == 1 ? m->pgo_done : m->fmv_timing_done;
    copy_str(m->job_status, sizeof m->job_status, or_default(game_done, kDone[i]));
    m->job_error[0] = '\0';
    if (m->restart_after_build) {
        copy_str(m->job_status, sizeof m->job_status, kRestart[i]);
        m->exit_request = 3;
    }
}

void finish_prepare_disc(LauncherModel* m, bool ok, const char* out, const char* err) {
    if (!ok) {
        lm_bios_revert_uncommitted(m);
        m->job_status[0] = '\0';
        set_error(m, err, "Disc prepare failed.");
        reopen_setup(m);
        lm_recheck_disc_after_failed_prepare(m);
        return;
    }
    launcher_model_set_rom(m, out);
    m->job_error[0] = '\0';
    if (m->build_after_prepare && m->rebuild) {
        copy_str(m->job_status, sizeof m->job_status, or_default(m->prepare_done, "Sources ready — starting build…"));
        launcher_model_begin_rebuild_locked(m);
        return;
    }
    lm_bios_commit_uncommitted(m);
    m->job_from_setup = false;
    m->product_prepared = true;
    copy_str(m->job_status, sizeof m->job_status, or_default(m->prepare_done, "Disc ready."));
}

void start_confirmed(LauncherModel* m, int kind, const char* title, const char* status, const char* no_image) {
    if (!m->image_path[0]) {
        copy_str(m->job_error, sizeof m->job_error, no_image);
        return;
    }
    start_job(m, kind, m->image_path, title, status);
}

}  // namespace

void lm_test_fail_job_thread(bool fail_start) { g_fail_thread = fail_start; }

void launcher_model_begin_rebuild_locked(LauncherModel* m) {
    start_job(m, kJobRebuild, m->image_path, nullptr, or_default(m->rebuild_status, "Building game…"));
}

void lm_recheck_disc_after_failed_prepare(LauncherModel* m) {
    const int old_verdict = m->disc_verdict;
    const bool old_refused = m->setup_disc_refused;
    run_verify(m);
    if (m->disc_verdict != 3)
        m->setup_disc_refused = false;
    else
        m->setup_disc_refused = old_verdict == 3 ? old_refused : true;
}

extern "C" {

void launcher_model_begin_bios_prepare(LauncherModel* m) {
    if (!m || m->job_running || !m->bios_prepare || !m->settings.bios_path[0]) return;
    start_job(m, kJobBiosPrepare, m->settings.bios_path, or_default(m->bios_prepare_title, "Prepare this BIOS"),
              or_default(m->bios_prepare_status, "Compiling your BIOS for this build…"));
}

void launcher_model_start_rebuild(LauncherModel* m) {
    if (!m || m->job_running || !m->rebuild) return;
    if (!m->image_path[0]) {
        copy_str(m->job_error, sizeof m->job_error, "Select a ROM before rebuilding.");
        return;
    }
    m->job_title[0] = '\0';
    launcher_model_begin_rebuild_locked(m);
}

void launcher_model_request_pgo_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->pgo_optimize) m->pgo_confirm_open = true;
}
void launcher_model_pgo_confirm_cancel(LauncherModel* m) {
    if (m) m->pgo_confirm_open = false;
}
void launcher_model_pgo_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->pgo_optimize) return;
    m->pgo_confirm_open = false;
    start_confirmed(m, kJobPgo, "Optimize FMV Playback",
                    or_default(m->pgo_status, "Optimizing FMV (instrument → train → rebuild)…"),
                    "Select a disc image before optimizing FMV.");
}

void launcher_model_request_fmv_timing_optimize(LauncherModel* m) {
    if (m && !m->job_running && m->fmv_timing_optimize) m->fmv_timing_confirm_open = true;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m) {
    if (m) m->fmv_timing_confirm_open = false;
}
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m) {
    if (!m || m->job_running || !m->fmv_timing_optimize) return;
    m->fmv_timing_confirm_open = false;
    start_confirmed(m, kJobFmvTiming, "Apply FMV Timing Opt",
                    or_default(m->fmv_timing_status, "Regenerating sources and rebuilding…"),
                    "Select a disc image before applying FMV timing.");
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
    if (!m || m->job_running || !non_empty(path) || !(m->prepare_disc || m->prepare_disc_progress)) return;
    if (!m->image_path[0] || std::strcmp(m->image_path, path) != 0) launcher_model_set_rom(m, path);
    lm_persist_setup_sidecars(m);
    start_job(m, kJobPrepareDisc, path, "", or_default(m->prepare_status, "Preparing disc image…"));
}

void launcher_model_import_mod_resource(LauncherModel* m, const char* package, const char* feature,
                                        const char* resource, const char* source_path) {
    if (!m || m->job_running || !m->mod_provider || !m->mod_provider->import_resource) return;
    const char* image = m->patched_rom_path[0] ? m->patched_rom_path : m->image_path;
    if (!image[0]) {
        copy_str(m->mod_notice, sizeof m->mod_notice, "Select your game image before importing content.");
        return;
    }
    if (!package || !feature || !resource || !non_empty(source_path) || std::strlen(package) >= 96 ||
        std::strlen(feature) >= 96 || std::strlen(resource) >= 96 || std::strlen(source_path) >= 1024 ||
        std::strlen(image) >= 512) {
        copy_str(m->mod_notice, sizeof m->mod_notice, "The selected resource path is too long or invalid.");
        return;
    }
    reset_job(m, kJobImport);
    PrepJob& j = g_prep_job;
    copy_str(j.input_path, sizeof j.input_path, image);
    copy_str(j.import_package, sizeof j.import_package, package);
    copy_str(j.import_feature, sizeof j.import_feature, feature);
    copy_str(j.import_resource, sizeof j.import_resource, resource);
    copy_str(j.import_source, sizeof j.import_source, source_path);
    fill_callbacks(m, kJobImport);
    j.start_pending = 1;
    show_job(m, "Importing game content", "Checking your files and preparing content...");
}

void launcher_model_start_pending_mod_import(LauncherModel* m) {
    if (!m || !m->job_running || g_prep_job.model != m || !g_prep_job.start_pending) return;
    g_prep_job.start_pending = 0;
    m->setup_error_seen[0] = '\0';
    m->setup_error_reveal_frames = 0;
    if (!spawn_thread()) {
        report_thread_failure(m);
        copy_str(m->mod_notice, sizeof m->mod_notice, m->job_error);
    }
}

bool launcher_model_can_advance_toolchain(const LauncherModel* m) {
    if (!m) return false;
    if (!m->toolchain_step) return true;
    if (m->job_running) return false;
    return (m->toolchain_ready && (!m->toolchain_update_available || m->toolchain_keep_current)) ||
           m->toolchain_auto_download || m->toolchain_zip_path[0];
}

void launcher_model_skip_toolchain_update(LauncherModel* m) {
    if (!m || !m->toolchain_step || !m->toolchain_ready || !m->toolchain_update_available) return;
    m->toolchain_keep_current = true;
    m->setup_page = 1;
    m->job_error[0] = '\0';
    copy_str(m->job_status, sizeof m->job_status, "Keeping current toolchain — continue with BIOS and disc.");
}

void launcher_model_start_ensure_toolchain(LauncherModel* m) {
    if (!m || m->job_running) return;
    if (!m->toolchain_step) {
        m->toolchain_ready = true;
        m->setup_page = 1;
        return;
    }
    bool update = false, use_existing = false, ask = true;
    if (m->toolchain_update_available && m->toolchain_ready) {
        if (m->toolchain_keep_current)
            use_existing = true;
        else
            update = true;
        ask = false;
    } else if (m->toolchain_update_available) {
        update = !m->toolchain_keep_current;
    } else if (m->toolchain_ready) {
        use_existing = true;
    }
    if (!use_existing && ask && m->toolchain_present && m->toolchain_present() != 0 && !update) use_existing = true;
    if (use_existing) {
        m->toolchain_ready = true;
        m->setup_page = 1;
        m->job_error[0] = '\0';
        copy_str(m->job_status, sizeof m->job_status, "Using existing portable toolchain.");
        return;
    }
    if (!m->toolchain_ensure) {
        copy_str(m->job_error, sizeof m->job_error, "Toolchain install is not available in this build.");
        return;
    }
    if (!launcher_model_can_advance_toolchain(m)) {
        copy_str(m->job_error, sizeof m->job_error,
                 "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
        return;
    }
    const bool download = m->toolchain_auto_download;
    const char* status = download && update ? "Downloading toolchain update…"
                         : download         ? "Downloading portable cmake/clang…"
                                            : "Installing toolchain from zip…";
    reset_job(m, kJobToolchain);
    g_prep_job.toolchain_mode = download ? (update ? 2 : 1) : 0;
    if (!download) copy_str(g_prep_job.toolchain_zip, sizeof g_prep_job.toolchain_zip, m->toolchain_zip_path);
    fill_callbacks(m, kJobToolchain);
    show_job(m, update ? "Updating build tools…" : "Installing build tools…", status);
    m->setup_error_seen[0] = '\0';
    m->setup_error_reveal_frames = 0;
    if (!spawn_thread()) report_thread_failure(m);
}

void launcher_model_poll_prepare_disc(LauncherModel* m) {
    if (!m || !m->job_running) return;
    m->job_spinner += 0.02f;
    if (m->job_spinner > 1.0f) m->job_spinner = 0.0f;
    int kind = 0;
    bool ok = false;
    char out[512], err[640];
    {
        std::lock_guard<std::mutex> lock(g_prep_lock);
        if (g_prep_job.model != m) return;
        if (g_prep_job.progress_updated) {
            if (g_prep_job.progress >= 0.0f) m->job_progress = g_prep_job.progress;
            if (g_prep_job.progress_text[0])
                copy_str(m->job_status, sizeof m->job_status, g_prep_job.progress_text);
            g_prep_job.progress_updated = 0;
        }
        if (!g_prep_job.done) return;
        kind = g_prep_job.kind;
        ok = g_prep_job.ok != 0;
        copy_str(out, sizeof out, g_prep_job.output_path);
        copy_str(err, sizeof err, g_prep_job.error);
        g_prep_job.model = nullptr;
    }
    m->job_running = false;
    m->job_progress = -1.0f;
    switch (kind) {
    case kJobToolchain:
        m->job_title[0] = '\0';
        if (ok) {
            m->toolchain_ready = true;
            m->toolchain_update_available = m->toolchain_keep_current = false;
            m->setup_page = 1;
            m->job_error[0] = '\0';
            copy_str(m->job_status, sizeof m->job_status, "Build tools ready — continue with BIOS and disc.");
        } else {
            m->job_status[0] = '\0';
            set_error(m, err, "Toolchain install failed.");
        }
        break;
    case kJobBiosPrepare:
        m->job_title[0] = '\0';
        if (ok) {
            lm_bios_commit_uncommitted(m);
            launcher_model_refresh_bios_status(m);
            m->job_error[0] = '\0';
            copy_str(m->job_status, sizeof m->job_status, or_default(m->bios_prepare_done, "BIOS ready."));
        } else {
            lm_bios_revert_uncommitted(m);
            m->job_status[0] = '\0';
            set_error(m, err, "BIOS prepare failed.");
        }
        reopen_setup(m);
        break;
    case kJobImport:
        m->job_title[0] = '\0';
        m->job_status[0] = '\0';
        copy_str(m->mod_notice, sizeof m->mod_notice,
                 ok ? "Content imported. Changes apply on PLAY."
                    : or_default(err, "Content import failed; previous selection retained."));
        break;
    case kJobRebuild:
    case kJobPgo:
    case kJobFmvTiming: finish_build(m, kind, ok && out[0], out, err); break;
    default: finish_prepare_disc(m, ok && out[0], out, err); break;
    }
}

}  // extern "C"
