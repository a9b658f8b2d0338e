#include "core/checksum.h"

#include <array>

namespace {

// Slicing-by-eight tables, built at compile time so that no first-use
// initialisation can race between threads.
struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables make_tables() {
    CrcTables tb{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        tb.t[0][n] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n)
            tb.t[k][n] = (tb.t[k - 1][n] >> 8) ^ tb.t[0][tb.t[k - 1][n] & 0xFF];
    return tb;
}

constexpr CrcTables kCrc = make_tables();

}  // namespace

extern "C" uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& T = kCrc.t;
    while (len >= 8) {
        crc = T[7][(p[0] ^ crc) & 0xFF] ^ T[6][(p[1] ^ (crc >> 8)) & 0xFF] ^
              T[5][(p[2] ^ (crc >> 16)) & 0xFF] ^ T[4][(p[3] ^ (crc >> 24)) & 0xFF] ^
              T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--) crc = T[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

extern "C" uint32_t crc32_compute(const void* data, size_t len) {
    return ~crc32_update(0xFFFFFFFFu, data, len);
}
