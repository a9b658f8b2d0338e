// SHA-256 and HMAC-SHA256 over bytes, as the sign-in proofs use them.
#include "net/transport/account/rnet_sha256.h"

#include <cstring>

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr size_t kBlockBytes = 64;

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void block(rnet_sha256_ctx* ctx, const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
    for (int i = 0; i < 64; i++) {
        const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

}  // namespace

void rnet_sha256_init(rnet_sha256_ctx* ctx) {
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->state, kInitial, sizeof kInitial);
    ctx->total = 0;
    ctx->buffered = 0;
}

void rnet_sha256_update(rnet_sha256_ctx* ctx, const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += length;
    while (length > 0) {
        const size_t take = length < kBlockBytes - ctx->buffered ? length : kBlockBytes - ctx->buffered;
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        length -= take;
        if (ctx->buffered == kBlockBytes) {
            block(ctx, ctx->block);
            ctx->buffered = 0;
        }
    }
}

void rnet_sha256_final(rnet_sha256_ctx* ctx, uint8_t digest[32]) {
    const uint64_t bits = ctx->total * 8;
    ctx->block[ctx->buffered++] = 0x80;
    // The length needs the last 8 bytes of a block; a fuller one spills over.
    if (ctx->buffered > kBlockBytes - 8) {
        std::memset(ctx->block + ctx->buffered, 0, kBlockBytes - ctx->buffered);
        block(ctx, ctx->block);
        ctx->buffered = 0;
    }
    std::memset(ctx->block + ctx->buffered, 0, kBlockBytes - 8 - ctx->buffered);
    for (int i = 0; i < 8; i++) ctx->block[kBlockBytes - 1 - i] = uint8_t(bits >> (8 * i));
    block(ctx, ctx->block);
    ctx->buffered = 0;
    for (int i = 0; i < 8; i++) {
        digest[4 * i] = uint8_t(ctx->state[i] >> 24);
        digest[4 * i + 1] = uint8_t(ctx->state[i] >> 16);
        digest[4 * i + 2] = uint8_t(ctx->state[i] >> 8);
        digest[4 * i + 3] = uint8_t(ctx->state[i]);
    }
}

void rnet_sha256_compute(const void* data, size_t length, uint8_t digest[32]) {
    rnet_sha256_ctx ctx;
    rnet_sha256_init(&ctx);
    rnet_sha256_update(&ctx, data, length);
    rnet_sha256_final(&ctx, digest);
}

void hmac_sha256_hex(const char* key, const char* message, char out[65]) {
    uint8_t pad_key[kBlockBytes] = {};
    const size_t key_length = key ? std::strlen(key) : 0;
    if (key_length > kBlockBytes)
        rnet_sha256_compute(key, key_length, pad_key);
    else if (key_length)
        std::memcpy(pad_key, key, key_length);
    uint8_t pad[kBlockBytes];
    uint8_t inner[32], mac[32];

    rnet_sha256_ctx ctx;
    for (size_t i = 0; i < kBlockBytes; i++) pad[i] = pad_key[i] ^ 0x36;
    rnet_sha256_init(&ctx);
    rnet_sha256_update(&ctx, pad, sizeof pad);
    if (message) rnet_sha256_update(&ctx, message, std::strlen(message));
    rnet_sha256_final(&ctx, inner);

    for (size_t i = 0; i < kBlockBytes; i++) pad[i] = pad_key[i] ^ 0x5c;
    rnet_sha256_init(&ctx);
    rnet_sha256_update(&ctx, pad, sizeof pad);
    rnet_sha256_update(&ctx, inner, sizeof inner);
    rnet_sha256_final(&ctx, mac);

    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[2 * i] = kHex[mac[i] >> 4];
        out[2 * i + 1] = kHex[mac[i] & 15];
    }
    out[64] = 0;
}
