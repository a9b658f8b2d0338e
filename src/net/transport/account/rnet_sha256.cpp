// HMAC-SHA256 over text, as the sign-in proofs use it.
#include "net/transport/account/rnet_sha256.h"

#include <cstdint>
#include <cstring>

#include "core/checksum.h"

namespace {

constexpr size_t kBlockBytes = 64;

}  // namespace

void hmac_sha256_hex(const char* key, const char* message, char out[65]) {
    uint8_t pad_key[kBlockBytes] = {};
    const size_t key_length = key ? std::strlen(key) : 0;
    if (key_length > kBlockBytes)
        psx_sha256_compute(key, key_length, pad_key);
    else if (key_length)
        std::memcpy(pad_key, key, key_length);
    uint8_t pad[kBlockBytes];
    uint8_t inner[32], mac[32];

    PsxSha256Ctx ctx;
    for (size_t i = 0; i < kBlockBytes; i++) pad[i] = pad_key[i] ^ 0x36;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, pad, sizeof pad);
    if (message) psx_sha256_update(&ctx, message, std::strlen(message));
    psx_sha256_final(&ctx, inner);

    for (size_t i = 0; i < kBlockBytes; i++) pad[i] = pad_key[i] ^ 0x5c;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, pad, sizeof pad);
    psx_sha256_update(&ctx, inner, sizeof inner);
    psx_sha256_final(&ctx, mac);

    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; i++) {
        out[2 * i] = kHex[mac[i] >> 4];
        out[2 * i + 1] = kHex[mac[i] & 15];
    }
    out[64] = 0;
}
