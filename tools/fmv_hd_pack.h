// Builds small HD movie packs for tests and benchmarks: synthetic 24-bit
// source frames (grey blocks, one level per fingerprint cell), their
// fingerprints, "index.bin" files and PNG frame images.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "base/png_write.h"

namespace fmvpack {

// A level in 16..239 for a movie, frame and cell.
inline uint8_t cell_level(uint32_t movie, uint32_t frame, uint32_t cell) {
    uint32_t h = movie * 0x9E3779B1u ^ frame * 0x85EBCA77u ^ cell * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return uint8_t(16 + h % 224);
}

// A w x h B, G, R, A frame whose fpw x fph cells (as the fingerprint splits
// the whole frame) each hold one grey level.
inline std::vector<uint8_t> synthetic_frame(int w, int h, int fpw, int fph, uint32_t movie, uint32_t frame) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int r = 0; r < fph; ++r)
        for (int c = 0; c < fpw; ++c) {
            const uint8_t v = cell_level(movie, frame, uint32_t(r * fpw + c));
            for (int y = h * r / fph; y < h * (r + 1) / fph; ++y)
                for (int x = w * c / fpw; x < w * (c + 1) / fpw; ++x) {
                    uint8_t* p = &px[(size_t(y) * w + x) * 4];
                    p[0] = p[1] = p[2] = v;
                    p[3] = 255;
                }
        }
    return px;
}

// The stored fingerprint of such a frame: its cell levels.
inline std::vector<uint8_t> fingerprint(int fpw, int fph, uint32_t movie, uint32_t frame) {
    std::vector<uint8_t> fp(size_t(fpw) * fph);
    for (size_t i = 0; i < fp.size(); ++i) fp[i] = cell_level(movie, frame, uint32_t(i));
    return fp;
}

struct IndexSpec {
    int version = 3;
    uint32_t frames = 8, fpw = 16, fph = 16, hd_per_frame = 1, rate_num = 0, rate_den = 0;
    uint32_t crop_w = 0, crop_h = 0, ref_w = 0, ref_h = 0;
    int32_t crop_x = -1, crop_y = -1, lba_first = 0, lba_last = 1 << 20;
    std::vector<uint32_t> stamps;  // empty: 10 sectors per frame from lba_first
};

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The bytes of an index for movie number `movie` of the synthetic frames.
inline std::vector<uint8_t> index_bytes(const IndexSpec& s, uint32_t movie) {
    std::vector<uint8_t> b;
    const char* magic = s.version == 3 ? "FMVHD003" : "FMVHD002";
    b.insert(b.end(), magic, magic + 8);
    for (uint32_t v : {s.frames, s.fpw, s.fph, s.hd_per_frame, s.rate_num, s.rate_den, s.crop_w, s.crop_h, s.ref_w,
                       s.ref_h, uint32_t(s.crop_x), uint32_t(s.crop_y)})
        put32(b, v);
    if (s.version == 3) put32(b, uint32_t(s.lba_first)), put32(b, uint32_t(s.lba_last));
    for (uint32_t f = 0; f < s.frames; ++f) {
        const std::vector<uint8_t> fp = fingerprint(int(s.fpw), int(s.fph), movie, f);
        b.insert(b.end(), fp.begin(), fp.end());
    }
    if (s.version == 3)
        for (uint32_t f = 0; f < s.frames; ++f)
            put32(b, f < s.stamps.size() ? s.stamps[f] : uint32_t(s.lba_first) + 10 * f);
    return b;
}

inline bool write_bytes(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty vector's data() may be null, which fwrite must not be given.
    const bool ok = b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
    return std::fclose(f) == 0 && ok;
}

// A PNG of w x h whose every pixel is (number & 255, number >> 8 & 255, 7).
inline bool write_png_frame(const std::string& frames_dir, int number, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = uint8_t(number);
        rgb[i + 1] = uint8_t(number >> 8);
        rgb[i + 2] = 7;
    }
    char name[32];
    std::snprintf(name, sizeof name, "/%06d.png", number);
    return png_write_file((frames_dir + name).c_str(), rgb.data(), w, h) == 1;
}

// Writes <pack>/<name>/index.bin and, when hd_w > 0, every HD frame as PNG.
inline bool write_movie(const std::string& pack, const std::string& name, const IndexSpec& s, uint32_t movie,
                        int hd_w = 0, int hd_h = 0) {
    const std::string dir = pack + "/" + name;
    ::mkdir(pack.c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    if (!write_bytes(dir + "/index.bin", index_bytes(s, movie))) return false;
    if (hd_w <= 0) return true;
    ::mkdir((dir + "/frames").c_str(), 0755);
    for (uint64_t k = 0; k < uint64_t(s.frames) * s.hd_per_frame; ++k)
        if (!write_png_frame(dir + "/frames", int(k), hd_w, hd_h)) return false;
    return true;
}

inline bool write_list(const std::string& pack, const std::string& text) {
    ::mkdir(pack.c_str(), 0755);
    return write_bytes(pack + "/liste.txt", std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace fmvpack
