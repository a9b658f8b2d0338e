// Overlay set-up worker: where captures go, the loader's cache, whether the
// toolchain beside the program can be trusted, the background compile
// command and the code provider. Runs once on start-up's worker thread.
#include "exec/overlay_worker.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_autocompile.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_loader.h"
#include "base/env_switches.h"

namespace fs = std::filesystem;

namespace {

bool env_on(const char* name) {
    return base_env_on(name);
}

std::string env_text(const char* name) {
    const char* v = base_env(name);
    return v ? v : "";
}

std::string trim_ws(const std::string& s) {
    static const char kWs[] = " \t\n\v\f\r";
    const size_t a = s.find_first_not_of(kWs);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(kWs) - a + 1);
}

struct CaptureSettings {
    std::string captures, root;
    fs::path base;
};

// Reads one environment file; true when it opened.
bool read_env_file(const fs::path& file, CaptureSettings& s) {
    std::ifstream in(file);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim_ws(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim_ws(line.substr(0, eq));
        std::string value = trim_ws(line.substr(eq + 1));
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        if (key == "PSX_OVERLAY_CAPTURES") s.captures = value;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT") s.root = value;
        else continue;
        s.base = file.parent_path();
    }
    return true;
}

CaptureSettings capture_settings(const fs::path& project_root, const fs::path& program_folder) {
    CaptureSettings s{env_text("PSX_OVERLAY_CAPTURES"), env_text("PSX_OVERLAY_CAPTURE_ROOT"), project_root};
    if (!s.captures.empty() || !s.root.empty()) return s;
    std::vector<fs::path> candidates = {project_root / ".kestrix.env", project_root / ".env"};
    fs::path dir = program_folder;
    for (int i = 0; i < 8; ++i) {
        candidates.push_back(dir / ".kestrix.env");
        if (!dir.has_relative_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    for (const fs::path& c : candidates)
        if (read_env_file(c, s) && (!s.captures.empty() || !s.root.empty())) break;
    return s;
}

fs::path install_capture_store(const OverlaySetupInputs& in, const fs::path& program_folder) {
    const CaptureSettings s = capture_settings(in.project_root, program_folder);
    const fs::path fallback = program_folder / "overlay_captures.json";
    fs::path file = fallback;
    if (!s.captures.empty()) file = resolve_overlay_capture_path(s.base, s.captures);
    else if (!s.root.empty()) file = resolve_overlay_capture_path(s.base, s.root) / in.game_id / "overlay_captures.json";
    std::error_code ec;
    const fs::path parent = file.parent_path();
    if (!parent.empty()) fs::create_directories(parent, ec);
    if (ec) {
        std::fprintf(stderr, "kestrix: cannot create overlay capture store %s: %s\n", parent.string().c_str(),
                     ec.message().c_str());
        file = fallback;
    } else {
        file = file.lexically_normal();
    }
    if (!overlay_capture_set_path(file.string().c_str())) {
        file = fallback;
        if (!overlay_capture_set_path(file.string().c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("kestrix: additive overlay capture store = %s (+ .d history)\n", file.string().c_str());
    return file;
}

void configure_history(const OverlaySetupInputs& in) {
    std::string history;
    if (in.capture_history && !in.history_folder.empty()) {
        const fs::path path = in.project_root / in.history_folder;
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec)
            std::fprintf(stderr, "kestrix: cannot create overlay capture history %s: %s\n", path.string().c_str(),
                         ec.message().c_str());
        else
            history = path.string();
    }
    overlay_capture_configure_history(in.capture_history ? 1 : 0, history.empty() ? nullptr : history.c_str(),
                                      in.game_id.c_str());
}

std::string first_line_trimmed(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool lower_hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// This platform refuses a shared compiler store; the path names the first
// check that fails.
[[noreturn]] void refuse_shared_store(const fs::path& toolchain, const fs::path& store, const std::string& line) {
    fs::path culprit;
    std::error_code ec;
    std::ifstream in(store, std::ios::binary);
    std::string first, second;
    const bool store_ok = fs::file_size(store, ec) == 65 && !ec && in && std::getline(in, first) &&
                          lower_hex64(first) && !std::getline(in, second);
    const fs::path compiler(line);
    if (!store_ok) culprit = store;
    else if (!compiler.is_absolute() || compiler.filename() != "clang.exe" || compiler.parent_path().filename() != "bin")
        culprit = toolchain / "compiler.txt";
    else
        culprit = compiler.parent_path().parent_path();
    throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + culprit.string() +
                             "; re-run the Velmora with --repair-shared-toolchain, or rebuild as portable");
}

}  // namespace

fs::path resolve_overlay_capture_path(const fs::path& base, const std::string& value) {
    const fs::path p(value);
    return p.has_root_directory() ? p : base / p;
}

fs::path resolve_overlay_compiler_path(const fs::path& toolchain) {
    const std::string line = first_line_trimmed(toolchain / "compiler.txt");
    const fs::path store = toolchain / "compiler-store.sha256";
    if (fs::exists(store)) refuse_shared_store(toolchain, store, line);
    if (line.empty()) return {};
    const fs::path named(line);
    std::error_code ec;
    fs::path candidate = fs::absolute(named.is_relative() ? toolchain / named : named, ec);
    fs::path compiler;
    if (!ec) {
        candidate = candidate.lexically_normal();
        if (fs::is_regular_file(candidate, ec)) compiler = candidate;
    }
    if (compiler.empty() && named.is_relative())
        throw std::runtime_error("bundled overlay compiler is missing: " + (toolchain / named).string());
    return compiler;
}

std::string overlay_quote_arg(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string overlay_compile_command(const std::string& tier, const OverlayCompileContext& c) {
    const fs::path& t = c.toolchain;
    std::string cmd = overlay_quote_arg((t / "python/bin/python3").string()) + " " +
                      overlay_quote_arg((t / "compile_overlays.py").string());
    cmd += " --captures " + overlay_quote_arg(c.capture_file.string());
    cmd += " --game-toml " + overlay_quote_arg(c.game_toml_path ? c.game_toml_path : "game.toml");
    cmd += " --didezoiler " + overlay_quote_arg((t / "kestrix-game").string());
    cmd += " --runtime-include " + overlay_quote_arg((t / "include").string());
    cmd += " --project-root " + overlay_quote_arg(t.string());
    cmd += " --out-dir " + overlay_quote_arg(c.cache_root.string());
    if (g_psx_cps_mode) cmd += " --cps";
    cmd += " --compiler " + tier;
    if (tier == "gcc" && !c.compiler.empty()) cmd += " --gcc " + overlay_quote_arg(c.compiler.string());
    if (tier == "tcc") cmd += " --tcc " + overlay_quote_arg((t / "tcc/tcc").string());
    return cmd;
}

void overlay_setup_worker(const OverlaySetupInputs& in) {
    const fs::path& program_folder = in.program_folder;
    const fs::path data_folder = in.data_folder.empty() ? program_folder : in.data_folder;
    const fs::path cache_root = data_folder / "cache";
    const fs::path toolchain = program_folder / "overlay_toolchain";

    const fs::path capture_file = install_capture_store(in, program_folder);
    configure_history(in);

    overlay_loader_init(cache_root.string().c_str(), in.game_id.c_str(), in.config_hash);
    for (uint32_t pc : in.native_blocklist) overlay_loader_native_block_add(pc);
    if (!in.native_blocklist.empty())
        std::printf("kestrix: overlay native blocklist seeded with %zu entr%s\n", in.native_blocklist.size(),
                    in.native_blocklist.size() == 1 ? "y" : "ies");
    overlay_autocapture_set_enabled(0);

    const bool present = fs::exists(fs::symlink_status(toolchain / "python/bin/python3"));
    const bool usable = present && (env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN") ||
                                    autocompile_check_toolchain_hash((toolchain / "include").string().c_str(),
                                                                     overlay_loader_codegen_hash()) == 1);
    const fs::path compiler = resolve_overlay_compiler_path(toolchain);
    const bool gcc_possible =
        (usable || in.gcc_command_set) && (autocompile_toolchain_available() != 0 || !compiler.empty());

    const char* backend = in.backend_name.empty() ? nullptr : in.backend_name.c_str();
    const int kind = overlay_backend_resolve(backend, gcc_possible ? 1 : 0);
    const OverlayCompileContext context{toolchain, capture_file, in.game_toml_path, cache_root, compiler};
    std::string command;
    if (kind == OVERLAY_BACKEND_TCC) {
        if (in.tcc_command_set) {
            command = in.tcc_command;
        } else if (usable) {
            command = overlay_compile_command("tcc", context);
            std::printf("kestrix: tcc tier using bundled toolchain (%s)\n", toolchain.string().c_str());
        } else {
            std::printf("kestrix: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                        toolchain.string().c_str());
        }
    } else if (in.gcc_command_set) {
        command = in.gcc_command;
    } else if (usable) {
        command = overlay_compile_command("gcc", context);
        std::printf("kestrix: gcc tier using bundled toolchain (%s) with %s\n", toolchain.string().c_str(),
                    compiler.empty() ? "gcc from PATH" : compiler.string().c_str());
    }
    if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); !env.empty()) {
        command = env;
        std::printf("kestrix: overlay autocompile command overridden by environment\n");
    }

    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("kestrix: overlay autocompile disabled by environment\n");
    } else if (!command.empty()) {
        autocompile_set_cache_paths(cache_root.string().c_str(), capture_file.string().c_str());
        std::string cwd = in.project_root.string();
        if (const std::string env = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD"); !env.empty()) cwd = env;
        autocompile_configure(command.c_str(), cwd.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("kestrix: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(kind),
                    cache_root.string().c_str(), capture_file.string().c_str());
    }
    code_provider_init(backend, gcc_possible ? 1 : 0);
}

void overlay_toolchain_worker(OverlayWorkerJob* job) {
    if (!job) return;
    try {
        overlay_setup_worker(job->inputs);
        job->ok = true;
    } catch (const std::exception& e) {
        job->ok = false;
        job->error = e.what();
    }
}
