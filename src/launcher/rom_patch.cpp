#include "launcher/rom_patch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/checksum.h"

namespace {

uint32_t be_read(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct SystemRom {
    const char* id;
    size_t max_bytes;
};
// Largest cartridge images (with room for a copier header where one is
// common); a patch may grow a ROM up to these and no further.
constexpr SystemRom kSystemRoms[] = {
    {"snes", (size_t(8) << 20) + 512},  {"n64", size_t(64) << 20}, {"genesis", size_t(16) << 20},
    {"gba", size_t(32) << 20},          {"nes", size_t(8) << 20},  {"gbc", size_t(8) << 20},
    {"gb", size_t(8) << 20},            {"nds", size_t(512) << 20}, {"smsgg", size_t(4) << 20},
    {"vb", size_t(16) << 20},
};

// Walks the records of an IPS or IPS32 patch without writing: false when one
// runs past the patch; else the output's end.
bool ips_scan(const uint8_t* patch, size_t patch_len, int width, const char* marker, uint64_t* end) {
    const size_t marker_len = size_t(width);
    size_t pos = 5;
    *end = 0;
    for (;;) {
        if (patch_len - pos >= marker_len && std::memcmp(patch + pos, marker, marker_len) == 0) return true;
        if (patch_len - pos < marker_len + 2) return false;
        const uint64_t offset = be_read(patch + pos, width);
        uint64_t size = be_read(patch + pos + width, 2);
        pos += marker_len + 2;
        if (size > 0) {
            if (patch_len - pos < size) return false;
            pos += size_t(size);
        } else {
            if (patch_len - pos < 3) return false;
            size = be_read(patch + pos, 2);
            pos += 3;
        }
        if (offset + size > *end) *end = offset + size;
        // A patch that ends right after a whole record, without its marker.
        if (patch_len - pos < marker_len) return true;
    }
}

// One variable-length BPS number; never reads at or past `limit`.
int bps_read_number(const uint8_t* p, size_t* pos, size_t limit, uint64_t* value) {
    uint64_t v = 0, shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (*pos >= limit) return 0;
        const uint8_t x = p[(*pos)++];
        if (i == 9) {
            // Only 0x80 keeps the value within 64 bits here.
            if (x != 0x80) return 0;
            *value = v;
            return 1;
        }
        v += uint64_t(x & 0x7f) * shift;
        if (x & 0x80) {
            *value = v;
            return 1;
        }
        shift <<= 7;
        if (__builtin_add_overflow(v, shift, &v)) return 0;
    }
    return 0;
}

int free_fail(uint8_t* out) {
    std::free(out);
    return 0;
}

}  // namespace

extern "C" int ips_detect_format(const uint8_t* patch, size_t patch_len) {
    if (!patch || patch_len < 4) return 0;
    if (patch_len >= 5 && std::memcmp(patch, "PATCH", 5) == 0) return 1;
    if (patch_len >= 5 && std::memcmp(patch, "IPS32", 5) == 0) return 2;
    if (std::memcmp(patch, "BPS1", 4) == 0) return 3;
    return 0;
}

extern "C" int ips_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len,
                         size_t max_len, uint8_t** out, size_t* out_len) {
    if (!out || !out_len || !patch || patch_len <= 4 || (!src && src_len)) return 0;
    int width;
    const char* marker;
    if (std::memcmp(patch, "PATCH", 5) == 0) {
        width = 3;
        marker = "EOF";
    } else if (std::memcmp(patch, "IPS32", 5) == 0) {
        width = 4;
        marker = "EEOF";
    } else {
        return 0;
    }
    const size_t marker_len = size_t(width);
    if (patch_len < 5 + marker_len) return 0;

    // The whole patch is checked and its output sized before anything is
    // allocated.
    uint64_t end = 0;
    if (!ips_scan(patch, patch_len, width, marker, &end)) return 0;
    if (end > max_len || src_len > max_len) return 0;
    const size_t len = end > src_len ? size_t(end) : src_len;
    // Zeroed by the allocator: a large output's untouched pages are never
    // written at all, where a memset wrote every one of them.
    auto* buf = static_cast<uint8_t*>(std::calloc(len ? len : 1, 1));
    if (!buf) return 0;
    if (src_len) std::memcpy(buf, src, src_len);

    size_t pos = 5;
    for (;;) {
        if (patch_len - pos >= marker_len && std::memcmp(patch + pos, marker, marker_len) == 0) break;
        const size_t offset = be_read(patch + pos, width);
        const size_t size = be_read(patch + pos + width, 2);
        pos += marker_len + 2;
        if (size > 0) {
            std::memcpy(buf + offset, patch + pos, size);
            pos += size;
        } else {
            const size_t run = be_read(patch + pos, 2);
            std::memset(buf + offset, patch[pos + 2], run);
            pos += 3;
        }
        if (patch_len - pos < marker_len) break;
    }
    *out = buf;
    *out_len = len;
    return 1;
}

extern "C" int bps_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len,
                         size_t max_len, uint8_t** out, size_t* out_len) {
    if (!out || !out_len || !patch || patch_len < 19 || (!src && src_len)) return 0;
    if (std::memcmp(patch, "BPS1", 4) != 0) return 0;
    const size_t limit = patch_len - 12;
    const uint32_t src_crc = le32(patch + limit);
    const uint32_t dst_crc = le32(patch + limit + 4);
    const uint32_t patch_crc = le32(patch + limit + 8);
    if (crc32_compute(patch, patch_len - 4) != patch_crc) return 0;
    if (crc32_compute(src, src_len) != src_crc) return 0;

    size_t pos = 4;
    uint64_t source_size, target_size, meta_size;
    if (!bps_read_number(patch, &pos, limit, &source_size) || !bps_read_number(patch, &pos, limit, &target_size) ||
        !bps_read_number(patch, &pos, limit, &meta_size))
        return 0;
    if (source_size != src_len || meta_size > limit - pos) return 0;
    pos += size_t(meta_size);
    if (target_size > max_len) return 0;

    auto* buf = static_cast<uint8_t*>(std::malloc(target_size ? size_t(target_size) : 1));
    if (!buf) return 0;
    uint64_t at = 0;
    int64_t src_cursor = 0, dst_cursor = 0;
    while (at < target_size) {
        uint64_t n;
        if (!bps_read_number(patch, &pos, limit, &n)) return free_fail(buf);
        const unsigned action = unsigned(n & 3);
        const uint64_t length = (n >> 2) + 1;
        if (length > target_size - at) return free_fail(buf);
        switch (action) {
        case 0:
            if (at + length > src_len) return free_fail(buf);
            std::memcpy(buf + at, src + at, size_t(length));
            break;
        case 1:
            if (length > limit - pos) return free_fail(buf);
            std::memcpy(buf + at, patch + pos, size_t(length));
            pos += size_t(length);
            break;
        default: {
            uint64_t d;
            if (!bps_read_number(patch, &pos, limit, &d)) return free_fail(buf);
            const int64_t magnitude = int64_t(d >> 1);
            int64_t& cursor = action == 2 ? src_cursor : dst_cursor;
            if (__builtin_add_overflow(cursor, (d & 1) ? -magnitude : magnitude, &cursor)) return free_fail(buf);
            if (cursor < 0) return free_fail(buf);
            if (action == 2) {
                if (uint64_t(cursor) > src_len || length > src_len - uint64_t(cursor)) return free_fail(buf);
                std::memcpy(buf + at, src + cursor, size_t(length));
            } else {
                // Reading stays behind the writing, so byte-wise copying
                // repeats an overlapped run.
                if (uint64_t(cursor) >= at) return free_fail(buf);
                for (uint64_t i = 0; i < length; ++i) buf[at + i] = buf[uint64_t(cursor) + i];
            }
            cursor += int64_t(length);
            break;
        }
        }
        at += length;
    }
    if (pos != limit || crc32_compute(buf, size_t(target_size)) != dst_crc) return free_fail(buf);
    *out = buf;
    *out_len = size_t(target_size);
    return 1;
}

extern "C" int rom_patch_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len,
                               size_t max_len, uint8_t** out, size_t* out_len) {
    if (ips_detect_format(patch, patch_len) == 3)
        return bps_apply(src, src_len, patch, patch_len, max_len, out, out_len);
    return ips_apply(src, src_len, patch, patch_len, max_len, out, out_len);
}

extern "C" size_t rom_patch_max_rom_bytes(const char* system_id) {
    for (const SystemRom& s : kSystemRoms)
        if (system_id && std::strcmp(system_id, s.id) == 0) return s.max_bytes;
    return 0;
}

extern "C" uint32_t didezoui_crc32_compute(const void* data, size_t len) { return crc32_compute(data, len); }

extern "C" void didezoui_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
    psx_sha256_compute(data, len, out);
}

namespace {

uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void sha1_block(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = be_read(block + 4 * i, 4);
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace

extern "C" void didezoui_sha1_compute(const void* data, size_t len, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const auto* p = static_cast<const uint8_t*>(data);
    size_t whole = len / 64 * 64;
    for (size_t i = 0; i < whole; i += 64) sha1_block(h, p + i);
    uint8_t tail[128] = {};
    const size_t rest = len - whole;
    if (rest) std::memcpy(tail, p + whole, rest);
    tail[rest] = 0x80;
    const size_t tail_len = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(len) * 8;
    for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
    for (size_t i = 0; i < tail_len; i += 64) sha1_block(h, tail + i);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
}

extern "C" void didezoui_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    out[40] = '\0';
}
