// Generating the game's sources and rebuilding the product through the
// toolkit's tool, the line protocol read back from it, the disc the tool
// refused and the generate stamp that stops the wizard regenerating in a
// circle. The tool and every helper are started with argument lists.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net/start_refusal.h"
#include "app/setup/diagnostic_build.h"
#include "app/setup/setup_host.h"
#include "app/setup/setup_internal.h"
#include "app/launcher_adapters.h"
#include "base/text_copy.h"

extern char** environ;

int32_t (*g_setup_wrapped_disc_verify)(const char* path, DidezoLauncherCDiscVerify* out) = nullptr;

namespace {

using namespace setup_detail;

constexpr size_t kLineMax = 16383;
constexpr size_t kTextMax = 479;
constexpr size_t kPhaseTextMax = 239;
constexpr size_t kEventMax = 63;
constexpr long kLoopBreakerMaxAge = 21600;
constexpr const char* kStampName = ".kestrix_last_generate";
constexpr const char* kNativeToolsMissing =
    "Native build tools are missing. Install CMake, Ninja, Python 3, and C/C++ compilers with your package manager, "
    "then check tools again.";
constexpr const char* kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set NORVANE_PYTHON.";

char g_loop_note[1024];

void report(HostProgressFn progress, void* user, const char* message, float fraction) {
    if (progress) progress(user, message, fraction);
}

void set_err(char* err, size_t size, const char* text) {
    if (err && size) copy_utf8_cut(err, size, text);
}

template <typename... Args>
void set_errf(char* err, size_t size, const char* format, Args... args) {
    char buf[2048];
    std::snprintf(buf, sizeof buf, format, args...);
    set_err(err, size, buf);
}

const KestrixCodegenConfig& cfg() {
    return g_setup_host.config ? *g_setup_host.config : kCodegenConfig;
}

const char* dispatch_rel() {
    const char* d = cfg().dispatch_source;
    return d && *d ? d : "generated/SCUS00000_dispatch.c";
}

const char* file_part(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// The first expected stem of 1 to 511 characters that is not OpenBIOS.
std::string bios_stem() {
    const char* stems = kSetupBiosStems;
    for (;;) {
        const char* bar = std::strchr(stems, '|');
        const std::string stem = bar ? std::string(stems, bar) : std::string(stems);
        if (!stem.empty() && stem.size() <= 511 && stem != "OpenBIOS") return stem;
        if (!bar) return {};
        stems = bar + 1;
    }
}

bool stamp_path(char* out, size_t size) {
    return g_setup_host.root[0] && join_path(out, size, g_setup_host.root, kStampName);
}

void write_stamp() {
    char path[1400];
    if (!stamp_path(path, sizeof path)) return;
    char now[32];
    std::snprintf(now, sizeof now, "%lld", static_cast<long long>(std::time(nullptr)));
    write_line_file(path, now);
}

bool looks_like_error(const char* text) {
    for (const char* word : {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (std::strstr(text, word)) return true;
    return false;
}

// The number after "pct": and blanks; -1 when there is none.
float json_pct(const char* line) {
    const char* p = std::strstr(line, "\"pct\":");
    if (!p) return -1.0f;
    p += 6;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? -1.0f : float(v);
}

bool same_disc(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char ca = *a == '\\' ? '/' : *a, cb = *b == '\\' ? '/' : *b;
        if (ca != cb) return false;
    }
    return *a == *b;
}

// Forgets the toolchain bin folder and finds Python, checking the build tools
// when the first look fails; 0 with the message in `err`.
bool need_python(char* err, size_t err_size, HostProgressFn progress, void* user) {
    SetupHostState& s = g_setup_host;
    s.toolchain_bin[0] = '\0';
    if (find_python(s.python, sizeof s.python)) return true;
    if (!s.root[0]) {
        set_err(err, err_size, "Project root is not available.");
        return false;
    }
    report(progress, user, "Checking native build tools\xE2\x80\xA6", 0.02f);
    if (!host_system_toolchain_ready()) {
        set_err(err, err_size, kNativeToolsMissing);
        return false;
    }
    if (find_python(s.python, sizeof s.python)) return true;
    set_err(err, err_size, kNoPython);
    return false;
}

int read_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    return 1;
}

}  // namespace

void copy_utf8_cut(char* out, size_t size, const char* text) {
    if (!out || !size) return;
    size_t n = std::strlen(text ? text : "");
    if (n >= size) {
        n = size - 1;
        // Back off to the start of the sequence the cut fell in.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

int json_get_string(const char* line, const char* key, char* out, size_t out_size) {
    if (!line || !key || !out || !out_size) return 0;
    out[0] = '\0';
    const std::string needle = "\"" + std::string(key) + "\":\"";
    const char* p = std::strstr(line, needle.c_str());
    if (!p) return 0;
    p += needle.size();
    size_t n = 0;
    auto put = [&](const char* bytes, size_t count) {
        if (n + count >= out_size) return false;
        std::memcpy(out + n, bytes, count);
        n += count;
        return true;
    };
    auto hex4 = [](const char* h, unsigned* v) {
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = h[i];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            *v = *v * 16 + unsigned(d);
        }
        return true;
    };
    bool full = false;
    while (*p && *p != '"' && !full) {
        char c = *p++;
        if (c != '\\') {
            if (static_cast<unsigned char>(c) < 32) c = ' ';
            full = !put(&c, 1);
            continue;
        }
        if (!*p) break;
        const char e = *p++;
        if (e == 'u') {
            unsigned cp = 0;
            if (!hex4(p, &cp)) {
                full = !put("u", 1);
                continue;
            }
            p += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                unsigned low = 0;
                if (p[0] == '\\' && p[1] == 'u' && hex4(p + 2, &low) && low >= 0xDC00 && low <= 0xDFFF) {
                    p += 6;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    full = !put("?", 1);
                    continue;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                full = !put("?", 1);
                continue;
            }
            char u[4];
            size_t len;
            if (cp < 32) {
                u[0] = ' ';
                len = 1;
            } else if (cp < 0x80) {
                u[0] = char(cp);
                len = 1;
            } else if (cp < 0x800) {
                u[0] = char(0xC0 | (cp >> 6));
                u[1] = char(0x80 | (cp & 0x3F));
                len = 2;
            } else if (cp < 0x10000) {
                u[0] = char(0xE0 | (cp >> 12));
                u[1] = char(0x80 | ((cp >> 6) & 0x3F));
                u[2] = char(0x80 | (cp & 0x3F));
                len = 3;
            } else {
                u[0] = char(0xF0 | (cp >> 18));
                u[1] = char(0x80 | ((cp >> 12) & 0x3F));
                u[2] = char(0x80 | ((cp >> 6) & 0x3F));
                u[3] = char(0x80 | (cp & 0x3F));
                len = 4;
            }
            full = !put(u, len);
        } else {
            char c2 = (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't' || static_cast<unsigned char>(e) < 32)
                          ? ' '
                          : e;
            full = !put(&c2, 1);
        }
    }
    // A raw multi-byte character cut by a full buffer is dropped whole.
    if (full) {
        size_t start = n;
        while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(out[start - 1]);
            const size_t want = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (want > 1 && n - (start - 1) < want) n = start - 1;
        }
    }
    out[n] = '\0';
    return n > 0 ? 1 : 0;
}

int host_spawn_wait(const char* const* argv) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return -1;
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0)
        if (errno != EINTR) return -1;
    return read_status(raw);
}

int run_cli_posix(const char* const* argv, HostProgressFn progress, void* user, char* err, size_t err_size,
                  const char* label) {
    SetupHostState& s = g_setup_host;
    s.last_exit_status = -1;
    s.last_refused_disc = false;
    if (err && err_size) err[0] = '\0';
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        set_errf(err, err_size, "pipe() failed: %s", std::strerror(errno));
        return 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        set_errf(err, err_size, "Failed to spawn %s: %s", label, std::strerror(rc));
        return 0;
    }
    FILE* in = ::fdopen(fds[0], "r");
    std::string last_line, last_error;
    if (in) {
        std::vector<char> line(kLineMax + 1);
        while (std::fgets(line.data(), int(line.size()), in)) {
            char* text = line.data();
            size_t n = std::strlen(text);
            while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) text[--n] = '\0';
            char kept[kTextMax + 1];
            bool is_error = false;
            if (text[0] == '{') {
                char event[kEventMax + 1] = {};
                json_get_string(text, "event", event, sizeof event);
                is_error = std::strstr(text, "\"event\":\"error\"") != nullptr;
                if (std::strcmp(event, "result") == 0) {
                    char bin[1400];
                    if (json_get_string(text, "toolchain_bin", bin, sizeof bin) && is_dir(bin)) {
                        base_copy_text_whole(s.toolchain_hint, sizeof s.toolchain_hint, bin);
                        char parent[1400];
                        if (path_folder(parent, sizeof parent, bin)) ::setenv("KESTRIX_TOOLCHAIN_DIR", parent, 1);
                    }
                } else if (std::strcmp(event, "phase") == 0 && progress) {
                    char message[kPhaseTextMax + 1] = {};
                    if (!json_get_string(text, "message", message, sizeof message))
                        json_get_string(text, "phase", message, sizeof message);
                    progress(user, message[0] ? message : nullptr, json_pct(text));
                } else if (std::strcmp(event, "log") == 0 || std::strcmp(event, "error") == 0) {
                    char message[kTextMax + 1];
                    if (json_get_string(text, "message", message, sizeof message)) report(progress, user, message, -1.0f);
                }
                if (is_error && std::strstr(text, "\"refused_given_disc\":true")) s.last_refused_disc = true;
                if (!json_get_string(text, "message", kept, sizeof kept)) continue;
            } else {
                copy_utf8_cut(kept, sizeof kept, text);
            }
            last_line = kept;
            if (is_error || looks_like_error(kept)) last_error = kept;
        }
        std::fclose(in);
    } else {
        ::close(fds[0]);
        set_err(err, err_size, "fdopen failed.");
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0) {
        if (errno != EINTR) {
            set_errf(err, err_size, "waitpid failed: %s", std::strerror(errno));
            return 0;
        }
    }
    s.last_exit_status = read_status(raw);
    if (!in) return 0;
    if (s.last_exit_status == 0) return 1;
    const std::string& shown = last_error.empty() ? last_line : last_error;
    if (s.last_exit_status == 3) {
        if (shown.empty()) set_err(err, err_size, "Disc verification failed (wrong dump).");
        else set_errf(err, err_size, "Disc verification failed: %s", shown.c_str());
    } else if (shown.empty()) {
        set_errf(err, err_size, "%s failed (exit %ld).", label, long(s.last_exit_status));
    } else {
        set_errf(err, err_size, "%s failed (exit %ld): %s", label, long(s.last_exit_status), shown.c_str());
    }
    return 0;
}

void psx_setup_refusal_after_prepare(const char* disc, int status, int refused) {
    SetupHostState& s = g_setup_host;
    if (status == 0) s.refused_disc[0] = '\0';
    else if (status == 3 && refused && disc && *disc) copy_utf8_cut(s.refused_disc, sizeof s.refused_disc, disc);
}

int32_t host_disc_verify(const char* path, DidezoLauncherCDiscVerify* out) {
    SetupHostState& s = g_setup_host;
    const int32_t ok = g_setup_wrapped_disc_verify ? g_setup_wrapped_disc_verify(path, out) : 0;
    if (!ok || !path || !*path || !out) return ok;
    if (s.refused_disc[0] && same_disc(path, s.refused_disc)) {
        out->verdict = 3;
        char note[512];
        out->serial[sizeof out->serial - 1] = '\0';
        out->expected[sizeof out->expected - 1] = '\0';
        std::snprintf(note, sizeof note, "verdict=refused serial=%s expected=%s tracks=%d; setup refused the selected disc",
                      out->serial, out->expected, out->tracks);
        psx_start_note_launcher("disc", note);
    } else {
        s.refused_disc[0] = '\0';
    }
    return ok;
}

void host_update_disc_set(HostProgressFn progress, void* user) {
    SetupHostState& s = g_setup_host;
    if (s.wizard_disc_count < 2 || !s.python[0] || !s.cli[0] || !s.title_config[0]) return;
    char folder[1100], script[1400];
    if (!path_folder(folder, sizeof folder, s.cli) ||
        !join_path(script, sizeof script, folder, "tools/new_project_layout/update_disc_set.py") || !is_regular(script))
        return;
    std::vector<const char*> argv = {s.python, script, "--game-toml", s.title_config};
    for (int i = 0; i < s.wizard_disc_count; ++i) {
        if (!s.wizard_discs[i][0]) return;
        argv.push_back(s.wizard_discs[i]);
    }
    argv.push_back(nullptr);
    report(progress, user, "Recording the disc set\xE2\x80\xA6", 0.03f);
    if (host_spawn_wait(argv.data()) != 0)
        report(progress, user, "Could not record every disc \xE2\x80\x94 continuing with the boot disc.", 0.03f);
}

int host_prepare_generate(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                          HostProgressFn progress, void* user) {
    SetupHostState& s = g_setup_host;
    if (err && err_size) err[0] = '\0';
    if (!s.codegen_available) {
        set_err(err, err_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !*disc) {
        set_err(err, err_size, "No disc selected.");
        return 0;
    }
    char probe[1400];
    const int fd = s.root[0] && join_path(probe, sizeof probe, s.root, ".kestrix_write_probe")
                       ? ::open(probe, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                       : -1;
    if (fd < 0) {
        set_errf(err, err_size,
                 "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                 "folder) or fix its permissions, then retry.",
                 s.root);
        return 0;
    }
    ::close(fd);
    ::unlink(probe);

    if (!need_python(err, err_size, progress, user)) return 0;
    report(progress, user, "Starting kestrix generate\xE2\x80\xA6", 0.02f);
    host_update_disc_set(progress, user);

    char bios[1100] = {};
    if (!s.staged_bios[0] && !s.bios_choice_made) resolve_bios_arg(bios, sizeof bios);
    if (s.staged_bios[0]) {
        if (!absolutize_existing_file(bios, sizeof bios, s.staged_bios)) {
            set_errf(err, err_size, "Staged BIOS not found: %s", s.staged_bios);
            return 0;
        }
        std::memcpy(s.staged_bios, bios, sizeof s.staged_bios);
    } else {
        bios[0] = '\0';
    }
    host_persist_setup(nullptr, disc, bios);
    std::fprintf(stderr, "kestrix-codegen: generate disc=%s bios=%s\n", disc, bios[0] ? bios : "(OpenBIOS)");

    const std::string stem = bios_stem();
    const char* marker = file_part(dispatch_rel());
    std::vector<const char*> argv = {s.python, s.cli, "generate", "--project-root", s.root, "--config", s.title_config,
                                     "--disc", disc};
    if (bios[0]) {
        argv.insert(argv.end(), {"--bios", bios});
        if (!stem.empty()) argv.insert(argv.end(), {"--bios-stem", stem.c_str()});
    }
    argv.insert(argv.end(), {"--gen-marker", marker, "--json-progress", nullptr});
    if (!run_cli_posix(argv.data(), progress, user, err, err_size, "kestrix generate")) {
        psx_setup_refusal_after_prepare(disc, s.last_exit_status, s.last_refused_disc ? 1 : 0);
        return 0;
    }
    s.refused_disc[0] = '\0';
    write_stamp();
    if (out && out_size) copy_utf8_cut(out, out_size, disc);
    report(progress, user, "Generate complete", 1.0f);
    return 1;
}

int host_rebuild_game_ex(const char* disc, int pgo, int diagnostic_only, char* out, size_t out_size, char* err,
                         size_t err_size, HostProgressFn progress, void* user) {
    SetupHostState& s = g_setup_host;
    if (err && err_size) err[0] = '\0';
    if (!s.codegen_available || !s.build_dir[0]) {
        set_err(err, err_size, "CMake build environment is not available.");
        return 0;
    }
    if (pgo) {
        if (kestrix_codegen_host_sources_missing(&cfg())) {
            set_err(err, err_size,
                    "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!is_regular(disc)) {
            set_err(err, err_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!s.root[0]) {
        set_err(err, err_size, "Project root is not available.");
        return 0;
    }
    report(progress, user, "Checking native build tools\xE2\x80\xA6", 0.02f);
    if (!host_system_toolchain_ready()) {
        set_err(err, err_size, kNativeToolsMissing);
        return 0;
    }
    s.toolchain_bin[0] = '\0';
    if (!find_python(s.python, sizeof s.python)) {
        set_err(err, err_size, kNoPython);
        return 0;
    }
    report(progress, user, pgo ? "Starting FMV PGO optimize\xE2\x80\xA6" : "Starting rebuild (cmake)\xE2\x80\xA6", 0.05f);

    char diag_dir[1100];
    if (diagnostic_only && !join_path(diag_dir, sizeof diag_dir, s.root, "build-diagnostic")) {
        set_err(err, err_size, "Failed to form the diagnostic build path.");
        return 0;
    }
    std::vector<const char*> argv = {s.python,      s.cli,  "rebuild",  "--project-root", s.root,
                                     "--config",    s.title_config, "--build-dir", s.build_dir, "--target",
                                     s.target,      "--exe-basename", s.exe_name};
    if (!diagnostic_only && disc && *disc) argv.insert(argv.end(), {"--disc", disc});
    if (diagnostic_only)
        argv.insert(argv.end(), {"--diagnostic-only", "--diagnostic-dir", diag_dir});
    else if (pgo)
        argv.insert(argv.end(), {"--force-pgo", "--pgo-video"});
    else
        argv.insert(argv.end(), {"--no-pgo", "--prune-after", "build-intermediates"});
    argv.insert(argv.end(), {"--json-progress", nullptr});
    if (!run_cli_posix(argv.data(), progress, user, err, err_size, pgo ? "kestrix PGO optimize" : "kestrix rebuild"))
        return 0;

    // A diagnostic-only build leaves its product in the diagnostic folder,
    // not beside the normal product.
    char product[1400];
    if (diagnostic_only) {
        if (!diagnostic_product_path(product, sizeof product)) product[0] = '\0';
    } else {
        base_copy_text_whole(product, sizeof product, s.product);
    }
    if (!is_regular(product)) {
        set_errf(err, err_size, "Build succeeded but binary missing: %s", product);
        return 0;
    }
    if (out && out_size) copy_utf8_cut(out, out_size, product);
    report(progress, user, pgo ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

int host_rebuild_game(const char* disc, char* out, size_t out_size, char* err, size_t err_size, HostProgressFn progress,
                      void* user) {
    return host_rebuild_game_ex(disc, 0, 0, out, out_size, err, err_size, progress, user);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* err, size_t err_size, HostProgressFn progress,
                      void* user) {
    return host_rebuild_game_ex(disc, 1, 0, out, out_size, err, err_size, progress, user);
}

int host_build_diagnostic_on_demand(char* out, char* err) {
    SetupHostState& s = g_setup_host;
    constexpr size_t kOut = 1300, kErr = 512;
    if (out) out[0] = '\0';
    if (err) err[0] = '\0';
    if (!setup_root_known() || !resolve_cli_path(s.root, s.cli, sizeof s.cli)) {
        set_errf(err, kErr, "kestrix_cli.py not found under %s", s.root);
        return 0;
    }
    const char* rel = cfg().title_config && *cfg().title_config ? cfg().title_config : "game.toml";
    if (!join_path(s.title_config, sizeof s.title_config, s.root, rel) || !is_regular(s.title_config)) {
        set_errf(err, kErr, "game.toml not found under %s", s.root);
        return 0;
    }
    s.codegen_available = true;
    if (!s.target[0]) std::snprintf(s.target, sizeof s.target, "%s", cfg().cmake_target ? cfg().cmake_target : "");
    if (!s.exe_name[0]) std::snprintf(s.exe_name, sizeof s.exe_name, "%s", cfg().exe_name ? cfg().exe_name : "");
    if (!s.build_dir[0]) resolve_build_paths();
    char built[kOut];
    if (!host_rebuild_game_ex(nullptr, 0, 1, built, sizeof built, err, kErr, nullptr, nullptr)) {
        char product[1400];
        if (err && !err[0] && diagnostic_product_path(product, sizeof product) && !is_regular(product))
            set_errf(err, kErr, "build finished but %s/ has no product", "build-diagnostic");
        return 0;
    }
    if (out) copy_utf8_cut(out, kOut, built);
    return 1;
}

void host_clear_generate_stamp() {
    char path[1400];
    if (stamp_path(path, sizeof path)) ::unlink(path);
}

const char* host_loop_breaker_note() {
    g_loop_note[0] = '\0';
    char path[1400], line[64];
    if (!stamp_path(path, sizeof path) || !read_first_line(path, line, sizeof line)) return nullptr;
    char* end = nullptr;
    const double stamp = std::strtod(line, &end);
    const double now = double(std::time(nullptr));
    if (end == line || *end || !(stamp > 0) || stamp > now || now - stamp > double(kLoopBreakerMaxAge)) return nullptr;

    char dispatch[1400];
    const bool a = !join_path(dispatch, sizeof dispatch, g_setup_host.root, dispatch_rel()) || !is_regular(dispatch);
    const bool b = bios_backends_missing() != 0;
    if (!a && !b) return nullptr;

    std::string list;
    char gen[1400];
    if (join_path(gen, sizeof gen, g_setup_host.root, "generated")) {
        if (DIR* d = ::opendir(gen)) {
            while (dirent* e = ::readdir(d)) {
                const size_t n = std::strlen(e->d_name);
                if (n < 12 || std::strcmp(e->d_name + n - 11, "_dispatch.c") != 0) continue;
                std::string next = list.empty() ? e->d_name : list + ", " + e->d_name;
                if (next.size() >= 512) break;
                list = next;
            }
            ::closedir(d);
        }
    }
    if (list.empty()) list = "no *_dispatch.c at all";
    std::snprintf(g_loop_note, sizeof g_loop_note,
                  "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                  "%s. Running Generate again will very likely loop \xE2\x80\x94 %s.",
                  a ? dispatch_rel() : "", a && b ? " and " : "", b ? "the BIOS backends under kestrix/generated/" : "",
                  list.c_str(),
                  a ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                    : "Generate produced the game code but no BIOS backend, which normally means it had no retail BIOS "
                      "to work from. Select the PlayStation BIOS dump this port requires (named in the README; it must "
                      "be exactly 512 KB) in the launcher, then run Generate again");
    std::fprintf(stderr, "kestrix-codegen: %s\n", g_loop_note);
    return g_loop_note;
}
