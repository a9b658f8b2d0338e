// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104) for the sign-in proofs.
// The netplay library keeps its own copy so that it calls nothing else in
// the program. No state: any thread may call these on its own context.
#pragma once
#include <cstddef>
#include <cstdint>

struct rnet_sha256_ctx {
    uint32_t state[8];
    uint64_t total;  // bytes hashed so far
    uint8_t block[64];
    size_t buffered;
};

void rnet_sha256_init(rnet_sha256_ctx* ctx);
void rnet_sha256_update(rnet_sha256_ctx* ctx, const void* data, size_t length);
// Pads, writes the 32-byte digest big-endian and leaves ctx spent.
void rnet_sha256_final(rnet_sha256_ctx* ctx, uint8_t digest[32]);
void rnet_sha256_compute(const void* data, size_t length, uint8_t digest[32]);

// HMAC-SHA256 of the message text under the key text, as 64 lower-case
// hexadecimal digits and a NUL in out (65 bytes).
void hmac_sha256_hex(const char* key, const char* message, char out[65]);
