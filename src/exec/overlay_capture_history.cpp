// The capture store: the latest capture file replaced whole, the
// content-addressed copies beside it (<store>.d/<fnv>.json) and, when
// history is on, the addendum lines and immutable copies of each new
// capture. Commits run on writer threads and the emulation thread, under the
// commit lock; the history under its own lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "base/file_util.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_capture_internal.h"

namespace {

constexpr const char* kDefaultPath = "overlay_captures.json";

std::string& s_path = overlay_capture_immortal<std::string>();
std::mutex& s_commit_lock = overlay_capture_immortal<std::mutex>();
std::atomic<uint32_t> s_sequence{0};
uint64_t s_last_committed;

// Durable history.
std::mutex& s_history_lock = overlay_capture_immortal<std::mutex>();
bool s_history;
std::string& s_immutable_dir = overlay_capture_immortal<std::string>();
std::string& s_game_tag = overlay_capture_immortal<std::string>();
std::string& s_session_tag = overlay_capture_immortal<std::string>();
std::string& s_addendum = overlay_capture_immortal<std::string>();
uint32_t s_history_seq;
uint64_t s_last_appended;
bool s_appended;

// The store path before configuration.
const std::string& store_path() {
    if (s_path.empty()) s_path = kDefaultPath;
    return s_path;
}

std::string errno_text(const char* step, int err) {
    char text[256];
    std::snprintf(text, sizeof text, "%s: errno %d (%s)", step, err, std::strerror(err));
    return text;
}

// Writes bytes to path and syncs it; the failing step's text on failure (the
// file is then removed).
bool write_synced(const std::string& path, const std::string& bytes, const char* create_step,
                  const char* write_step, const char* sync_step, const char* close_step, std::string* error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno_text(create_step, errno);
        return false;
    }
    const char* failed = nullptr;
    if (!base_write_all(fd, bytes.data(), bytes.size())) failed = write_step;
    else if (fsync(fd) != 0) failed = sync_step;
    int err = failed ? errno : 0;
    if (close(fd) != 0 && !failed) {
        failed = close_step;
        err = errno;
    }
    if (failed) {
        if (error) *error = errno_text(failed, err);
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool file_equals(const std::string& path, const std::string& bytes) {
    std::string have;
    return base_read_file(path, have, nullptr, bytes.size() + 1) && have == bytes;
}

// JSON text without white space outside strings.
std::string compact_json(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            out += c;
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string escape_path(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04X", c);
            out += u;
        } else {
            out += char(c);
        }
    }
    return out;
}

// Appends one line to the addendum, first mending a missing final line feed.
bool append_addendum(const std::string& line) {
    const int fd = open(s_addendum.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end > 0) {
        char last = '\n';
        ok = pread(fd, &last, 1, end - 1) == 1;
        if (ok && last != '\n') ok = base_write_all(fd, "\n", 1);
    }
    ok = ok && base_write_all(fd, line.data(), line.size()) && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

void append_history(const std::string& history_file, const std::string& text, uint64_t fnv, const char* reason) {
    std::lock_guard<std::mutex> lock(s_history_lock);
    if (!s_history || (s_appended && s_last_appended == fnv)) return;
    const uint32_t seq = ++s_history_seq;
    char head[512];
    std::snprintf(head, sizeof head, "\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\",\"fnv64\":\"%016llX\",",
                  s_game_tag.c_str(), s_session_tag.c_str(), seq, reason, static_cast<unsigned long long>(fnv));
    bool copy_failed = false;
    std::string line;
    if (!s_immutable_dir.empty()) {
        char name[1024];
        std::snprintf(name, sizeof name, "%s/%s_%s_%04u_%016llX.json", s_immutable_dir.c_str(), s_game_tag.c_str(),
                      s_session_tag.c_str(), seq, static_cast<unsigned long long>(fnv));
        std::string copy;
        if (base_read_file(history_file, copy) && base_write_file_atomic(name, copy, nullptr, true)) {
            line = std::string("{\"schema\":\"kestrix overlay capture addendum v2\",") + head + "\"snapshot\":\"" +
                   escape_path(name) + "\"}\n";
        } else {
            std::fprintf(stderr, "kestrix: failed to persist overlay capture snapshot %s\n", name);
            copy_failed = true;
        }
    }
    if (line.empty())
        line = std::string("{\"schema\":\"kestrix overlay capture addendum v1\",") + head + "\"captures\":" +
               compact_json(text) + "}\n";
    if (!append_addendum(line)) {
        std::fprintf(stderr, "kestrix: failed to append overlay capture history %s\n", s_addendum.c_str());
        return;
    }
    if (!copy_failed) {
        s_appended = true;
        s_last_appended = fnv;
    }
}

}  // namespace

void overlay_capture_store_set_path(const char* path) {
    std::lock_guard<std::mutex> lock(s_commit_lock);
    s_path = path && *path ? path : kDefaultPath;
}

uint32_t overlay_capture_next_sequence() { return s_sequence.fetch_add(1) + 1; }

// Writes, hashes and commits one capture; its FNV value, or 0.
uint64_t overlay_capture_commit(const OverlayCaptureSource& src, const char* reason, uint32_t sequence) {
    if (!reason) reason = "snapshot";
    const std::string text = overlay_capture_text(src);
    char tmp[1024];
    const std::string path = store_path();
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", path.c_str(), static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long long>(sequence));
    if (!write_synced(tmp, text, "create", "write", "sync", "close", nullptr)) return 0;
    const uint64_t fnv = overlay_capture_fnv1a(text);
    if (fnv == 0) {
        unlink(tmp);
        return 0;
    }
    bool history_ok = true;
    std::string history_file;
    {
        std::lock_guard<std::mutex> lock(s_commit_lock);
        const std::string dir = path + ".d";
        mkdir(dir.c_str(), 0755);
        char name[1100];
        std::snprintf(name, sizeof name, "%s/%016llX.json", dir.c_str(), static_cast<unsigned long long>(fnv));
        struct stat st {};
        for (unsigned n = 1; stat(name, &st) == 0 && !file_equals(name, text); ++n)
            std::snprintf(name, sizeof name, "%s/%016llX-%u.json", dir.c_str(), static_cast<unsigned long long>(fnv),
                          n);
        history_file = name;
        if (stat(name, &st) != 0) {
            std::string error;
            history_ok = base_write_file_atomic(name, text, &error, true);
            if (!history_ok)
                std::fprintf(stderr, "kestrix: ERROR: additive capture history write failed: %s [%s]\n", name,
                             error.c_str());
        }
        if (sequence < s_last_committed) {
            unlink(tmp);
        } else if (rename(tmp, path.c_str()) == 0) {
            s_last_committed = sequence;
        } else {
            const std::string error = errno_text("replace the latest file", errno);
            unlink(tmp);
            std::fprintf(stderr, "kestrix: ERROR: latest capture write failed: %s [%s]\n", path.c_str(),
                         error.c_str());
        }
    }
    if (!history_ok) return 0;
    append_history(history_file, text, fnv, reason);
    return fnv;
}


void overlay_capture_configure_history(int on, const char* immutable_folder, const char* game_id) {
    std::string tag;
    if (game_id && *game_id) {
        for (const char* c = game_id; *c && tag.size() < 63; ++c)
            tag += (std::isalnum(static_cast<unsigned char>(*c)) || *c == '-') ? *c : '_';
    } else {
        tag = "UNKNOWN";
    }
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(s_commit_lock);
        const std::string& path = store_path();
        const size_t slash = path.find_last_of('/');
        folder = slash == std::string::npos ? "." : path.substr(0, slash);
    }
    char addendum[512];
    std::snprintf(addendum, sizeof addendum, "%s/overlay_captures.addendum.jsonl", folder.c_str());
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    {
        std::lock_guard<std::mutex> lock(s_history_lock);
        s_immutable_dir.clear();
        s_history = on != 0;
        s_history_seq = 0;
        s_appended = false;
        s_last_appended = 0;
        s_game_tag = tag;
        if (immutable_folder && *immutable_folder) s_immutable_dir.assign(immutable_folder, std::min<size_t>(599, std::strlen(immutable_folder)));
        s_addendum = addendum;
        s_session_tag = std::string(stamp) + "-p" + std::to_string(getpid());
    }
    if (on)
        std::printf("kestrix: durable overlay capture history enabled (%s%s%s)\n", addendum,
                    s_immutable_dir.empty() ? "" : "; immutable dir=", s_immutable_dir.c_str());
}

void overlay_capture_store_reset_for_tests() {
    s_path = kDefaultPath;
    s_sequence = 0;
    s_last_committed = 0;
    std::lock_guard<std::mutex> lock(s_history_lock);
    s_history = false;
    s_immutable_dir.clear();
    s_game_tag.clear();
    s_addendum.clear();
    s_history_seq = 0;
    s_appended = false;
    s_last_appended = 0;
}
