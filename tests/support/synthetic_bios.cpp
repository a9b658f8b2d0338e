#include "support/synthetic_bios.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace {

uint32_t crc_table(uint32_t n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    return c;
}

uint32_t crc_register(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = crc_table((c ^ p[i]) & 0xFF) ^ (c >> 8);
    return c;
}

// Every test process writes its own images; without this they pile up in the
// temporary directory run after run. A death test's forked child exits
// through here too and must leave its parent's images alone.
struct TempImages {
    std::mutex m;
    std::vector<std::filesystem::path> paths;
    pid_t owner = ::getpid();
    ~TempImages() {
        if (::getpid() != owner) return;
        std::error_code ec;
        for (auto& p : paths) std::filesystem::remove(p, ec);
    }
};

TempImages& temp_images() {
    static TempImages t;
    return t;
}

}  // namespace

std::vector<uint8_t> kx_synthetic_bios(uint32_t seed) {
    std::vector<uint8_t> v(0x80000);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}

void kx_put_word(std::vector<uint8_t>& image, uint32_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) image.at(offset + i) = uint8_t(value >> (8 * i));
}

// The last four table lookups decide the final register: its top byte names
// the last index, and so on backwards (table top bytes are all distinct).
void kx_forge_crc32(std::vector<uint8_t>& image, uint32_t crc) {
    const size_t n = image.size() - 4;
    uint32_t want = ~crc;
    uint8_t idx[4];
    for (int i = 3; i >= 0; --i) {
        int found = -1;
        for (uint32_t k = 0; k < 256; ++k)
            if ((crc_table(k) >> 24) == (want >> 24)) found = int(k);
        if (found < 0) throw std::logic_error("crc forge");
        idx[i] = uint8_t(found);
        want = (want ^ crc_table(uint32_t(found))) << 8;
    }
    uint32_t reg = crc_register(image.data(), n);
    for (int i = 0; i < 4; ++i) {
        image[n + i] = uint8_t(idx[i] ^ (reg & 0xFF));
        reg = crc_table(idx[i]) ^ (reg >> 8);
    }
}

std::string kx_write_temp_image(const std::vector<uint8_t>& image, const std::string& stem) {
    static std::atomic<int> counter{0};
    TempImages& images = temp_images();
    auto path = std::filesystem::temp_directory_path() /
                (stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    {
        std::lock_guard<std::mutex> lock(images.m);
        images.paths.push_back(path);
    }
    return path.string();
}
