// The setup host: the same executable run from a title's project folder
// before the product exists. It finds the project, forwards to the built
// product, checks the build tools and stages the user's disc and BIOS.
// Everything here runs on the main thread, before the run proper starts.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/bios_module_build.h"

// The per-title record; any entry may be null or empty (its default is used).
struct KestrixCodegenConfig {
    const char* display_name;
    const char* root_env;         // overrides the project root
    const char* build_dir_env;    // overrides the build folder
    const char* force_setup_env;  // forces the wizard: never forward
    const char* cli_path;         // the toolkit's tool, relative to the root
    const char* root_marker;
    const char* title_config;
    const char* dispatch_source;  // generated game dispatch, relative to the root
    const char* build_dir_name;
    const char* cmake_target;     // required
    const char* exe_name;         // required
    const char* desc_build_known;
    const char* desc_rebuild_helper;
    const char* desc_build_unknown;
};

extern const KestrixCodegenConfig kCodegenConfig;

constexpr int kSetupHostMaxDiscs = 8;

struct SetupHostState {
    const KestrixCodegenConfig* config = {};
    char root[1024] = {};
    char cli[1100] = {};
    char title_config[1100] = {};
    char build_dir[1100] = {};
    char product[1100] = {};
    char python[512] = {};
    char toolchain_bin[1400] = {};
    char toolchain_hint[1400] = {};
    char cmake_program[1100] = {};
    char repair_note[512] = {};
    char display_name[128] = {};
    char target[256] = {};
    char exe_name[256] = {};
    char staged_bios[1100] = {};
    bool bios_choice_made = {};
    char config_discs[kSetupHostMaxDiscs][1024] = {};
    int config_disc_count = {};
    char wizard_discs[kSetupHostMaxDiscs][1024] = {};
    int wizard_disc_count = {};
    char refused_disc[1024] = {};
    int last_exit_status = -1;
    bool last_refused_disc = {};
    bool codegen_available = {};
};

extern SetupHostState g_setup_host;
// Empties every field; the root is found again on the next use.
void setup_host_reset(const KestrixCodegenConfig* config);

// Forwarding and relaunch.
void kestrix_codegen_host_forward_if_built(const KestrixCodegenConfig* config, int argc, char** argv);
[[noreturn]] void kestrix_codegen_host_relaunch_or_exit(const char* disc);
int kestrix_codegen_host_sources_missing(const KestrixCodegenConfig* config);

// Discovery and paths; each returns 1 on success and 0 otherwise.
int discover_project_root();
// The root already found, else discovered now.
int setup_root_known();
int looks_like_project_root(const char* folder);
int walk_up_for_project_root(const char* folder);
int try_norvane_src_current(const char* folder);
int resolve_host_exe_dir(char* out, size_t size);
int resolve_cli_path(const char* root, char* out, size_t size);
int resolve_build_paths();
int bios_backends_missing();
int host_self_exe_path(char* out, size_t size);
int host_paths_same_file(const char* a, const char* b);
int absolutize_existing_file(char* out, size_t size, const char* path);
int path_is_under_dir(const char* path);
int join_path(char* out, size_t size, const char* left, const char* right);
// The folder of a path ("." without a separator).
int path_folder(char* out, size_t size, const char* path);
int diagnostic_requested(int argc, char** argv);
int diagnostic_product_path(char* out, size_t size);
// An environment switch that counts when set, non-empty and not "0...".
bool setup_env_on(const char* name);

// Remembered-path files: one path and a newline; empty removes the file.
int read_first_line(const char* path, char* out, size_t size);
void write_line_file(const char* path, const char* value);
void write_sidecar_near_exe(const char* exe, const char* name, const char* value);

// Hand-over to the product.
const char* handover_arg(char** argv, int index, const char* self_path, char* scratch, size_t size);
int handover_adds_launcher(int argc, char** argv);
void sync_project_disc_cfg_to_product(const char* product);
void sync_project_settings_to_product(const char* product);
void persist_relaunch_sidecars(const char* exe, const char* disc);

// Toolchain discovery and readiness.
int find_on_path(const char* name, char* out, size_t size);
int find_python(char* out, size_t size);
int host_system_toolchain_ready();
int host_system_compiler_ready();
int host_portable_cmake_ready();
int resolve_toolchain_bin();
int resolve_toolchain_bin_under(const char* folder);
constexpr int kToolchainMaxCacheBases = 7;
int collect_toolchain_cache_bases(char (*out)[1400]);
// The scratch path for `name`; `private_dir` gets a fresh folder that the
// caller removes (empty when the file goes into the project's toolchain).
int toolchain_scratch_file(char* out, size_t size, const char* name, char* private_dir, size_t dir_size);
int mkdir_p(const char* path);
// Compares toolchain versions as the manifest rule says: 1 when `found` is
// at least `minimum`.
int toolchain_version_at_least(const char* found, const char* minimum);
int host_toolchain_is_ready();
int host_ensure_toolchain_with_progress(void* a, void* b, char* err, size_t err_size,
                                        void (*progress)(float, const char*, void*), void* user);
int host_toolchain_update_available(char* note, size_t note_size, char* detail, size_t detail_size);
const char* host_toolchain_repair_note();

// BIOS and disc staging.
// Up to four names in 32-byte slots; returns the count.
int psx_known_bios_filenames(const PsxKnownBiosImage* image, char (*out)[32]);
uint32_t host_crc32(const void* data, size_t length);
int retail_bios_file_ok_c(const char* path);
int host_title_requires_retail_bios();
int psx_shared_bios_dir(char* out, size_t size);
int shared_bios_find(char* out, size_t size);
int shared_bios_try(const char* folder, const char* name, char* out, size_t size);
int host_persist_setup(void* context, const char* disc, const char* bios);
int host_persist_setup_discs(void* context, const char* const* discs, int count, const char* bios);
int resolve_bios_arg(char* out, size_t size);

// The BIOS stems whose generated backends the product needs, "|"-separated.
constexpr const char* kSetupBiosStems = "SCPH5552";

// Generating and rebuilding through the toolkit's tool. Progress fractions
// run 0..1; -1 when none is known.
using HostProgressFn = void (*)(void* user, const char* message, float fraction);
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          HostProgressFn progress, void* user);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size, HostProgressFn progress,
                      void* user);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size, HostProgressFn progress,
                      void* user);
int host_rebuild_game_ex(const char* disc, int pgo, int diagnostic_only, char* out, size_t out_size, char* err,
                         size_t err_size, HostProgressFn progress, void* user);
void host_update_disc_set(HostProgressFn progress, void* user);
// Runs argv[0] (searched on PATH) with `argv` and reads its line protocol;
// 1 on exit status 0, else 0 with the message in `err`.
int run_cli_posix(const char* const* argv, HostProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label);
// Starts `argv` with the inherited output and waits: the exit status, 1 when
// a signal ended it, -1 when it could not start.
int host_spawn_wait(const char* const* argv);
int json_get_string(const char* line, const char* key, char* out, size_t out_size);
// Copies `text`, cut to fit without splitting a UTF-8 sequence.
void copy_utf8_cut(char* out, size_t size, const char* text);
void psx_setup_refusal_after_prepare(const char* disc, int status, int refused);
struct DidezoLauncherCDiscVerify;
int32_t host_disc_verify(const char* path, DidezoLauncherCDiscVerify* out);
// The wrapped launcher check host_disc_verify calls.
extern int32_t (*g_setup_wrapped_disc_verify)(const char* path, DidezoLauncherCDiscVerify* out);
const char* host_loop_breaker_note();
void host_clear_generate_stamp();

// The launcher's wizard hook-up.
struct DidezoLauncherCGameInfo;
void kestrix_codegen_host_apply(DidezoLauncherCGameInfo* info, const KestrixCodegenConfig* config);

// Switches that do one job and end the process.
int host_argv_values(int argc, char** argv, const char** out);
const char* host_argv_value(int argc, char** argv);
struct HostProgressMap {
    float base;
    float span;
};
void host_prepare_progress(const HostProgressMap* map, const char* message, float fraction);
[[noreturn]] void host_prepare_fail(int status, const char* message);
void host_json_str(const char* text);
int diagnostic_build_present();
// Runs the first of --setup-selfcheck, --collect-diagnostics and --prepare
// present after the program name; returns when none is.
void kestrix_codegen_host_run_switches(const KestrixCodegenConfig* config, int argc, char** argv);
