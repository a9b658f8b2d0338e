// BIOS module cache and build: recognises the user's image, finds its module
// beside the program or builds it once with the toolchain that ships there,
// reporting progress from the build script's output.
#include "exec/bios_module_build.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "exec/overlay_autocompile.h"

extern char** environ;

const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImages] = {
    {"SCPH1001", "SCPH-1001", 524288u, 0x37157331u},
    {"SCPH5500", "SCPH-5500", 524288u, 0xFF3EEB8Cu},
    {"SCPH5501", "SCPH-5501", 524288u, 0x8D8CB7E4u},
    {"SCPH5552", "SCPH-5552", 524288u, 0xD786F0B9u},
};

namespace {

constexpr uint32_t kImageSize = 524288u;
constexpr uint64_t kReadMax = 8u << 20;
constexpr size_t kCachePathMax = 1400;
constexpr size_t kCommandMax = 6144;
constexpr int kModuleAbiTag = 3;

struct PsxBiosToolchain {
    char folder[1024];
    char python[1100];
    char script[1100];
    char package[1100];
    char tcc[1100];
    char compiler[1100];
    int has_tcc;
    int use_gcc;
};

PsxBiosProgressFn s_progress;
void* s_progress_user;

const PsxKnownBiosImage* known_image(uint32_t crc32, uint64_t size) {
    if (size != kImageSize) return nullptr;
    for (const PsxKnownBiosImage& k : psx_known_bios_images)
        if (k.crc32 == crc32) return &k;
    return nullptr;
}

bool regular_file(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// CRC-32 and size of the whole file (1 byte to 8 MiB).
bool read_identity(const char* path, uint32_t* crc, uint64_t* size) {
    if (!path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    struct stat st {};
    bool ok = fstat(fileno(f), &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= kReadMax;
    std::vector<uint8_t> bytes;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) return false;
    *crc = crc32_compute(bytes.data(), bytes.size());
    *size = bytes.size();
    return true;
}

void set_error(char* out, size_t capacity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void set_error(char* out, size_t capacity, const char* fmt, ...) {
    if (!out || capacity == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(out, capacity, fmt, ap);
    va_end(ap);
}

void build_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void build_log(const char* fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::printf("psx_bios_module: %s\n", text);
    std::fflush(stdout);
}

void report(float fraction, const char* text) {
    if (!s_progress) return;
    char cut[200];
    std::snprintf(cut, sizeof cut, "%s", text);
    s_progress(s_progress_user, fraction, cut);
}

bool probe_toolchain(const char* root, PsxBiosToolchain* t) {
    std::memset(t, 0, sizeof *t);
    if (!root || !*root) return false;
    std::snprintf(t->folder, sizeof t->folder, "%s/overlay_toolchain", root);
    std::snprintf(t->python, sizeof t->python, "%s/python/bin/python3", t->folder);
    std::snprintf(t->script, sizeof t->script, "%s/bios_module_build.py", t->folder);
    std::snprintf(t->package, sizeof t->package, "%s/kestrix-bios", t->folder);
    std::snprintf(t->tcc, sizeof t->tcc, "%s/tcc/tcc", t->folder);
    if (!regular_file(t->python) || !regular_file(t->script) || !regular_file(t->package)) return false;
    t->has_tcc = regular_file(t->tcc) ? 1 : 0;
    char list[1100];
    std::snprintf(list, sizeof list, "%s/compiler.txt", t->folder);
    if (FILE* f = std::fopen(list, "r")) {
        if (std::fgets(t->compiler, sizeof t->compiler, f)) {
            size_t n = std::strlen(t->compiler);
            // The first line only; tabs stay.
            if (char* nl = std::strchr(t->compiler, '\n')) n = size_t(nl - t->compiler);
            while (n && (t->compiler[n - 1] == '\n' || t->compiler[n - 1] == '\r' || t->compiler[n - 1] == ' ')) --n;
            t->compiler[n] = '\0';
        }
        std::fclose(f);
        if (!regular_file(t->compiler)) t->compiler[0] = '\0';
    }
    if (t->compiler[0] || autocompile_toolchain_available()) {
        t->use_gcc = 1;
        return true;
    }
    t->use_gcc = 0;
    return t->has_tcc != 0;
}

void make_parent_folders(const char* path) {
    const size_t n = std::strlen(path);
    if (n >= 1200) return;
    char prefix[1200];
    for (size_t i = 1; i < n; ++i) {
        if (path[i] != '/' && path[i] != '\\') continue;
        std::memcpy(prefix, path, i);
        prefix[i] = '\0';
        mkdir(prefix, 0755);
    }
}

struct Progress {
    const char* prefix;
    float fraction;
    const char* text;  // null: the line itself
};
constexpr Progress kPhases[] = {
    {"dump:", 0.05f, nullptr},
    {"emit:", 0.15f, "Didezoiling your BIOS image…"},
    {"compile:", 0.30f, "Compiling the BIOS backend (this is the long step)…"},
    {"self-check:", 0.90f, "Checking the built backend…"},
    {"PSX_BIOS_MODULE_PUBLISHED", 1.0f, "BIOS backend ready."},
};

void classify_line(char* raw) {
    std::fputs(raw, stdout);
    const char* line = raw;
    while (*line == ' ') ++line;
    if (!*line || *line == '\n' || *line == '\r' || std::strstr(line, "opcode 0x2F")) return;
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    for (const Progress& p : kPhases)
        if (text.compare(0, std::strlen(p.prefix), p.prefix) == 0) return report(p.fraction, p.text ? p.text : text.c_str());
    report(-1.0f, text.c_str());
}

// Runs argv with its standard output piped here; the exit status, or -1
// when it could not start or a signal ended it.
int run_command(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    if (FILE* in = fdopen(fds[0], "r")) {
        char line[1024];
        while (std::fgets(line, sizeof line, in)) classify_line(line);
        std::fclose(in);
    } else {
        close(fds[0]);
    }
    std::fflush(stdout);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFSIGNALED(status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The command text that is printed and bounded, and the argument list run.
struct BuildCommand {
    std::string text;
    std::vector<std::string> args;
    bool fits = true;
    void add(const std::string& piece, bool quoted, bool argument) {
        const std::string shown = quoted ? "\"" + piece + "\"" : piece;
        if (text.size() + shown.size() >= kCommandMax) fits = false;
        if (!fits) return;
        text += shown;
        if (argument) args.push_back(piece);
    }
    void option(const char* name, const std::string& value, bool quoted) {
        add(std::string(" ") + name + " ", false, false);
        args.push_back(name);
        add(value, quoted, true);
    }
};

bool build_module(const PsxBiosToolchain& t, const char* bios_path, const char* stem, const char* out_path,
                  char* error_text, size_t error_capacity) {
    const char* compiler = t.use_gcc ? "gcc" : "tcc";
    BuildCommand c;
    c.add(t.python, true, true);
    c.add(" ", false, false);
    c.add(t.script, true, true);
    c.option("--dump", bios_path, true);
    c.option("--toolchain", t.folder, true);
    c.option("--stem", stem, false);
    c.option("--out", out_path, true);
    c.option("--flavor", "0", false);
    c.option("--arch-abi", overlay_loader_arch_abi(), false);
    c.option("--compiler", compiler, false);
    if (!t.use_gcc) c.option("--tcc", t.tcc, true);
    else if (t.compiler[0]) c.option("--gcc", t.compiler, true);
    if (!c.fits) {
        set_error(error_text, error_capacity, "build command too long");
        return false;
    }
    build_log("building %s backend from %s with %s (one-time; this can take a while)", stem, bios_path, compiler);
    report(0.02f, "Starting the BIOS build…");
    std::printf("psx_bios_module: %s\n", c.text.c_str());
    std::fflush(stdout);
    const int code = run_command(c.args);
    if (code != 0) {
        set_error(error_text, error_capacity, "bios_module_build.py exited %d (see log above)", code);
        return false;
    }
    if (!regular_file(out_path)) {
        set_error(error_text, error_capacity, "builder reported success but wrote no module");
        return false;
    }
    return true;
}

const PsxBiosBackend* registered_backend(uint32_t crc32) {
    const uint32_t n = psx_bios_registry_seeded_count();
    for (uint32_t i = 0; i < n && i < PSX_BIOS_REGISTRY_CAPACITY; ++i) {
        const PsxBiosBackend* b = psx_bios_registry[i];
        if (b && b->image && b->image->crc32 == crc32 && b->image->size == kImageSize) return b;
    }
    return nullptr;
}

}  // namespace

const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size) {
    const PsxKnownBiosImage* k = known_image(crc32, size);
    return k ? k->identifier : nullptr;
}

int psx_bios_module_cache_path(const char* root, const char* stem, uint32_t crc32, char* buffer, size_t capacity) {
    if (!root || !stem || !buffer || capacity == 0) return 0;
    const int n = std::snprintf(buffer, capacity, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X.so", root,
                                overlay_loader_arch_abi(), kModuleAbiTag, PSX_CODEGEN_HASH, 0, stem, crc32);
    return n > 0 && size_t(n) < capacity ? 1 : 0;
}

int psx_bios_module_is_cached(const char* bios_path, const char* root) {
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!read_identity(bios_path, &crc, &size)) return 0;
    const PsxKnownBiosImage* k = known_image(crc, size);
    char path[kCachePathMax];
    return k && psx_bios_module_cache_path(root, k->stem, crc, path, sizeof path) && regular_file(path) ? 1 : 0;
}

int psx_bios_module_supported(const char* root) {
    if (!psx_bios_bundled()) return 0;
    PsxBiosToolchain t;
    return probe_toolchain(root, &t) ? 1 : 0;
}

void psx_bios_module_set_progress(PsxBiosProgressFn callback, void* user) {
    s_progress = callback;
    s_progress_user = user;
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, int allow_build,
                                              char* error_text, size_t error_capacity) {
    if (!psx_bios_bundled()) {
        set_error(error_text, error_capacity, "no bundled backend (setup host)");
        return nullptr;
    }
    uint32_t crc = 0;
    uint64_t size = 0;
    if (!read_identity(bios_path, &crc, &size)) {
        set_error(error_text, error_capacity, "cannot read the BIOS file");
        return nullptr;
    }
    const PsxKnownBiosImage* k = known_image(crc, size);
    if (!k) {
        set_error(error_text, error_capacity, "no shipped profile matches this image (size/CRC)");
        return nullptr;
    }
    if (const PsxBiosBackend* b = registered_backend(crc)) return b;
    char path[kCachePathMax];
    if (!root || !psx_bios_module_cache_path(root, k->stem, crc, path, sizeof path)) {
        set_error(error_text, error_capacity, "cache path too long");
        return nullptr;
    }
    char reason[512] = "";
    if (regular_file(path)) {
        if (const PsxBiosBackend* b = psx_bios_module_load(path, reason, sizeof reason)) return b;
        build_log("cached module %s rejected: %s (rebuilding)", path, reason);
        unlink(path);
    }
    if (!allow_build) {
        set_error(error_text, error_capacity, "not built yet");
        return nullptr;
    }
    PsxBiosToolchain t;
    if (!probe_toolchain(root, &t)) {
        set_error(error_text, error_capacity, "no overlay toolchain beside the executable (or no compiler)");
        return nullptr;
    }
    make_parent_folders(path);
    if (!build_module(t, bios_path, k->stem, path, error_text, error_capacity)) return nullptr;
    const PsxBiosBackend* b = psx_bios_module_load(path, reason, sizeof reason);
    if (!b) set_error(error_text, error_capacity, "freshly built module rejected: %s", reason);
    return b;
}
