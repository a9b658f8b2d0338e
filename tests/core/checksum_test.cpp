#include "core/checksum.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x12345678;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    return v;
}

std::string hex(const uint8_t* d, size_t n) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[d[i] >> 4];
        s += k[d[i] & 15];
    }
    return s;
}

std::string sha_hex(const std::string& m) {
    uint8_t out[32];
    psx_sha256_compute(m.data(), m.size(), out);
    return hex(out, 32);
}

std::string openssl_sha(const uint8_t* d, size_t n) {
    uint8_t out[32];
    unsigned len = 0;
    EXPECT_EQ(EVP_Digest(d, n, out, &len, EVP_sha256(), nullptr), 1);
    return hex(out, len);
}

}  // namespace

TEST(Crc32, KnownValuesAndEmptyInput) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(crc32_update(0xDEADBEEFu, nullptr, 0), 0xDEADBEEFu);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32_compute(fox, std::strlen(fox)), 0x414FA339u);
}

TEST(Crc32, MatchesZlibAtEveryLengthAndAlignment) {
    auto data = pattern(300);
    for (size_t off = 0; off < 8; ++off)
        for (size_t n = 0; n + off <= data.size(); n += 7) {
            uLong z = crc32(0L, data.data() + off, uInt(n));
            ASSERT_EQ(crc32_compute(data.data() + off, n), uint32_t(z)) << off << " " << n;
        }
}

TEST(Crc32, ChainedUpdatesEqualOneShotForEverySplit) {
    auto data = pattern(100);
    const uint32_t whole = crc32_compute(data.data(), data.size());
    for (size_t split = 0; split <= data.size(); ++split) {
        uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        ASSERT_EQ(~c, whole) << "split " << split;
    }
}

// Each case runs the rounds the CPU offers and the portable ones.
class Sha256 : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { psx_sha256_force_portable(GetParam()); }
    void TearDown() override { psx_sha256_force_portable(0); }
};

INSTANTIATE_TEST_SUITE_P(Rounds, Sha256, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Portable" : "Native"; });

TEST_P(Sha256, StandardVectors) {
    EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths 0-1100 cover one- and two-block padding (55 vs 56 buffered bytes)
// and runs of many whole blocks; every chunk size crosses the 64-byte buffer
// boundary differently.
TEST_P(Sha256, StreamingAgreesWithOneShotAndOpenSsl) {
    auto data = pattern(1100);
    for (size_t n = 0; n <= data.size(); ++n) {
        uint8_t one[32];
        psx_sha256_compute(data.data(), n, one);
        ASSERT_EQ(hex(one, 32), openssl_sha(data.data(), n)) << "length " << n;
    }
    data.resize(130);
    uint8_t whole[32];
    psx_sha256_compute(data.data(), data.size(), whole);
    for (size_t chunk = 1; chunk <= 130; ++chunk) {
        PsxSha256Ctx ctx;
        psx_sha256_init(&ctx);
        for (size_t off = 0; off < data.size(); off += chunk)
            psx_sha256_update(&ctx, data.data() + off, std::min(chunk, data.size() - off));
        EXPECT_EQ(ctx.total, data.size());
        uint8_t out[32];
        psx_sha256_final(&ctx, out);
        ASSERT_EQ(std::memcmp(out, whole, 32), 0) << "chunk " << chunk;
    }
}
