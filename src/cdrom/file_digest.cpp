#include "cdrom/file_digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "core/checksum.h"

namespace {

constexpr size_t kBlock = size_t(1) << 20;

std::mutex s_cache_mutex;
std::atomic<uint64_t> s_computed{0};
std::atomic<bool> s_force_fallback{false};

// One entry per path and kind, holding the version last digested: a file
// rewritten again and again (the mod selection file is, on every change)
// replaces its entry rather than adding one that can never match again.
using CacheKey = std::pair<std::string, uint32_t>;
using Version = std::tuple<uint64_t, int64_t, int64_t, uint64_t, uint64_t>;
struct Entry {
    Version version;
    std::array<uint8_t, 32> digest;
};
std::map<CacheKey, Entry>& cache() {
    static std::map<CacheKey, Entry> c;
    return c;
}

CacheKey key_of(const PsxFileDigestKey& k) { return {k.path, k.kind}; }
Version version_of(const PsxFileDigestKey& k) { return {k.size, k.mtime_ns, k.ctime_ns, k.device, k.inode}; }

void key_from_stat(const std::string& path, uint32_t kind, const struct stat& st, PsxFileDigestKey* key) {
    key->path = path;
    key->size = uint64_t(st.st_size);
    key->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    key->ctime_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    key->device = uint64_t(st.st_dev);
    key->inode = uint64_t(st.st_ino);
    key->kind = kind;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads the whole file from its start in blocks, handing each non-empty one
// to feed. False on a read error or when feed refuses.
template <typename Feed>
bool read_blocks(int fd, uint8_t* buffer, Feed&& feed) {
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, kBlock);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        if (!feed(buffer, size_t(got))) return false;
    }
}

bool digest_evp(int fd, uint8_t* buffer, uint8_t out[32], bool* ctx_failed) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        *ctx_failed = true;
        return false;
    }
    const bool read_ok = read_blocks(fd, buffer, [&](const uint8_t* p, size_t n) {
        return EVP_DigestUpdate(ctx, p, n) == 1;
    });
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool final_ok = read_ok && EVP_DigestFinal_ex(ctx, md, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (!read_ok) return false;
    if (!final_ok || len != 32) {
        *ctx_failed = true;
        return false;
    }
    std::memcpy(out, md, 32);
    return true;
}

bool digest_own(int fd, uint8_t* buffer, uint8_t out[32]) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    if (!read_blocks(fd, buffer, [&](const uint8_t* p, size_t n) {
            psx_sha256_update(&ctx, p, n);
            return true;
        }))
        return false;
    psx_sha256_final(&ctx, out);
    return true;
}

}  // namespace

bool psx_file_digest_key(const std::string& path, uint32_t kind, PsxFileDigestKey* key) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    key_from_stat(path, kind, st, key);
    return true;
}

bool psx_file_digest_cache_get(const PsxFileDigestKey& key, uint8_t out[32]) {
    std::lock_guard<std::mutex> lock(s_cache_mutex);
    const auto it = cache().find(key_of(key));
    if (it == cache().end() || it->second.version != version_of(key)) return false;
    std::memcpy(out, it->second.digest.data(), 32);
    return true;
}

void psx_file_digest_cache_put(const PsxFileDigestKey& key, const uint8_t digest[32]) {
    std::array<uint8_t, 32> d;
    std::memcpy(d.data(), digest, 32);
    std::lock_guard<std::mutex> lock(s_cache_mutex);
    cache()[key_of(key)] = Entry{version_of(key), d};
}

void psx_file_digest_cache_clear() {
    std::lock_guard<std::mutex> lock(s_cache_mutex);
    cache().clear();
}

size_t psx_file_digest_cache_entries() {
    std::lock_guard<std::mutex> lock(s_cache_mutex);
    return cache().size();
}

uint64_t psx_file_digest_computed_count() { return s_computed.load(); }
void psx_sha256_file_force_fallback(bool on) { s_force_fallback.store(on); }

int psx_sha256_file(const std::string& path, uint8_t out[32]) {
    Fd f;
    if (path.empty()) return 1;
    do f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) return 1;
    struct stat st;
    if (::fstat(f.fd, &st) != 0) return 2;

    // Only regular files are cached: a pipe or device has no stable version.
    PsxFileDigestKey key;
    const bool cacheable = S_ISREG(st.st_mode);
    if (cacheable) {
        key_from_stat(path, 0, st, &key);
        if (psx_file_digest_cache_get(key, out)) return 0;
    }

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kBlock]);
    if (!buffer) return 2;
    uint8_t digest[32];
    bool ctx_failed = s_force_fallback.load();
    bool ok = !ctx_failed && digest_evp(f.fd, buffer.get(), digest, &ctx_failed);
    if (!ok && ctx_failed) ok = digest_own(f.fd, buffer.get(), digest);
    if (!ok) return 2;
    s_computed.fetch_add(1);
    std::memcpy(out, digest, 32);
    if (cacheable) psx_file_digest_cache_put(key, digest);
    return 0;
}

