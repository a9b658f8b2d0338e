// Temporary folders and PS-X EXE images for the configuration tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kxtest {

// The whole file as bytes; empty when it does not open.
inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fields of a PS-X EXE image to build; the text is zero-filled unless set.
struct ExeSpec {
    uint32_t load = 0x80010000u;
    uint32_t entry = 0x80010000u;
    uint32_t text_size = 0x800;
    uint32_t stack = 0x801FFFF0u;
    uint32_t bss_start = 0;
    uint32_t bss_size = 0;
    const char* magic = "PS-X EXE";
    // Bytes actually present after the header; UINT64_MAX means text_size.
    uint64_t payload = UINT64_MAX;
    bool guard = false;
    uint32_t guard_bytes = 0;
};

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

inline std::vector<uint8_t> make_exe(const ExeSpec& s) {
    const uint64_t payload = s.payload == UINT64_MAX ? s.text_size : s.payload;
    std::vector<uint8_t> b(2048 + payload, 0);
    std::memcpy(b.data(), s.magic, std::min<size_t>(8, std::strlen(s.magic)));
    put32(b, 0x10, s.entry);
    put32(b, 0x18, s.load);
    put32(b, 0x1C, s.text_size);
    put32(b, 0x28, s.bss_start);
    put32(b, 0x2C, s.bss_size);
    put32(b, 0x30, s.stack);
    if (s.guard) {
        std::memcpy(b.data() + 0x7E0, "KSTXGRD1", 8);
        put32(b, 0x7E8, s.guard_bytes);
    }
    return b;
}

}  // namespace kxtest
