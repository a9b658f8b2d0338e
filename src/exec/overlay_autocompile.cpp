// Overlay auto-compile: one background compile at a time, its output read on
// a watch thread, its result collected by the emulation thread's poll.
#include "exec/overlay_autocompile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/host_clock.h"
#include "core/host_span.h"
#include "core/overlay_report.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_backend.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_shutdown.h"
#include "base/env_switches.h"
#include "base/text_copy.h"

extern char** environ;

namespace {

constexpr size_t kOutCap = 8192;
constexpr size_t kLineCap = 1024;
constexpr size_t kTextMax = 239;
constexpr int kClassCap = 8;
constexpr int kStateIdle = 0, kStateRunning = 1, kStateDone = 2;

struct AutocompileFailureClass {
    char name[32];
    uint32_t count;
    char first_line[kTextMax + 1];
    char first_error[kTextMax + 1];
};

char s_cmd[kAutocompileCmdMax + 1];
char s_cwd[512];
char s_cache_root[512];
char s_captures[512];
bool s_configured;
std::atomic<int> s_state{kStateIdle};
std::atomic<int> s_last_exit{-1};
pid_t s_child;
// Never destroyed: a run may still be watched when the process exits without
// the shutdown call, and a joinable thread's destructor would end it.
std::thread& s_watch = *new std::thread;
bool s_watch_started;

// Guarded by s_mu: child pid, line assembly, per-run result, pending error,
// failure classes and the output tail.
pthread_mutex_t s_mu = PTHREAD_MUTEX_INITIALIZER;
char s_out[kOutCap];
size_t s_out_len;
char s_line[kLineCap];
size_t s_line_len;
bool s_line_overflow;
uint32_t s_ok, s_failed, s_skipped;
bool s_result_seen;
uint32_t s_overflow_lines;
bool s_pending_error;
char s_pending_text[kTextMax + 1];
AutocompileFailureClass s_fail_class[kClassCap];
int s_class_count;
uint32_t s_fail_lines;
uint32_t s_fail_lines_unnamed;
bool s_unnamed_printed;

// Emulation thread only.
uint32_t s_runs, s_runs_failed, s_runs_with_result, s_rescans, s_runs_stopped_at_quit;
uint32_t s_consecutive_fails;
uint64_t s_total_ok, s_total_failed, s_total_skipped;
uint64_t s_retry_ms;
bool s_warned;
char s_degraded[600];
bool s_degraded_set;
int s_toolchain_cached = -1;

struct Lock {
    Lock() { pthread_mutex_lock(&s_mu); }
    ~Lock() { pthread_mutex_unlock(&s_mu); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }

void set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void set_degraded(const char* fmt, ...) {
    if (s_degraded_set) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(s_degraded, sizeof s_degraded, fmt, ap);
    va_end(ap);
    s_degraded_set = true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" and then only blanks and
// name=digits tokens.
bool parse_result_line(const char* line, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
    static const char kPrefix[] = "PSX_SHARD_RESULT ok=";
    if (std::strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
    unsigned a = 0, b = 0, c = 0;
    int n = -1;
    if (std::sscanf(line, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &n) != 3 || n < 0)
        return false;
    const char* p = line + n;
    while (*p) {
        if (*p == ' ' || *p == '\t' || *p == '\r') {
            ++p;
            continue;
        }
        const char* name = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
        if (p == name || *p != '=') return false;
        const char* digits = ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (p == digits) return false;
        if (*p && *p != ' ' && *p != '\t' && *p != '\r') return false;
    }
    *ok = a;
    *failed = b;
    *skipped = c;
    return true;
}

// One finished line (held in s_line); under s_mu.
void process_line() {
    if (s_line_overflow) {
        ++s_overflow_lines;
        s_line_len = 0;
        s_line_overflow = false;
        return;
    }
    s_line[s_line_len] = '\0';
    const char* p = s_line;
    while (is_blank(*p)) ++p;
    static const char kFail[] = "SHARD FAIL [";
    const char* close = nullptr;
    if (std::strncmp(p, kFail, sizeof kFail - 1) == 0) close = std::strchr(p + sizeof kFail - 1, ']');
    if (close && close > p + sizeof kFail - 1) {
        ++s_fail_lines;
        char name[32];
        const size_t len = std::min<size_t>(size_t(close - (p + sizeof kFail - 1)), sizeof name - 1);
        std::memcpy(name, p + sizeof kFail - 1, len);
        name[len] = '\0';
        AutocompileFailureClass* found = nullptr;
        for (int i = 0; i < s_class_count; ++i)
            if (std::strcmp(s_fail_class[i].name, name) == 0) found = &s_fail_class[i];
        if (found) {
            ++found->count;
        } else if (s_class_count < kClassCap) {
            AutocompileFailureClass& c = s_fail_class[s_class_count++];
            base_copy_text(c.name, sizeof c.name, name);
            c.count = 1;
            base_copy_text(c.first_line, sizeof c.first_line, s_line);
            base_copy_text(c.first_error, sizeof c.first_error, s_pending_text);
            std::fprintf(stderr, "kestrix: overlay compile: a unit failed and runs interpreted: %s%s%s\n",
                         c.first_line, c.first_error[0] ? " | " : "", c.first_error);
        } else {
            ++s_fail_lines_unnamed;
            if (!s_unnamed_printed) {
                s_unnamed_printed = true;
                std::fprintf(stderr,
                             "kestrix: overlay compile: more than %d failure classes; later classes are counted, "
                             "not named\n",
                             kClassCap);
            }
        }
        s_pending_error = false;
        s_pending_text[0] = '\0';
    } else if (std::strncmp(p, "COMPILE ERROR", 13) == 0 || std::strncmp(p, "TCC COMPILE ERROR", 17) == 0) {
        s_pending_error = true;
        s_pending_text[0] = '\0';
        if (const char* colon = std::strchr(p, ':')) {
            const char* rest = colon + 1;
            while (is_blank(*rest)) ++rest;
            if (*rest) base_copy_text(s_pending_text, sizeof s_pending_text, rest);
        }
    } else if (*p && s_pending_error) {
        if (!s_pending_text[0] || (!std::strstr(s_pending_text, "error") && std::strstr(p, "error")))
            base_copy_text(s_pending_text, sizeof s_pending_text, p);
    }
    uint32_t ok, failed, skipped;
    if (parse_result_line(p, &ok, &failed, &skipped)) {
        s_ok = ok;
        s_failed = failed;
        s_skipped = skipped;
        s_result_seen = true;
    }
    s_line_len = 0;
}

// Under s_mu.
void take_chunk(const char* data, size_t n) {
    static_assert(kLineCap < kOutCap, "a chunk fits the output tail");
    n = std::min(n, kLineCap);
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\r') continue;
        if (c == '\n') {
            process_line();
        } else if (s_line_len < kLineCap - 1) {
            s_line[s_line_len++] = c;
        } else {
            s_line_overflow = true;
        }
    }
    // Chunks are at most kLineCap bytes, so the tail keeps part of the old.
    const size_t keep = std::min(s_out_len, kOutCap - n);
    std::memmove(s_out, s_out + s_out_len - keep, keep);
    std::memcpy(s_out + keep, data, n);
    s_out_len = keep + n;
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + (WTERMSIG(status) & 0x7F);
    return -1;
}

void watch_thread(int fd, pid_t pid) {
    pthread_setname_np(pthread_self(), "overlay-compile");
    char buf[1024];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        Lock lock;
        take_chunk(buf, size_t(got));
    }
    close(fd);
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    const int code = r == pid ? exit_code_of(status) : -1;
    {
        Lock lock;
        if (s_line_len > 0 || s_line_overflow) {
            ++s_overflow_lines;
            s_line_len = 0;
            s_line_overflow = false;
        }
        if (s_child == pid) s_child = 0;
    }
    s_last_exit.store(code, std::memory_order_release);
    s_state.store(kStateDone, std::memory_order_release);
}

void note_failure() {
    ++s_runs_failed;
    if (s_consecutive_fails <= 30) ++s_consecutive_fails;
    const uint32_t shift = std::min<uint32_t>(s_consecutive_fails - 1, 18);
    const uint64_t delay = std::min<uint64_t>(uint64_t(1000) << shift, 300000);
    s_retry_ms = now_ms() + delay;
    if (s_warned || s_consecutive_fails < 3) return;
    s_warned = true;
    const int last = s_last_exit.load(std::memory_order_acquire);
    set_degraded(
        "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, "
        "so overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every "
        "path in it must resolve from the process working directory.",
        s_consecutive_fails, last);
    std::string tail;
    if (s_configured) {
        Lock lock;
        const size_t n = std::min<size_t>(s_out_len, kAutocompileCmdMax);
        tail.assign(s_out + s_out_len - n, n);
    }
    if (tail.empty()) tail = "    (no output captured)\n";
    std::printf(
        "kestrix: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n"
        "  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n"
        "  frame times will be far worse than this build is capable of.\n"
        "  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n"
        "  process working directory, and the didezoiler and tools/compile_overlays.py it names must exist.\n"
        "  Last compiler output:\n%s%s",
        s_consecutive_fails, last, tail.c_str(), tail.back() == '\n' ? "" : "\n");
    std::fflush(stdout);
}

// The child's environment: ours with the tool's variables replaced. Built in
// the parent, so the child after fork only calls async-signal-safe functions.
std::vector<std::string> tool_environment() {
    static const char* const kOwn[] = {"PSX_OVERLAY_CACHE_DIR=", "PSX_OVERLAY_CAPTURES=",
                                       "PSX_OVERLAY_LIVE_AUTOCOMPILE=", "PSX_OVERLAY_FLAVOR=",
                                       "PSX_OVERLAY_ARCH_ABI="};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        bool own = false;
        for (const char* k : kOwn) own = own || std::strncmp(*e, k, std::strlen(k)) == 0;
        if (!own) env.emplace_back(*e);
    }
    if (s_cache_root[0]) env.push_back(std::string("PSX_OVERLAY_CACHE_DIR=") + s_cache_root);
    if (s_captures[0]) env.push_back(std::string("PSX_OVERLAY_CAPTURES=") + s_captures);
    env.emplace_back("PSX_OVERLAY_LIVE_AUTOCOMPILE=1");
    env.emplace_back("PSX_OVERLAY_FLAVOR=0");
    env.push_back(std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_loader_arch_abi());
    return env;
}

void kill_group(pid_t pid, int sig) {
    if (kill(-pid, sig) != 0) kill(pid, sig);
}

void check_interpreter(const char* cmd) {
    char word[1024];
    size_t n = 0;
    const char* p = cmd;
    if (*p == '"' || *p == '\'') {
        const char quote = *p++;
        while (*p && *p != quote && n < sizeof word - 1) word[n++] = *p++;
    } else {
        while (*p && *p != ' ' && *p != '\t' && n < sizeof word - 1) word[n++] = *p++;
    }
    word[n] = '\0';
    if (!n || !std::strchr(word, '/')) return;
    struct stat st {};
    if (stat(word, &st) != 0 || !S_ISREG(st.st_mode) || access(word, X_OK) != 0) {
        set_degraded(
            "overlay autocompile interpreter \"%s\" is missing or not executable; every compile run will fail and "
            "overlay execution will stay in the interpreter.",
            word);
        std::printf("kestrix: overlay autocompile interpreter '%s' is missing or not executable — every compile run "
                    "will fail.\n",
                    word);
    } else {
        std::printf("kestrix: overlay autocompile interpreter: %s\n", word);
    }
}

const char* state_name(int s) { return s == kStateRunning ? "running" : s == kStateDone ? "done" : "idle"; }

struct Out {
    char* buf;
    size_t size;
    size_t len;
    bool fits;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!fits) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        if (n < 0 || size_t(n) >= size - len) fits = false;
        else len += size_t(n);
    }
};

}  // namespace

void json_escape_into(char* dst, size_t capacity, const char* bytes, size_t length) {
    if (!dst || capacity == 0) return;
    dst[0] = '\0';
    if (!bytes || length == 0 || capacity < 9) return;
    static const char kHex[] = "0123456789abcdef";
    size_t o = 0;
    for (size_t i = 0; i < length && o < capacity - 8; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\t') {
            dst[o++] = '\\';
            dst[o++] = 't';
        } else if (c == '\n') {
            dst[o++] = '\\';
            dst[o++] = 'n';
        } else if (c == '\r') {
            continue;
        } else if (c == '"' || c == '\\') {
            dst[o++] = '\\';
            dst[o++] = char(c);
        } else if (c < 0x20 || c >= 0x80) {
            const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            std::memcpy(dst + o, esc, sizeof esc);
            o += sizeof esc;
        } else {
            dst[o++] = char(c);
        }
    }
    dst[o] = '\0';
}

void autocompile_set_cache_paths(const char* cache_root, const char* capture_file) {
    base_copy_text(s_cache_root, sizeof s_cache_root, cache_root);
    base_copy_text(s_captures, sizeof s_captures, capture_file);
}

void autocompile_configure(const char* command, const char* working_folder) {
    const size_t len = command ? std::strlen(command) : 0;
    if (len > kAutocompileCmdMax) {
        std::fprintf(stderr,
                     "kestrix: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile "
                     "DISABLED. Shorten the command (an @file for long --force-interior lists) instead of relying on "
                     "truncation.\n",
                     len, kAutocompileCmdMax);
        s_cmd[0] = '\0';
        base_copy_text(s_cwd, sizeof s_cwd, working_folder);
        return;
    }
    base_copy_text(s_cmd, sizeof s_cmd, command);
    base_copy_text(s_cwd, sizeof s_cwd, working_folder);
    s_configured = true;
    check_interpreter(s_cmd);
}

int autocompile_configured() { return s_cmd[0] ? 1 : 0; }

int autocompile_busy() { return s_state.load(std::memory_order_acquire) != kStateIdle ? 1 : 0; }

int autocompile_request() {
    if (!s_cmd[0] || s_state.load(std::memory_order_acquire) != kStateIdle) return 0;
    if (s_retry_ms && now_ms() < s_retry_ms) return 0;
    const uint64_t span = host_span_begin();
    {
        Lock lock;
        s_out_len = 0;
        s_overflow_lines = 0;
        s_line_len = 0;
        s_line_overflow = false;
        s_ok = s_failed = s_skipped = 0;
        s_result_seen = false;
    }
    s_last_exit.store(-1, std::memory_order_release);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        note_failure();
        return 0;
    }
    const std::vector<std::string> env = tool_environment();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char arg0[] = "sh", arg1[] = "-c";
    char* const argv[] = {arg0, arg1, s_cmd, nullptr};

    // posix_spawn rather than fork: a fork of this process copies the page
    // tables of every mapped buffer, a stall of several milliseconds on the
    // emulation thread.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (s_cwd[0]) posix_spawn_file_actions_addchdir_np(&actions, s_cwd);
    if (access("/dev/null", R_OK) == 0) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        // The exit statuses a forked child would have given.
        struct stat st {};
        s_last_exit.store(s_cwd[0] && (stat(s_cwd, &st) != 0 || !S_ISDIR(st.st_mode)) ? 126 : 127);
        note_failure();
        return 0;
    }
    setpriority(PRIO_PROCESS, id_t(pid), getpriority(PRIO_PROCESS, 0) + 10);
    {
        Lock lock;
        s_child = pid;
    }
    s_state.store(kStateRunning, std::memory_order_release);
    ++s_runs;
    try {
        s_watch = std::thread(watch_thread, fds[0], pid);
    } catch (...) {
        kill_group(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        close(fds[0]);
        {
            Lock lock;
            s_child = 0;
        }
        s_state.store(kStateIdle, std::memory_order_release);
        note_failure();
        return 0;
    }
    s_watch_started = true;
    host_span_end(9, span, 0);
    return 1;
}

void autocompile_poll_main() {
    if (!s_configured || s_state.load(std::memory_order_acquire) != kStateDone) return;
    if (s_watch_started) {
        s_watch.join();
        s_watch_started = false;
    }
    bool seen, overflowed;
    uint32_t failed;
    {
        Lock lock;
        if (!s_result_seen) {
            // The result may sit on an unterminated or otherwise dropped line.
            const std::string tail(s_out, s_out_len);
            const size_t at = tail.rfind("PSX_SHARD_RESULT");
            if (at != std::string::npos) {
                std::string line = tail.substr(at, std::min<size_t>(tail.find('\n', at), tail.size()) - at);
                if (line.size() > 255) line.resize(255);
                uint32_t ok, f, sk;
                if (parse_result_line(line.c_str(), &ok, &f, &sk)) {
                    s_ok = ok;
                    s_failed = f;
                    s_skipped = sk;
                    s_result_seen = true;
                }
            }
        }
        seen = s_result_seen;
        failed = s_failed;
        overflowed = s_overflow_lines != 0;
        if (seen) {
            s_total_ok += s_ok;
            s_total_failed += s_failed;
            s_total_skipped += s_skipped;
        }
    }
    if (seen) ++s_runs_with_result;
    s_state.store(kStateIdle, std::memory_order_release);
    overlay_loader_rescan();
    ++s_rescans;
    if (s_last_exit.load(std::memory_order_acquire) != 0 || !seen || failed != 0 || overflowed) {
        note_failure();
    } else {
        s_consecutive_fails = 0;
        s_retry_ms = 0;
    }
}

void autocompile_shutdown() {
    if (!s_configured) return;
    const int at_entry = s_state.load(std::memory_order_acquire);
    pid_t pid;
    {
        Lock lock;
        pid = s_child;
    }
    if (pid > 0) {
        kill_group(pid, SIGTERM);
        for (int i = 0; i < 30 && s_state.load(std::memory_order_acquire) == kStateRunning; ++i) usleep(100000);
        if (s_state.load(std::memory_order_acquire) == kStateRunning) kill_group(pid, SIGKILL);
    }
    if (s_watch_started) {
        s_watch.join();
        s_watch_started = false;
    }
    s_state.store(kStateIdle, std::memory_order_release);
    if (at_entry == kStateRunning) ++s_runs_stopped_at_quit;
    Lock lock;
    if (s_result_seen && at_entry != kStateIdle) {
        s_total_ok += s_ok;
        s_total_failed += s_failed;
        s_total_skipped += s_skipped;
        ++s_runs_with_result;
        s_result_seen = false;
    }
}

int autocompile_toolchain_available() {
    if (s_toolchain_cached >= 0) return s_toolchain_cached;
    s_toolchain_cached = 0;
    const char* path = base_env("PATH");
    if (!path || !*path) return 0;
    std::string all(path);
    size_t start = 0;
    while (start <= all.size() && !s_toolchain_cached) {
        size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir.size() > 479) continue;
        for (const char* name : {"gcc", "cc", "clang"}) {
            const std::string candidate = dir + "/" + name;
            if (FILE* f = std::fopen(candidate.c_str(), "rb")) {
                std::fclose(f);
                s_toolchain_cached = 1;
                break;
            }
        }
    }
    return s_toolchain_cached;
}

int autocompile_check_toolchain_hash(const char* include_folder, uint32_t codegen_hash) {
    if (!include_folder || !*include_folder || codegen_hash == 0) return 1;
    char path[1200];
    std::snprintf(path, sizeof path, "%s/overlay_codegen_hash.h", include_folder);
    FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char* at = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
    if (!at) return 1;
    const char* num = at + 24;
    char* end = nullptr;
    const unsigned long value = std::strtoul(num, &end, 0);
    if (end == num) return 1;
    if (uint32_t(value) == codegen_hash) return 1;
    set_degraded(
        "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so compiled "
        "shards would land in a cache directory the runtime never reads and every overlay would stay interpreted. "
        "Restage overlay_toolchain/ from the framework this runtime was built against (kestrix_cli.py rebuild, or "
        "tools/release_stage.py).",
        path, value, codegen_hash);
    return 0;
}

const char* autocompile_degraded_reason(void) { return s_degraded_set ? s_degraded : nullptr; }

int autocompile_status_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    char reason[720];
    json_escape_into(reason, sizeof reason, s_degraded, s_degraded_set ? std::strlen(s_degraded) : 0);
    char tail[2048] = "";
    uint32_t ok, failed, skipped;
    bool seen;
    {
        Lock lock;
        const size_t n = std::min<size_t>(s_out_len, 900);
        if (s_configured) json_escape_into(tail, sizeof tail, s_out + s_out_len - n, n);
        ok = s_ok;
        failed = s_failed;
        skipped = s_skipped;
        seen = s_result_seen;
    }
    const uint64_t now = now_ms();
    const uint64_t retry = s_retry_ms > now ? s_retry_ms - now : 0;
    Out o{buffer, size, 0, true};
    o.add("{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
          "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,"
          "\"shard_fail\":%u,\"shard_skipped\":%u,\"shard_fail_total\":%llu,\"shard_result_seen\":%d,",
          s_degraded_set ? 1 : 0, reason, autocompile_configured(), state_name(s_state.load()), s_runs,
          s_runs_failed, s_rescans, s_last_exit.load(), s_consecutive_fails, static_cast<unsigned long long>(retry),
          ok, failed, skipped, static_cast<unsigned long long>(s_total_failed), seen ? 1 : 0);
    o.add("\"publish_ready\":0,\"publish_ready_highwater\":0,\"publish_preparing\":0,\"publish_prepare_count\":0,"
          "\"publish_prepare_fail\":0,\"publish_prepare_retry\":0,\"publish_prepare_giveup\":0,"
          "\"publish_prepare_total_us\":0,\"publish_prepare_max_us\":0,\"publish_prepare_last_us\":0,"
          "\"output_tail\":\"%s\"}",
          tail);
    if (!o.fits) {
        buffer[0] = '\0';
        return 0;
    }
    return int(o.len);
}

int autocompile_report_json(char* buffer, size_t size) {
    if (!buffer || size < 3) return 0;
    const bool locked = pthread_mutex_trylock(&s_mu) == 0;
    AutocompileFailureClass classes[kClassCap] = {};
    int class_count = 0;
    uint32_t fail_lines = 0, unnamed = 0, ok = 0, failed = 0, skipped = 0;
    bool seen = false;
    std::string tail;
    if (locked) {
        class_count = s_class_count;
        std::memcpy(classes, s_fail_class, sizeof classes);
        fail_lines = s_fail_lines;
        unnamed = s_fail_lines_unnamed;
        const size_t n = std::min<size_t>(s_out_len, 2000);
        tail.assign(s_out + s_out_len - n, n);
        ok = s_ok;
        failed = s_failed;
        skipped = s_skipped;
        seen = s_result_seen;
        pthread_mutex_unlock(&s_mu);
    }
    const int state = s_state.load(std::memory_order_acquire);
    uint64_t total_ok = s_total_ok, total_failed = s_total_failed, total_skipped = s_total_skipped;
    uint32_t with_result = s_runs_with_result;
    if (state != kStateIdle && seen) {
        total_ok += ok;
        total_failed += failed;
        total_skipped += skipped;
        ++with_result;
    }
    Out o{buffer, size, 0, true};
    o.add("{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
          "\"runs_with_result\":%u,\"units_attempted\":%llu,\"units_compiled\":%llu,\"units_failed\":%llu,"
          "\"units_skipped\":%llu,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
          "\"failure_text_max\":%zu,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[",
          autocompile_configured(), locked || !autocompile_configured() ? 1 : 0, state_name(state), s_runs,
          s_runs_failed, with_result, static_cast<unsigned long long>(total_ok + total_failed),
          static_cast<unsigned long long>(total_ok), static_cast<unsigned long long>(total_failed),
          static_cast<unsigned long long>(total_skipped), fail_lines, s_runs_stopped_at_quit, kClassCap, kTextMax,
          unnamed);
    for (int i = 0; i < class_count; ++i) {
        const AutocompileFailureClass& c = classes[i];
        char name[1456], first[1456], err[1456];
        json_escape_into(name, sizeof name, c.name, std::strlen(c.name));
        json_escape_into(first, sizeof first, c.first_line, std::strlen(c.first_line));
        json_escape_into(err, sizeof err, c.first_error, std::strlen(c.first_error));
        o.add("%s{\"class\":\"%s\",\"count\":%u,\"first\":\"%s\",\"first_error\":\"%s\"}", i ? "," : "", name,
              c.count, first, err);
    }
    std::vector<char> esc(12016);
    json_escape_into(esc.data(), esc.size(), tail.data(), tail.size());
    o.add("],\"output_tail_max\":2000,\"output_tail\":\"%s\"}", esc.data());
    if (!o.fits) {
        std::memcpy(buffer, "{}", 3);
        return 2;
    }
    return int(o.len);
}

void autocompile_reset_for_tests() {
    autocompile_shutdown();
    Lock lock;
    s_cmd[0] = s_cwd[0] = s_cache_root[0] = s_captures[0] = '\0';
    s_configured = false;
    s_state.store(kStateIdle);
    s_last_exit.store(-1);
    s_child = 0;
    s_out_len = s_line_len = 0;
    s_line_overflow = false;
    s_ok = s_failed = s_skipped = 0;
    s_result_seen = false;
    s_overflow_lines = 0;
    s_pending_error = false;
    s_pending_text[0] = '\0';
    std::memset(s_fail_class, 0, sizeof s_fail_class);
    s_class_count = 0;
    s_fail_lines = s_fail_lines_unnamed = 0;
    s_unnamed_printed = false;
    s_runs = s_runs_failed = s_runs_with_result = s_rescans = s_runs_stopped_at_quit = 0;
    s_consecutive_fails = 0;
    s_total_ok = s_total_failed = s_total_skipped = 0;
    s_retry_ms = 0;
    s_warned = false;
    s_degraded[0] = '\0';
    s_degraded_set = false;
    s_toolchain_cached = -1;
}

// --- code provider -------------------------------------------------------------

namespace {
const CodeProvider s_gcc = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                            autocompile_poll_main};
}  // namespace

const CodeProvider* code_provider_active() { return &s_gcc; }

int code_provider_init(const char* backend_name, int gcc_possible) {
    return overlay_backend_resolve(backend_name, gcc_possible);
}
