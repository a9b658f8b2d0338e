#include "cdrom/chd_guard.h"

#include <libchdr/cdrom.h>
#include <libchdr/chd.h>
#include <sys/types.h>

#include <cstring>

namespace PS1 {
namespace {

constexpr size_t kHeaderBytes = 124;  // version 5
constexpr size_t kMapHeaderBytes = 16;
constexpr size_t kMetadataHeaderBytes = 16;
constexpr size_t kMapEntryBytes = 12;

// Hunk kinds in a decoded version 5 map.
constexpr uint8_t kCompressedLast = 3;  // codecs 0..3 of the header
constexpr uint8_t kUncompressed = 4;
constexpr uint8_t kSelf = 5;            // a copy of another hunk

uint64_t read_be(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

bool fail(std::string* reason, const char* text) {
    if (reason) *reason = text;
    return false;
}

bool read_at(FILE* f, uint64_t offset, uint8_t* out, size_t size, uint64_t file_size) {
    if (offset > file_size || size > file_size - offset) return false;
    return fseeko(f, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, size, f) == size;
}

// libchdr builds the table that decodes the map's hunk kinds from code
// lengths in the file and checks them only in part: lengths that over-fill
// the shortest codes make it write past the table (chdman writes such a map
// for a disc of a hunk or two). The lengths are 16 codes of at most 8 bits,
// stored as 4-bit values with an escape for runs.
bool map_codes_fit(const uint8_t* bits, size_t bytes) {
    size_t bit = 0;
    auto read = [&](int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i, ++bit)
            v = v << 1 | (bit / 8 < bytes ? (bits[bit / 8] >> (7 - bit % 8)) & 1u : 0u);
        return v;
    };
    constexpr int kCodes = 16;
    constexpr uint32_t kMaxBits = 8;
    uint32_t lengths[kCodes] = {};
    for (int code = 0; code < kCodes;) {
        uint32_t v = read(4);
        if (v != 1) {
            lengths[code++] = v;
            continue;
        }
        v = read(4);
        if (v == 1) {
            lengths[code++] = 1;
            continue;
        }
        const uint32_t repeat = read(4) + 3;
        if (code + repeat > uint32_t(kCodes)) return false;
        for (uint32_t r = 0; r < repeat; ++r) lengths[code++] = v;
    }
    // Codes of length n take 2^(8-n) table entries each; together they must
    // not take more than the table's 2^8.
    uint32_t used = 0;
    for (uint32_t length : lengths) {
        if (length > kMaxBits) return false;
        if (length > 0) used += 1u << (kMaxBits - length);
    }
    return used <= (1u << kMaxBits);
}

}  // namespace

bool chd_file_is_sound(FILE* f, std::string* reason, uint64_t* size_out) {
    if (fseeko(f, 0, SEEK_END) != 0) return fail(reason, "cannot read the CHD");
    const off_t end = ftello(f);
    if (end < 0) return fail(reason, "cannot read the CHD");
    const uint64_t file_size = uint64_t(end);
    if (size_out) *size_out = file_size;
    uint8_t h[kHeaderBytes];
    if (!read_at(f, 0, h, 16, file_size) || std::memcmp(h, "MComprHD", 8) != 0)
        return fail(reason, "not a CHD");
    if (read_be(h + 12, 4) != 5) return fail(reason, "only version 5 CHDs are read (convert it with chdman copy)");
    if (read_be(h + 8, 4) != kHeaderBytes || !read_at(f, 0, h, kHeaderBytes, file_size))
        return fail(reason, "the CHD header is truncated");
    const bool compressed = read_be(h + 16, 4) != 0;
    // libchdr keeps one state per codec and frees it once per listing.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            if (read_be(h + 16 + 4 * i, 4) != 0 && read_be(h + 16 + 4 * i, 4) == read_be(h + 16 + 4 * j, 4))
                return fail(reason, "the CHD lists a codec twice");
    const uint64_t logical_bytes = read_be(h + 32, 8);
    const uint64_t map_offset = read_be(h + 40, 8);
    const uint64_t meta_offset = read_be(h + 48, 8);
    const uint64_t hunk_bytes = read_be(h + 56, 4);
    const uint64_t unit_bytes = read_be(h + 60, 4);
    if (hunk_bytes == 0 || hunk_bytes > kCHDMaxHunkBytes || unit_bytes == 0 || hunk_bytes % unit_bytes != 0)
        return fail(reason, "unsupported hunk size");
    if (logical_bytes > hunk_bytes * kCHDMaxHunks) return fail(reason, "the CHD holds more hunks than a disc");

    if (compressed) {
        uint8_t m[kMapHeaderBytes + 40] = {};
        if (!read_at(f, map_offset, m, kMapHeaderBytes, file_size)) return fail(reason, "the CHD's hunk map is truncated");
        const uint64_t map_bytes = read_be(m, 4);
        if (map_bytes > file_size - map_offset - kMapHeaderBytes) return fail(reason, "the CHD's hunk map is truncated");
        if (m[12] > 32 || m[13] > 32 || m[14] > 32) return fail(reason, "the CHD's hunk map is damaged");
        const size_t tree = size_t(map_bytes < 40 ? map_bytes : 40);
        if (!read_at(f, map_offset + kMapHeaderBytes, m + kMapHeaderBytes, tree, file_size) ||
            !map_codes_fit(m + kMapHeaderBytes, tree))
            return fail(reason, "the CHD's hunk map is damaged");
    }

    // libchdr follows the chain until an offset of 0 or a short read.
    uint64_t offset = meta_offset;
    for (uint32_t n = 0; offset != 0; ++n) {
        uint8_t e[kMetadataHeaderBytes];
        if (!read_at(f, offset, e, sizeof e, file_size)) break;
        if (n == kCHDMaxMetadataEntries) return fail(reason, "the CHD's metadata chain does not end");
        offset = read_be(e + 8, 8);
    }
    return true;
}

bool chd_hunk_is_sound(FILE* f, const chd_header& header, uint32_t hunk) {
    if (header.compression[0] == 0) return true;
    if (!header.rawmap || hunk >= header.hunkcount) return false;
    const uint8_t* e = header.rawmap + uint64_t{hunk} * kMapEntryBytes;
    if (e[0] == kSelf) e = header.rawmap + read_be(e + 4, 6) * kMapEntryBytes;  // never a copy itself (map check)
    if (e[0] > kCompressedLast) return true;
    const uint32_t codec = header.compression[e[0]];
    if (codec != CHD_CODEC_CD_ZLIB && codec != CHD_CODEC_CD_LZMA && codec != CHD_CODEC_CD_ZSTD) return true;
    // One ECC flag bit per frame, then the length in 2 bytes (3 from 64 KiB hunks).
    const uint32_t frames = header.hunkbytes / CD_FRAME_SIZE;
    const uint32_t ecc_bytes = (frames + 7) / 8;
    const uint32_t length_bytes = header.hunkbytes < 65536 ? 2 : 3;
    const uint32_t header_bytes = ecc_bytes + length_bytes;
    const uint64_t length = read_be(e + 1, 3);
    uint8_t inner[(kCHDMaxHunkBytes / CD_FRAME_SIZE + 7) / 8 + 3];
    if (length < header_bytes || header_bytes > sizeof inner) return false;
    if (fseeko(f, off_t(read_be(e + 4, 6)), SEEK_SET) != 0 || std::fread(inner, 1, header_bytes, f) != header_bytes)
        return false;
    return read_be(inner + ecc_bytes, int(length_bytes)) <= length - header_bytes;
}

bool chd_map_is_sound(const chd_header& header, uint64_t file_size, std::string* reason) {
    if (header.compression[0] == 0) return true;  // whole hunks at stored offsets, read as such
    if (!header.rawmap || header.mapentrybytes != kMapEntryBytes) return fail(reason, "the CHD's hunk map is damaged");
    for (uint64_t hunk = 0; hunk < header.hunkcount; ++hunk) {
        const uint8_t* e = header.rawmap + hunk * kMapEntryBytes;
        const uint8_t kind = e[0];
        const uint64_t length = read_be(e + 1, 3);
        const uint64_t offset = read_be(e + 4, 6);
        bool sound = false;
        if (kind <= kCompressedLast) {
            sound = header.compression[kind] != 0 && length <= header.hunkbytes && offset <= file_size &&
                    length <= file_size - offset;
        } else if (kind == kUncompressed) {
            sound = offset <= file_size && header.hunkbytes <= file_size - offset;
        } else if (kind == kSelf) {
            // An earlier hunk that is not a copy itself, so a read never recurses deeper.
            sound = offset < hunk && header.rawmap[offset * kMapEntryBytes] != kSelf;
        }
        if (!sound) return fail(reason, "the CHD's hunk map is damaged");
    }
    return true;
}

}  // namespace PS1
