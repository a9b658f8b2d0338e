// A replay's identity: the disc's serial, the disc image and the BIOS file's
// base name that the boot records, and the SHA-256 digest of the disc image,
// computed by a thread from the boot on so that recording or playing seldom
// waits for it. A disc's digest is kept in a cache file
// (path, size and modification time to digest), so a disc is read whole once.
// The setters and the join run on the emulation thread; the thread only
// hashes and publishes under the lock.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"
#include "core/checksum.h"
#include "state/boot_services.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"

namespace {

// The cache holds one line per disc; more than this many are not kept.
constexpr size_t kCacheMaxLines = 256;
constexpr uint64_t kCacheMaxBytes = 1u << 20;

struct Identity {
    std::mutex lock;
    ReplayIdentity now;
    std::string cache_path;
    std::thread worker;
    std::atomic<bool> cancel{false};
};
Identity& id() {
    static Identity* made = new Identity;  // joined at exit by the run end, never destroyed under it
    return *made;
}

// The files a disc image is made of: a cue sheet and the files it names,
// else the image itself.
std::vector<std::string> disc_files(const std::string& disc) {
    std::vector<std::string> files{disc};
    if (KestrixV4::path_has_extension_ci(disc, ".cue")) {
        const KestrixV4::CueSheet sheet = KestrixV4::parse_cue_sheet(disc);
        for (const KestrixV4::CueFileRef& f : sheet.files)
            if (f.exists) files.push_back(f.path);
    }
    return files;
}

std::string cache_key(const std::vector<std::string>& files) {
    std::string key;
    for (const std::string& f : files) {
        struct stat st {};
        if (stat(f.c_str(), &st) != 0) return "";
        char part[64];
        std::snprintf(part, sizeof part, "|%lld|%lld", (long long)st.st_size, (long long)st.st_mtime);
        key += f + part;
    }
    return key;
}

bool hash_files(const std::vector<std::string>& files, const std::atomic<bool>& cancel, std::string* out) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    std::vector<char> chunk(1 << 20);
    for (const std::string& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        while (in) {
            if (cancel.load(std::memory_order_relaxed)) return false;
            in.read(chunk.data(), std::streamsize(chunk.size()));
            psx_sha256_update(&ctx, chunk.data(), size_t(in.gcount()));
        }
        if (in.bad()) return false;
    }
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    *out = psx_sha256_hex(digest);
    return true;
}

// Cache lines: "<digest>\t<key>".
std::string cache_lookup(const std::string& cache, const std::string& key) {
    std::string text;
    if (cache.empty() || key.empty() || !base_read_file(cache, text, nullptr, kCacheMaxBytes)) return "";
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab == 64 && line.compare(tab + 1, std::string::npos, key) == 0) return line.substr(0, 64);
    }
    return "";
}

void cache_store(const std::string& cache, const std::string& key, const std::string& digest) {
    if (cache.empty() || key.empty()) return;
    std::string text, kept;
    base_read_file(cache, text, nullptr, kCacheMaxBytes);
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (line.size() > 65 && line[64] == '\t' && line.compare(65, std::string::npos, key) != 0) lines.push_back(line);
    lines.push_back(digest + "\t" + key);
    const size_t first = lines.size() > kCacheMaxLines ? lines.size() - kCacheMaxLines : 0;
    for (size_t i = first; i < lines.size(); ++i) kept += lines[i] + "\n";
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(cache).parent_path(), ec);
    base_write_file_atomic(cache, kept);
}

void prefetch(std::string disc, std::string cache) {
    Identity& i = id();
    std::string digest;
    if (!disc.empty()) {
        const std::vector<std::string> files = disc_files(disc);
        const std::string key = cache_key(files);
        digest = cache_lookup(cache, key);
        if (digest.empty() && hash_files(files, i.cancel, &digest)) cache_store(cache, key, digest);
    }
    std::lock_guard<std::mutex> g(i.lock);
    if (i.now.disc != disc) return;  // the disc changed meanwhile; its own run publishes
    i.now.disc_sha256 = digest;
    i.now.digests_done = !i.cancel.load();
}

void join() {
    Identity& i = id();
    if (!i.worker.joinable()) return;
    i.cancel = true;
    i.worker.join();
    i.cancel = false;
}

void start() {
    Identity& i = id();
    join();
    std::string disc, cache;
    {
        std::lock_guard<std::mutex> g(i.lock);
        i.now.disc_sha256.clear();
        i.now.digests_done = false;
        disc = i.now.disc;
        cache = i.cache_path;
    }
    i.cancel = false;
    i.worker = std::thread(prefetch, disc, cache);
}

}  // namespace

void replay_identity_set_product(const std::string& serial, const std::string& disc, const std::string& bios) {
    join();
    Identity& i = id();
    std::lock_guard<std::mutex> g(i.lock);
    i.now = ReplayIdentity{};
    i.now.serial = serial;
    i.now.disc = disc;
    i.now.bios = bios;
}

void replay_digest_thread_join() { join(); }

void replay_digest_prefetch_start() { start(); }

void disc_digest_cache_cancel() { id().cancel = true; }

void disc_digest_cache_set_path(const std::string& path) {
    Identity& i = id();
    std::lock_guard<std::mutex> g(i.lock);
    i.cache_path = path;
}

void replay_identity_follow_disc(const std::string& path, const std::string& serial) {
    join();
    {
        Identity& i = id();
        std::lock_guard<std::mutex> g(i.lock);
        i.now.disc = path;
        i.now.serial = serial;
    }
    start();
}

ReplayIdentity replay_identity_now() {
    Identity& i = id();
    // The digests are wanted now: wait for the thread, unless it was never
    // started (then they are computed here).
    if (i.worker.joinable()) {
        i.worker.join();
    } else {
        bool done;
        {
            std::lock_guard<std::mutex> g(i.lock);
            done = i.now.digests_done;
        }
        if (!done) {
            start();
            i.worker.join();
        }
    }
    std::lock_guard<std::mutex> g(i.lock);
    return i.now;
}
