// Little-endian fields written into byte buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxtest {

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace kxtest
