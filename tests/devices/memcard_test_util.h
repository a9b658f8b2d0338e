// A scratch folder per test for card files, and small file helpers.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devices/memcard.h"

namespace memcard_test {

inline std::filesystem::path scratch_dir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::filesystem::path d = std::filesystem::temp_directory_path() /
                              ("kx-memcard-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                               info->name());
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& v) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size()));
}

inline std::vector<uint8_t> formatted() {
    std::vector<uint8_t> v(MEMCARD_SIZE);
    memcard_format(v.data());
    return v;
}

// Leaves the card module with no cards, no codec and no substitution.
inline void reset_cards() {
    memcard_replay_end();
    memcard_set_extension_codec(nullptr, nullptr);
    memcard_test_set_rename(nullptr);
    memcard_init_slots(nullptr, nullptr);
}

}  // namespace memcard_test
