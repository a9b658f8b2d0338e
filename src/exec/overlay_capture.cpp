// Overlay capture store: CD-ROM load records, the preserve queue and its
// writer thread, periodic autocapture with its writer thread, the capture
// file format and the content-addressed history. Hooks, tick and direct
// writes run on the emulation thread; writers only touch their own copies.
#include "exec/overlay_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/file_util.h"
#include "base/host_clock.h"
#include "core/cdrom_regs.h"
#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/host_span.h"
#include "core/memory.h"
#include "core/overlay_report.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_autocapture.h"
#include "exec/overlay_shutdown.h"

// A self-contained copy a writer thread can write a capture from.
struct OverlayCaptureSnapshot {
    uint32_t ram_size = 0;
    uint32_t words = 0;  // words of each coverage map copied
    std::vector<uint8_t> ram;
    std::vector<uint32_t> dispatch, seg[3], exec;
    std::vector<uint32_t> pages;
    uint64_t result = 0;
    uint32_t sequence = 0;
    uint64_t retry_frame = 0;
    uint32_t retries = 0;
    uint32_t attempts = 0;
};

namespace {

constexpr uint32_t kPageBytes = 4096;
constexpr uint32_t kWordsPerPage = kPageBytes / 4 / 32;  // bitmap words of one page
constexpr int kLoadCap = 4096;
constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
constexpr const char* kDefaultPath = "overlay_captures.json";
constexpr int kWriteIdle = 0, kWriteBusy = 1, kWriteDone = 2;

// What a capture is written from: live state or a snapshot's copies.
struct CaptureSource {
    const uint8_t* ram;
    uint32_t ram_size;
    const uint32_t* dispatch;
    const uint32_t* seg[3];
    const uint32_t* exec;
    const uint32_t* pages;
    uint32_t page_words;
};

struct DmaLoad {
    uint32_t dest;
    std::vector<uint8_t> data;
};

// Capture store.
// The writer threads may still run when the process exits without the
// shutdown calls (a refused start): what they use is never destroyed, so no
// static destructor ends the process or pulls state from under them.
template <typename T>
T& immortal() {
    return *new T();
}
std::string& s_path = immortal<std::string>();
std::mutex& s_commit_lock = immortal<std::mutex>();
bool s_enabled;
bool s_latch;
std::atomic<uint32_t> s_sequence{0};
uint64_t s_last_committed;

std::vector<DmaLoad> s_loads;
std::unordered_map<uint32_t, size_t> s_load_index;

// Preserve queue.
std::mutex& s_queue_mu = immortal<std::mutex>();
std::condition_variable& s_queue_cv = immortal<std::condition_variable>();
std::deque<OverlayCaptureSnapshot*>& s_queue = immortal<std::deque<OverlayCaptureSnapshot*>>();
bool s_quit;
std::thread& s_preserve_thread = immortal<std::thread>();
bool s_preserve_started;
std::atomic<uint32_t> s_q_queued, s_q_held, s_q_most, s_q_at_cap, s_q_at_cap_failed, s_q_writer_failed,
    s_q_dropped, s_q_given_up;
bool s_drop_printed;
std::atomic<bool> s_giveup_printed;

// Autocapture (emulation thread, except the write state).
bool s_auto_enabled;
OverlayCaptureSnapshot* s_pending;
std::atomic<int> s_write_state{kWriteIdle};
std::thread& s_auto_thread = immortal<std::thread>();
int s_gate;
bool s_sampled;
uint64_t s_last_sample_frame, s_last_sample_ms;
uint64_t s_last_dispatches, s_last_insns, s_dispatch_delta, s_insns_delta;
uint64_t s_next_frame, s_next_ms;
uint64_t s_requested;
uint64_t s_provider_next_frame;
uint32_t s_provider_retries;
uint64_t s_last_accepted;
uint32_t s_last_accepted_registered;
uint32_t s_backoff = 1;
uint32_t s_accepted, s_futile;
const CodeProvider* s_test_provider;

// Durable history.
std::mutex& s_history_lock = immortal<std::mutex>();
bool s_history;
std::string& s_immutable_dir = immortal<std::string>();
std::string& s_game_tag = immortal<std::string>();
std::string& s_session_tag = immortal<std::string>();
std::string& s_addendum = immortal<std::string>();
uint32_t s_history_seq;
uint64_t s_last_appended;
bool s_appended;

uint64_t now_ms() { return base_host_now_ns() / 1000000u; }
// The store path before configuration.
const std::string& store_path() {
    if (s_path.empty()) s_path = kDefaultPath;
    return s_path;
}
uint32_t next_sequence() { return s_sequence.fetch_add(1) + 1; }
uint64_t now_frame() { return s_frame_count; }

const CodeProvider* provider() { return s_test_provider ? s_test_provider : code_provider_active(); }

uint32_t bitmap_words() { return g_psx_ram_size / 4 / 32; }

bool word_marked(const uint32_t* map, uint32_t word_index) { return (map[word_index >> 5] >> (word_index & 31)) & 1u; }

bool page_has_exec(const uint32_t* exec, uint32_t page) {
    const uint32_t* w = exec + size_t(page) * kWordsPerPage;
    for (uint32_t i = 0; i < kWordsPerPage; ++i)
        if (w[i]) return true;
    return false;
}

// Pages of [first, end) with an executed word; widening adds one page on
// each side.
void capture_executed_pages(uint32_t* pages, uint32_t page_words, const uint32_t* exec, uint32_t ram_size,
                            uint32_t first, uint32_t end, bool widen) {
    std::fill(pages, pages + page_words, 0u);
    end = std::min(end, ram_size);
    if (first >= end) return;
    const uint32_t ram_pages = ram_size / kPageBytes;
    uint32_t p0 = first / kPageBytes;
    uint32_t p1 = (end - 1) / kPageBytes;
    if (widen && first >= kPageBytes) --p0;
    if (widen && p1 + 1 < ram_pages) ++p1;
    for (uint32_t p = p0; p <= p1 && p < page_words * 32 && p < ram_pages; ++p)
        if (page_has_exec(exec, p)) pages[p >> 5] |= 1u << (p & 31);
}

// One released snapshot is kept for the next: its buffers are already paged
// in, so the emulation thread's copy does not fault page by page.
std::atomic<OverlayCaptureSnapshot*> s_spare{nullptr};

void snapshot_release(OverlayCaptureSnapshot* s) {
    if (!s) return;
    s->result = 0;
    s->retry_frame = 0;
    s->retries = s->attempts = 0;
    delete s_spare.exchange(s);
}

// Sizes and touches a spare off the emulation thread, so that the first
// autocapture copies into memory that is already paged in.
void prepare_spare() {
    if (s_spare.load()) return;
    auto* s = new (std::nothrow) OverlayCaptureSnapshot;
    if (!s) return;
    try {
        const uint32_t words = bitmap_words();
        s->ram.resize(g_psx_ram_size);
        s->dispatch.resize(words);
        for (auto& m : s->seg) m.resize(words);
        s->exec.resize(words);
        s->pages.resize(dirty_ram_get_bitmap_word_count());
    } catch (const std::bad_alloc&) {
        delete s;
        return;
    }
    snapshot_release(s);
}

OverlayCaptureSnapshot* capture_snapshot_create(uint32_t first, uint32_t end) {
    OverlayCaptureSnapshot* s = s_spare.exchange(nullptr);
    if (!s) s = new (std::nothrow) OverlayCaptureSnapshot;
    if (!s) return nullptr;
    try {
        const uint32_t words = bitmap_words();
        const uint8_t* ram = memory_get_ram_ptr();
        s->ram_size = g_psx_ram_size;
        s->words = words;
        s->ram.assign(ram, ram + g_psx_ram_size);
        s->dispatch.assign(g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_dispatch_pc_bitmap + words);
        for (int i = 0; i < 3; ++i) {
            const uint32_t* m = g_dirty_ram_dispatch_seg_bitmap + size_t(i) * PSX_PC_BITMAP_WORDS;
            s->seg[i].assign(m, m + words);
        }
        s->exec.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + words);
        s->pages.assign(dirty_ram_get_bitmap_word_count(), 0u);
        capture_executed_pages(s->pages.data(), uint32_t(s->pages.size()), s->exec.data(), s->ram_size, first, end,
                               true);
    } catch (const std::bad_alloc&) {
        snapshot_release(s);
        return nullptr;
    }
    // Numbered now, so that a copy written late never replaces a newer latest file.
    s->sequence = next_sequence();
    return s;
}

CaptureSource source_of(const OverlayCaptureSnapshot& s) {
    return {s.ram.data(), s.ram_size, s.dispatch.data(), {s.seg[0].data(), s.seg[1].data(), s.seg[2].data()},
            s.exec.data(), s.pages.data(), uint32_t(s.pages.size())};
}

// --- the capture file ------------------------------------------------------------

void append_b64(std::string& out, const uint8_t* p, size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
        out.append(q, 4);
    }
    if (i < n) {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0u);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

void append_address(std::string& out, uint32_t a, bool first) {
    char text[16];
    std::snprintf(text, sizeof text, "%s\"0x%08X\"", first ? "" : ", ", a);
    out += text;
}

// "[...]" of the words in [w0, w1) marked in map (and in also, when given),
// each OR tag.
void append_list(std::string& out, const uint32_t* map, const uint32_t* also, uint32_t w0, uint32_t w1,
                 uint32_t tag) {
    out += '[';
    bool first = true;
    for (uint32_t w = w0; w < w1; ++w) {
        if (!word_marked(map, w) || (also && !word_marked(also, w))) continue;
        append_address(out, (w * 4) | tag, first);
        first = false;
    }
    out += ']';
}

bool run_has_marks(const CaptureSource& src, uint32_t w0, uint32_t w1) {
    for (uint32_t w = w0; w < w1; w += 32) {
        const uint32_t i = w >> 5;
        if (src.exec[i] || src.dispatch[i]) return true;
    }
    return false;
}

void write_entry(std::string& out, const CaptureSource& src, uint32_t start, uint32_t run_bytes, bool& first) {
    const uint32_t w0 = start / 4, w1 = (start + run_bytes) / 4;
    if (!run_has_marks(src, w0, w1)) return;
    const uint32_t guard = uint64_t(start) + run_bytes + 4 <= src.ram_size ? 4u : 0u;
    const uint32_t size = run_bytes + guard;
    char head[256];
    std::snprintf(head, sizeof head,
                  "%s  {\n    \"schema\": \"kestrix overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                  first ? "" : ",\n", (start & g_psx_ram_mask & 0x7FF000u) | 0x80000000u, size, guard);
    first = false;
    out += head;
    append_b64(out, src.ram + start, size);
    out += "\",\n    \"executed_pcs\": ";
    append_list(out, src.exec, nullptr, w0, w1, 0x80000000u);
    out += ",\n    \"dispatch_entry_pcs\": ";
    append_list(out, src.dispatch, nullptr, w0, w1, 0x80000000u);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    append_list(out, src.dispatch, src.seg[0], w0, w1, 0);
    out += ", \"kseg0\": ";
    append_list(out, src.dispatch, src.seg[1], w0, w1, 0x80000000u);
    out += ", \"kseg1\": ";
    append_list(out, src.dispatch, src.seg[2], w0, w1, 0xA0000000u);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    append_list(out, src.dispatch, nullptr, w0, w1, 0x80000000u);
    out += "\n  }";
}

void write_json_window(std::string& out, const CaptureSource& src, uint32_t p0, uint32_t p1, bool& first) {
    uint32_t p = p0;
    while (p < p1) {
        if (!((src.pages[p >> 5] >> (p & 31)) & 1u)) {
            ++p;
            continue;
        }
        const uint32_t run = p;
        while (p < p1 && ((src.pages[p >> 5] >> (p & 31)) & 1u)) ++p;
        write_entry(out, src, run * kPageBytes, (p - run) * kPageBytes, first);
    }
}

std::string capture_text(const CaptureSource& src) {
    const uint32_t total = std::min(src.page_words * 32, src.ram_size / kPageBytes);
    const uint32_t floor_page = std::min(g_overlay_region_floor / kPageBytes, total);
    std::string out = "[\n";
    bool first = true;
    write_json_window(out, src, 0, std::min(16u, total), first);
    write_json_window(out, src, 16, floor_page, first);
    write_json_window(out, src, std::max(16u, floor_page), total, first);
    out += "\n]\n";
    return out;
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = kFnvBasis;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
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
        const std::string tmp = std::string(name) + ".tmp-p" + std::to_string(getpid());
        std::string copy;
        if (base_read_file(history_file, copy) && write_synced(tmp, copy, "create", "write", "sync", "close", nullptr) &&
            rename(tmp.c_str(), name) == 0) {
            line = std::string("{\"schema\":\"kestrix overlay capture addendum v2\",") + head + "\"snapshot\":\"" +
                   escape_path(name) + "\"}\n";
        } else {
            unlink(tmp.c_str());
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

// Writes, hashes and commits one capture; its FNV value, or 0.
uint64_t write_and_commit_snapshot(const CaptureSource& src, const char* reason, uint32_t sequence) {
    if (!reason) reason = "snapshot";
    const std::string text = capture_text(src);
    char tmp[1024];
    const std::string path = store_path();
    std::snprintf(tmp, sizeof tmp, "%s.%lu.%llu.tmp", path.c_str(), static_cast<unsigned long>(getpid()),
                  static_cast<unsigned long long>(sequence));
    if (!write_synced(tmp, text, "create", "write", "sync", "close", nullptr)) return 0;
    const uint64_t fnv = fnv1a(text);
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
            char copy[1200];
            std::snprintf(copy, sizeof copy, "%s.%lu.%llu.tmp", name, static_cast<unsigned long>(getpid()),
                          static_cast<unsigned long long>(sequence));
            std::string error;
            if (!write_synced(copy, text, "create the history temp file", "write the history temp file",
                              "flush the history temp file", "close the history temp file", &error)) {
                history_ok = false;
            } else if (rename(copy, name) != 0) {
                error = errno_text("rename the history temp file into place", errno);
                unlink(copy);
                history_ok = false;
            }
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

uint64_t write_snapshot(OverlayCaptureSnapshot* s, const char* reason) {
    return write_and_commit_snapshot(source_of(*s), reason, s->sequence);
}

// A capture of [first, end) from live state, on the emulation thread.
uint64_t overlay_capture_write_current(uint32_t first, uint32_t end, bool widen, const char* reason) {
    if (!s_latch) return 0;
    std::vector<uint32_t> pages(dirty_ram_get_bitmap_word_count());
    capture_executed_pages(pages.data(), uint32_t(pages.size()), g_dirty_ram_exec_pc_bitmap, g_psx_ram_size, first,
                           end, widen);
    const CaptureSource src{memory_get_ram_ptr(),
                            g_psx_ram_size,
                            g_dirty_ram_dispatch_pc_bitmap,
                            {g_dirty_ram_dispatch_seg_bitmap, g_dirty_ram_dispatch_seg_bitmap + PSX_PC_BITMAP_WORDS,
                             g_dirty_ram_dispatch_seg_bitmap + 2 * PSX_PC_BITMAP_WORDS},
                            g_dirty_ram_exec_pc_bitmap,
                            pages.data(),
                            uint32_t(pages.size())};
    return write_and_commit_snapshot(src, reason, next_sequence());
}

// --- preserve queue --------------------------------------------------------------

void lower_thread_priority(const char* name) {
    pthread_setname_np(pthread_self(), name);
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

void preserve_write_thread_main() {
    lower_thread_priority("overlay-preserve-write");
    uint32_t consecutive = 0;
    for (;;) {
        OverlayCaptureSnapshot* s;
        bool quit;
        {
            std::unique_lock<std::mutex> lock(s_queue_mu);
            s_queue_cv.wait(lock, [] { return !s_queue.empty() || s_quit; });
            if (s_queue.empty()) return;
            s = s_queue.front();
            s_queue.pop_front();
            quit = s_quit;
        }
        if (write_snapshot(s, "preserve-outgoing")) {
            snapshot_release(s);
            --s_q_held;
            consecutive = 0;
            continue;
        }
        ++s->attempts;
        ++s_q_writer_failed;
        ++consecutive;
        if (!quit || (s->attempts <= 4 && consecutive <= 4)) {
            const uint32_t attempts = s->attempts;
            {
                std::lock_guard<std::mutex> lock(s_queue_mu);
                s_queue.push_back(s);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(attempts >= 4 ? 1000 : attempts * 100));
            continue;
        }
        ++s_q_given_up;
        if (!s_giveup_printed.exchange(true))
            std::fprintf(stderr,
                         "kestrix: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                         "(further ones are counted, not printed)\n");
        snapshot_release(s);
        --s_q_held;
    }
}

void preserve_writer_start() {
    if (s_preserve_started) return;
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_quit = false;
    }
    try {
        s_preserve_thread = std::thread(preserve_write_thread_main);
        s_preserve_started = true;
    } catch (const std::system_error&) {
    }
}

bool preserve_snapshot_enqueue_owned(OverlayCaptureSnapshot* s) {
    try {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_queue.push_back(s);
        ++s_q_queued;
        const uint32_t held = ++s_q_held;
        if (held > s_q_most) s_q_most = held;
    } catch (const std::bad_alloc&) {
        return false;
    }
    s_queue_cv.notify_one();
    return true;
}

void note_dropped() {
    ++s_q_dropped;
    if (!s_drop_printed) {
        s_drop_printed = true;
        std::fprintf(stderr,
                     "kestrix: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch (further "
                     "losses are counted, not printed)\n");
    }
}

void clear_coverage_words(uint32_t w0, uint32_t w1) {
    std::fill(g_dirty_ram_exec_pc_bitmap + w0, g_dirty_ram_exec_pc_bitmap + w1, 0u);
    ++g_dirty_ram_exec_marks_gen;
    std::fill(g_dirty_ram_dispatch_pc_bitmap + w0, g_dirty_ram_dispatch_pc_bitmap + w1, 0u);
    for (int i = 0; i < 3; ++i) {
        uint32_t* m = g_dirty_ram_dispatch_seg_bitmap + size_t(i) * PSX_PC_BITMAP_WORDS;
        std::fill(m + w0, m + w1, 0u);
    }
}

// --- autocapture ---------------------------------------------------------------

void autocap_write_thread_main(OverlayCaptureSnapshot* s) {
    lower_thread_priority("overlay-capture-write");
    s->result = write_snapshot(s, "autocap");
    s_write_state.store(kWriteDone, std::memory_order_release);
}

void schedule_retry(OverlayCaptureSnapshot* s) {
    ++s->retries;
    s->retry_frame = now_frame() + std::min<uint64_t>(6ull * s->retries, 60);
}

bool autocap_write_start() {
    s_pending->result = 0;
    s_write_state.store(kWriteBusy, std::memory_order_release);
    try {
        s_auto_thread = std::thread(autocap_write_thread_main, s_pending);
    } catch (const std::system_error&) {
        s_write_state.store(kWriteIdle, std::memory_order_release);
        schedule_retry(s_pending);
        return false;
    }
    return true;
}

void autocap_provider_request_try() {
    if (!s_requested || now_frame() < s_provider_next_frame) return;
    const CodeProvider* p = provider();
    if (p && p->busy && p->busy()) return;
    const uint32_t registered = overlay_loader_registered_count();
    if (s_requested == s_last_accepted && registered == s_last_accepted_registered) {
        ++s_futile;
        if (s_backoff <= 63) s_backoff *= 2;
        s_next_frame = now_frame() + 300ull * s_backoff;
        s_next_ms = now_ms() + 5000ull * s_backoff;
        s_requested = 0;
        return;
    }
    if (p && p->request && p->request()) {
        s_last_accepted = s_requested;
        s_last_accepted_registered = registered;
        s_backoff = 1;
        ++s_accepted;
        s_requested = 0;
    } else {
        ++s_provider_retries;
        s_provider_next_frame = now_frame() + std::min<uint64_t>(6ull * s_provider_retries, 60);
    }
}

void join_autocap_writer() {
    if (s_auto_thread.joinable()) s_auto_thread.join();
}

}  // namespace

// --- configuration --------------------------------------------------------------

int overlay_capture_set_path(const char* path) {
    const char* p = path && *path ? path : kDefaultPath;
    const size_t len = std::strlen(p);
    if (len > kOverlayCapturePathMax) {
        std::fprintf(stderr, "kestrix: overlay capture path is too long (%zu bytes)\n", len);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_lock);
        s_path = p;
    }
    prepare_spare();
    preserve_writer_start();
    return 1;
}

int overlay_capture_set_out_dir(const char* folder) {
    const std::string path = std::string(folder ? folder : ".") + "/overlay_captures.json";
    return overlay_capture_set_path(path.c_str());
}

extern "C" int overlay_capture_init(const char* folder) { return overlay_capture_set_out_dir(folder); }

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }
void overlay_autocapture_set_enabled(int on) { s_auto_enabled = on != 0; }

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

// --- hooks ----------------------------------------------------------------------

extern "C" void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !s_enabled || !bytes) return;
    if (!s_latch) {
        if (!fntrace_is_game_started()) return;
        s_latch = true;
    }
    const uint64_t span = host_span_begin();
    try {
        const auto it = s_load_index.find(address);
        if (it != s_load_index.end()) {
            DmaLoad& load = s_loads[it->second];
            if (load.data.size() != length || std::memcmp(load.data.data(), bytes, length) != 0)
                load.data.assign(bytes, bytes + length);
        } else if (s_loads.size() < size_t(kLoadCap)) {
            s_loads.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
            s_load_index[address] = s_loads.size() - 1;
        }
    } catch (const std::bad_alloc&) {
    }
    host_span_end(7, span, 0);
}

extern "C" void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    if (length == 0 || !s_enabled || !s_latch) return;
    const uint32_t ram_size = g_psx_ram_size;
    const uint32_t o = address & g_psx_ram_mask & 0x7FFFFFu;
    if (o >= ram_size) return;
    const uint64_t span = host_span_begin();
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(o) + length, ram_size) - 1);
    const uint32_t first_page = o / kPageBytes, last_page = last / kPageBytes;
    const uint32_t w0 = first_page * kWordsPerPage, w1 = (last_page + 1) * kWordsPerPage;
    bool marked = false;
    for (uint32_t w = w0; w < w1 && !marked; ++w) marked = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!marked) return;
    const uint32_t first = first_page * kPageBytes, end = (last_page + 1) * kPageBytes;
    uint32_t held;
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        held = s_q_held;
    }
    if (held > kOverlayCaptureQueueCap - 1) {
        if (overlay_capture_write_current(first, end, true, "preserve-sync-fallback")) {
            ++s_q_at_cap;
        } else {
            ++s_q_at_cap_failed;
            note_dropped();
        }
    } else {
        preserve_writer_start();
        OverlayCaptureSnapshot* s = capture_snapshot_create(first, end);
        if (!s || !s_preserve_started || !preserve_snapshot_enqueue_owned(s)) {
            snapshot_release(s);
            if (!overlay_capture_write_current(first, end, true, "preserve-sync-fallback")) note_dropped();
        }
    }
    clear_coverage_words(w0, w1);
    for (uint32_t p = first_page; p <= last_page; ++p) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    host_span_end(8, span, 0);
}

void overlay_autocapture_tick() {
    const int state = s_write_state.load(std::memory_order_acquire);
    if (state == kWriteDone) {
        s_gate = 1;
        join_autocap_writer();
        s_write_state.store(kWriteIdle, std::memory_order_release);
        if (s_pending && s_pending->result) {
            s_requested = s_pending->result;
            s_provider_next_frame = now_frame();
            s_provider_retries = 0;
            snapshot_release(s_pending);
            s_pending = nullptr;
            autocap_provider_request_try();
        } else if (s_pending) {
            schedule_retry(s_pending);
        }
        return;
    }
    if (s_pending) {
        s_gate = 2;
        if (state == kWriteIdle && now_frame() >= s_pending->retry_frame) autocap_write_start();
        return;
    }
    if (s_requested) {
        s_gate = 3;
        autocap_provider_request_try();
        return;
    }
    if (!s_auto_enabled || !s_latch) {
        s_gate = 4;
        return;
    }
    if (state != kWriteIdle) {
        s_gate = 5;
        return;
    }
    const uint64_t frame = now_frame(), ms = now_ms();
    if (s_sampled && frame - s_last_sample_frame < 120 && ms - s_last_sample_ms < 2000) {
        s_gate = 6;
        return;
    }
    s_gate = 0;
    s_sampled = true;
    s_last_sample_frame = frame;
    s_last_sample_ms = ms;
    s_dispatch_delta = g_dirty_window_dispatches - s_last_dispatches;
    s_insns_delta = g_dirty_ram_insns_run - s_last_insns;
    s_last_dispatches = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    if (s_dispatch_delta < 128 && s_insns_delta < 100000) return;
    if (cdrom_load_in_progress()) return;
    const CodeProvider* p = provider();
    if (p && p->busy && p->busy()) return;
    if (frame < s_next_frame && ms < s_next_ms) return;
    s_next_frame = frame + 300;
    s_next_ms = ms + 5000;
    s_pending = capture_snapshot_create(0, g_psx_ram_size);
    if (!s_pending) return;
    if (autocap_write_start()) {
        // Marks exist only for installed RAM: clearing there spares the
        // untouched tail of the 8 MiB maps.
        clear_coverage_words(0, bitmap_words());
        std::fill(g_dirty_ram_exec_page_bitmap, g_dirty_ram_exec_page_bitmap + 64, 0u);
    }
}

uint64_t overlay_capture_write_json() {
    return overlay_capture_write_current(0, g_psx_ram_size, false, "shutdown-or-manual");
}

void overlay_autocapture_shutdown() {
    if (s_write_state.load(std::memory_order_acquire) == kWriteIdle) return;
    join_autocap_writer();
    snapshot_release(s_pending);
    s_pending = nullptr;
    s_write_state.store(kWriteIdle, std::memory_order_release);
}

void overlay_capture_wait_pending() {
    join_autocap_writer();
    if (s_write_state.load() == kWriteDone) s_write_state.store(kWriteIdle);
    if (s_pending && !s_pending->result) {
        preserve_writer_start();
        if (!s_preserve_started || !preserve_snapshot_enqueue_owned(s_pending)) {
            std::fprintf(stderr, "kestrix: ERROR: periodic overlay snapshot could not be queued for shutdown retry\n");
            snapshot_release(s_pending);
        }
    } else {
        snapshot_release(s_pending);
    }
    s_pending = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_quit = true;
    }
    s_queue_cv.notify_all();
    if (s_preserve_started) {
        s_preserve_thread.join();
        s_preserve_started = false;
    }
    if (s_q_queued || s_q_at_cap || s_q_dropped)
        std::printf("kestrix: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on "
                    "the emulation thread at the cap, %u dropped and %u given up at quit because the store could not "
                    "be written\n",
                    s_q_queued.load(), s_q_most.load(), kOverlayCaptureQueueCap, s_q_at_cap.load(),
                    s_q_dropped.load(), s_q_given_up.load());
}

// --- queries --------------------------------------------------------------------

int overlay_capture_count() { return int(s_loads.size()); }

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    std::vector<uint8_t> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const DmaLoad& load : s_loads) {
        if (load.dest < address || uint64_t(load.dest) >= uint64_t(address) + size) continue;
        const uint32_t off = load.dest - address;
        const size_t n = std::min<size_t>(load.data.size(), size - off);
        std::memcpy(buf.data() + off, load.data.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

void overlay_autocapture_get_status(int* on, uint32_t* accepted, uint64_t* dispatch_delta) {
    if (on) *on = s_auto_enabled ? 1 : 0;
    if (accepted) *accepted = s_accepted;
    if (dispatch_delta) *dispatch_delta = s_dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s_insns_delta; }

void overlay_autocapture_get_futility(uint32_t* multiplier, uint32_t* futile) {
    if (multiplier) *multiplier = s_backoff;
    if (futile) *futile = s_futile;
}

const char* overlay_autocapture_gate_name() {
    static const char* const kNames[] = {"none", "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s_gate >= 1 && s_gate <= 6 ? kNames[s_gate] : "none";
}

uint64_t overlay_autocapture_ms_since_sample() {
    if (!s_sampled) return 0;
    const uint64_t now = now_ms();
    return now > s_last_sample_ms ? now - s_last_sample_ms : 0;
}

void overlay_autocapture_get_gates(int* latch, int* write_state, int* pending, uint32_t* pending_retries,
                                   int* requested, uint32_t* provider_retries) {
    if (latch) *latch = s_latch ? 1 : 0;
    if (write_state) *write_state = s_write_state.load();
    if (pending) *pending = s_pending ? 1 : 0;
    if (pending_retries) *pending_retries = s_pending ? s_pending->retries : 0;
    if (requested) *requested = s_requested ? 1 : 0;
    if (provider_retries) *provider_retries = s_provider_retries;
}

int overlay_capture_queue_report_json(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    const int n = std::snprintf(buffer, size_t(size),
                                "{\"cap\": %u, \"queued\": %u, \"held_now\": %u, \"most_at_once\": %u, "
                                "\"committed_at_cap\": %u, \"commit_at_cap_failed\": %u, \"writer_failed_attempts\": %u, "
                                "\"dropped\": %u, \"given_up_at_quit\": %u}",
                                kOverlayCaptureQueueCap, s_q_queued.load(), s_q_held.load(), s_q_most.load(),
                                s_q_at_cap.load(), s_q_at_cap_failed.load(), s_q_writer_failed.load(),
                                s_q_dropped.load(), s_q_given_up.load());
    if (n < 0 || n >= size) {
        buffer[0] = '\0';
        return -1;
    }
    return n;
}

OverlayCaptureSnapshot* overlay_capture_snapshot_all() { return capture_snapshot_create(0, g_psx_ram_size); }
void overlay_capture_snapshot_free(OverlayCaptureSnapshot* snapshot) { snapshot_release(snapshot); }

void overlay_capture_set_provider_for_tests(const CodeProvider* p) { s_test_provider = p; }

void overlay_capture_reset_for_tests() {
    overlay_autocapture_shutdown();
    join_autocap_writer();
    snapshot_release(s_pending);
    s_pending = nullptr;
    s_write_state.store(kWriteIdle);
    {
        std::lock_guard<std::mutex> lock(s_queue_mu);
        s_quit = true;
    }
    s_queue_cv.notify_all();
    if (s_preserve_started) {
        s_preserve_thread.join();
        s_preserve_started = false;
    }
    for (OverlayCaptureSnapshot* s : s_queue) snapshot_release(s);
    s_queue.clear();
    delete s_spare.exchange(nullptr);
    s_quit = false;
    for (auto* c : {&s_q_queued, &s_q_held, &s_q_most, &s_q_at_cap, &s_q_at_cap_failed, &s_q_writer_failed,
                    &s_q_dropped, &s_q_given_up})
        c->store(0);
    s_drop_printed = false;
    s_giveup_printed = false;
    s_path = kDefaultPath;
    s_enabled = s_latch = false;
    s_sequence = 0;
    s_last_committed = 0;
    s_loads.clear();
    s_load_index.clear();
    s_auto_enabled = false;
    s_gate = 0;
    s_sampled = false;
    s_last_sample_frame = s_last_sample_ms = 0;
    s_last_dispatches = g_dirty_window_dispatches;
    s_last_insns = g_dirty_ram_insns_run;
    s_dispatch_delta = s_insns_delta = 0;
    s_next_frame = s_next_ms = 0;
    s_requested = 0;
    s_provider_next_frame = 0;
    s_provider_retries = 0;
    s_last_accepted = 0;
    s_last_accepted_registered = 0;
    s_backoff = 1;
    s_accepted = s_futile = 0;
    s_test_provider = nullptr;
    std::lock_guard<std::mutex> lock(s_history_lock);
    s_history = false;
    s_immutable_dir.clear();
    s_game_tag.clear();
    s_addendum.clear();
    s_history_seq = 0;
    s_appended = false;
    s_last_appended = 0;
}
