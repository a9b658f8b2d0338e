// SHA-256 of whole files (disc data files, regional editions), with the
// digest of each file's latest version kept for the life of the process: a
// launch checks the same image several times and must hash it once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/checksum.h"  // psx_sha256_hex

// 0 on success with the digest in out; 1 when the file cannot be opened;
// 2 when reading or digesting fails. out is written only on success.
int psx_sha256_file(const std::string& path, uint8_t out[32]);

// The digest cache: an entry is kept per path and kind and matches only the
// file's size, modification and change times, device and inode it was made
// from, so any rewrite of the file misses and the next digest replaces it.
// The key is taken from the open file.
struct PsxFileDigestKey {
    std::string path;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
    int64_t ctime_ns = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t kind = 0;  // what was digested: 0 the stored bytes, others decoded forms
};
// Fills key from the file at path; false when it cannot be examined.
bool psx_file_digest_key(const std::string& path, uint32_t kind, PsxFileDigestKey* key);
bool psx_file_digest_cache_get(const PsxFileDigestKey& key, uint8_t out[32]);
void psx_file_digest_cache_put(const PsxFileDigestKey& key, const uint8_t digest[32]);

// Test seams: forget every cached digest; count the entries kept and the
// whole-file digests actually computed; force the program's own SHA-256
// instead of OpenSSL.
void psx_file_digest_cache_clear();
size_t psx_file_digest_cache_entries();
uint64_t psx_file_digest_computed_count();
void psx_sha256_file_force_fallback(bool on);
