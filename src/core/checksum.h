// CRC-32 (IEEE 802.3, reflected 0xEDB88320) and SHA-256 over caller memory.
// Reentrant; no allocation.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Advances the raw CRC register; no initial or final inversion. Stream by
// starting from 0xFFFFFFFF and inverting the final result once.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
// Standard CRC-32 (what zlib's crc32 computes).
uint32_t crc32_compute(const void* data, size_t len);

typedef struct PsxSha256Ctx {
    uint32_t state[8];
    uint64_t total;
    uint8_t buffer[64];
    uint64_t buffered;
} PsxSha256Ctx;

void psx_sha256_init(PsxSha256Ctx* ctx);
void psx_sha256_update(PsxSha256Ctx* ctx, const void* data, size_t len);
// Writes the digest; the context must be initialised again before reuse.
void psx_sha256_final(PsxSha256Ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
// Tests: non-zero runs the portable rounds even where the CPU has SHA
// instructions.
void psx_sha256_force_portable(int on);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
// 64 lower-case hexadecimal digits.
std::string psx_sha256_hex(const uint8_t digest[32]);
#endif
