// The launcher model's setup half: the BIOS choice and the "Generate" action,
// the first-run setup wizard, the remembered-path files beside the program,
// the one background job at a time, and whether PLAY, finishing setup, the
// Mods view and netplay are allowed. UI thread only, except the job thread,
// which touches nothing but its own record.
#pragma once
#include <cstddef>
#include <string>

#include "launcher/launcher_model.h"

extern "C" {
bool launcher_model_bios_applies(const LauncherModel* m);
bool launcher_model_bundled_bios_offered(const LauncherModel* m);
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* m);
bool launcher_model_bios_missing(const LauncherModel* m);
bool launcher_model_bios_blocks_play(const LauncherModel* m);
bool launcher_model_setup_media_confirm_only(const LauncherModel* m);
bool launcher_model_setup_needs_bios_regen(const LauncherModel* m);
bool launcher_model_bios_prepare_available(const LauncherModel* m);
bool launcher_model_can_start_bios_regen(const LauncherModel* m);
bool launcher_model_disc_refused_by_setup(const LauncherModel* m);
const char* launcher_model_bios_prepare_title(const LauncherModel* m);
const char* launcher_model_bios_prepare_note(const LauncherModel* m);
const char* launcher_model_bios_prepare_button(const LauncherModel* m);
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m);

void launcher_model_set_bios_path(LauncherModel* m, const char* path);
void launcher_model_request_bios_path(LauncherModel* m, const char* path);
void launcher_model_bios_confirm_accept(LauncherModel* m);
void launcher_model_bios_confirm_cancel(LauncherModel* m);
void launcher_model_bios_play_prompt(LauncherModel* m);
void launcher_model_bios_play_use_openbios(LauncherModel* m);
void launcher_model_bios_play_generate(LauncherModel* m);
void launcher_model_bios_play_cancel(LauncherModel* m);

void launcher_model_setup_start_bios_regen(LauncherModel* m);
// True on two frames in a row for each new job error: scroll it into view.
bool launcher_model_setup_error_reveal(LauncherModel* m);
void launcher_model_finish_setup(LauncherModel* m);

// Background jobs.
void launcher_model_begin_bios_prepare(LauncherModel* m);
void launcher_model_start_rebuild(LauncherModel* m);
void launcher_model_request_pgo_optimize(LauncherModel* m);
void launcher_model_pgo_confirm_accept(LauncherModel* m);
void launcher_model_pgo_confirm_cancel(LauncherModel* m);
void launcher_model_request_fmv_timing_optimize(LauncherModel* m);
void launcher_model_fmv_timing_confirm_accept(LauncherModel* m);
void launcher_model_fmv_timing_confirm_cancel(LauncherModel* m);
void launcher_model_start_prepare_disc(LauncherModel* m, const char* path);
void launcher_model_import_mod_resource(LauncherModel* m, const char* package, const char* feature,
                                        const char* resource, const char* source_path);
void launcher_model_start_pending_mod_import(LauncherModel* m);
bool launcher_model_can_advance_toolchain(const LauncherModel* m);
void launcher_model_skip_toolchain_update(LauncherModel* m);
void launcher_model_start_ensure_toolchain(LauncherModel* m);
// Once per frame: advances the spinner, takes progress and collects a
// finished job.
void launcher_model_poll_prepare_disc(LauncherModel* m);

// Launch gating and the one-frame launch latch.
// A generate, disc-preparation or rebuild job exists to prepare the product.
bool launcher_model_setup_product_preparable(const LauncherModel* m);
bool launcher_model_can_finish_setup(const LauncherModel* m);
bool launcher_model_can_open_mods(const LauncherModel* m);
bool launcher_model_can_launch(const LauncherModel* m);
bool launcher_model_netplay_disc_ok(const LauncherModel* m);
void launcher_model_launch_request(LauncherModel* m);
bool launcher_model_launch_announced(const LauncherModel* m);
bool launcher_model_launch_due(LauncherModel* m);
void launcher_model_launch_finish(LauncherModel* m, bool succeeded);
const char* launcher_model_relay_error_text(const char* code, bool relay_over_ice);
}

void lm_bios_kick_generate(LauncherModel* m);
void lm_bios_revert_uncommitted(LauncherModel* m);
// The same clearing as a revert, keeping the path, then persisting.
void lm_bios_commit_uncommitted(LauncherModel* m);
void lm_persist_setup_sidecars(LauncherModel* m);
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value);
bool lm_cache_candidate_path(const char* folder, const char* name, char* out, size_t size);
void launcher_model_begin_rebuild_locked(LauncherModel* m);
void lm_recheck_disc_after_failed_prepare(LauncherModel* m);

// The running program's folder (from /proc/self/exe on Linux); empty when
// unknown.
std::string lm_executable_dir();
// Tests: a folder that stands for the program's folder; empty restores it.
void lm_test_set_executable_dir(const std::string& dir);
// Tests: makes creating the job thread fail.
void lm_test_fail_job_thread(bool fail);
