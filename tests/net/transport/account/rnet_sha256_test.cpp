// HMAC-SHA256 of the sign-in proofs; the SHA-256 under it has its own tests.
#include "net/transport/account/rnet_sha256.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace rnet_sha256_test {

TEST(RnetHmacSha256, Rfc4231Vectors) {
    const std::string long_key(131, '\xaa');
    const struct {
        std::string key;
        std::string message;
        const char* mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19",
         std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        // Keys over 64 bytes are hashed first.
        {long_key, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {long_key,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        char out[65];
        hmac_sha256_hex(c.key.c_str(), c.message.c_str(), out);
        EXPECT_STREQ(out, c.mac) << c.message;
    }
}

// Keys of exactly one block and one byte more, against OpenSSL.
TEST(RnetHmacSha256, KeysAroundTheBlockSize) {
    for (size_t k : {63, 64, 65}) {
        const std::string key(k, 'k');
        const std::string message = "nonce-" + std::to_string(k);
        unsigned char mac[32];
        unsigned int len = 0;
        HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
             message.size(), mac, &len);
        static const char kHex[] = "0123456789abcdef";
        std::string want;
        for (unsigned i = 0; i < len; i++) {
            want += kHex[mac[i] >> 4];
            want += kHex[mac[i] & 15];
        }
        char out[65];
        hmac_sha256_hex(key.c_str(), message.c_str(), out);
        EXPECT_EQ(out, want) << k;
    }
}

}  // namespace rnet_sha256_test
