// The overlay set-up worker that start-up runs on its own thread while the
// rest of start-up goes on; start-up joins it before it resolves the disc.
// It installs the capture store, the loader's cache, the toolchain's compile
// command and the code provider.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What start-up hands to the worker (read, never changed).
struct OverlaySetupInputs {
    std::filesystem::path program_folder;  // exe_dir_from_argv(argv[0])
    std::filesystem::path project_root;
    std::string game_id;
    bool capture_history = false;
    std::string history_folder;  // project-relative
    uint32_t config_hash = 0;
    std::vector<uint32_t> native_blocklist;
    std::string backend_name;                 // empty when not given
    const char* game_toml_path = nullptr;     // as the command line gave it, or null
    bool gcc_command_set = false, tcc_command_set = false;
    std::string tcc_command, gcc_command;
    std::filesystem::path data_folder;        // start-up's; empty: the program folder
};

struct OverlayWorkerJob {
    OverlaySetupInputs inputs;
    // Result, read after the join: false with `error` (the worker's thrown
    // text) when the set-up failed.
    bool ok = false;
    std::string error;
};

// Runs the set-up once; throws std::runtime_error with the reason.
void overlay_setup_worker(const OverlaySetupInputs& in);
// The thread entry: runs overlay_setup_worker and stores its outcome.
void overlay_toolchain_worker(OverlayWorkerJob* job);

// The value as a path when it has a root directory, else base / value.
std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path& base, const std::string& value);
// The gcc tier's compiler from toolchain/compiler.txt (empty: none); throws
// for a shared compiler store or a missing bundled compiler.
std::filesystem::path resolve_overlay_compiler_path(const std::filesystem::path& toolchain);

// What the built-in compile command names.
struct OverlayCompileContext {
    std::filesystem::path toolchain;  // program folder / "overlay_toolchain"
    std::filesystem::path capture_file;
    const char* game_toml_path = nullptr;
    std::filesystem::path cache_root;
    std::filesystem::path compiler;  // gcc tier; empty: gcc from PATH
};
// The command line for tier "gcc" or "tcc".
std::string overlay_compile_command(const std::string& tier, const OverlayCompileContext& context);
// text in double quotes, with \, ", $ and ` escaped so that a path cannot
// change what the shell runs.
std::string overlay_quote_arg(const std::string& text);
