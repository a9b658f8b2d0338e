// The package archive reader and its DEFLATE decoder. Codes are decoded one
// bit at a time from their canonical counts, with no lookup tables to build
// per block; archives are small and read once.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "core/checksum.h"
#include "mods/packages/mod_packages.h"
#include "mods/packages/mod_zip.h"

namespace KestrixV4 {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50u;
constexpr uint32_t kCentralSignature = 0x02014b50u;
constexpr uint32_t kLocalSignature = 0x04034b50u;
constexpr size_t kEndRecordBytes = 22;
constexpr size_t kCentralRecordBytes = 46;
constexpr size_t kLocalHeaderBytes = 30;
// An end record and the longest comment it can carry.
constexpr size_t kEndSearchBytes = kEndRecordBytes + 65535;
constexpr int kMaxCodeBits = 15;
// Unix, macOS and other hosts put st_mode in the high half of the external
// attributes; Windows marks a link with the reparse-point attribute in the
// low half. Either marks a link whatever "version made by" names, since a
// tool may name any host.
constexpr uint32_t kModeTypeMask = 0170000;
constexpr uint32_t kModeSymlink = 0120000;
constexpr uint32_t kReparsePoint = 0x400;

uint16_t le16(std::string_view b, size_t at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
uint32_t le32(std::string_view b, size_t at) {
    return uint32_t(le16(b, at)) | uint32_t(le16(b, at + 2)) << 16;
}

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// --- DEFLATE ---

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                        33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Input bits, least significant first. Whole bytes are loaded ahead into a
// 64-bit register; running out fails only when a bit is actually needed.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool bits(int count, uint32_t& value) {
        if (!fill(count)) return false;
        value = uint32_t(buffer_ & ((uint64_t(1) << count) - 1));
        buffer_ >>= count;
        held_ -= count;
        return true;
    }

    // One symbol, the code's first bit being its most significant.
    bool decode(const DeflateHuffman& code, int& symbol) {
        fill(kMaxCodeBits);
        int value = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxCodeBits; ++len) {
            if (held_ == 0) return false;
            value |= int(buffer_ & 1);
            buffer_ >>= 1;
            --held_;
            const int count = code.counts[len];
            if (value < first + count) {
                symbol = code.symbols[size_t(index + value - first)];
                return true;
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return false;
    }

    // Drops the rest of the current byte and hands back the bytes loaded
    // ahead, so that a stored block reads from a byte position.
    size_t align() {
        const int whole = held_ / 8;
        pos_ -= size_t(whole);
        buffer_ = 0;
        held_ = 0;
        return pos_;
    }
    void skip_to(size_t pos) { pos_ = pos; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }

private:
    // Loads whole bytes until `count` bits are held or the input ends.
    bool fill(int count) {
        while (held_ < count) {
            if (pos_ == size_) return false;
            buffer_ |= uint64_t(data_[pos_++]) << held_;
            held_ += 8;
        }
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t buffer_ = 0;
    int held_ = 0;
};

struct FixedCodes {
    DeflateHuffman literal;
    DeflateHuffman distance;
};

const FixedCodes& fixed_codes() {
    static const FixedCodes codes = [] {
        FixedCodes c;
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        build_huffman(lengths, c.literal);
        uint8_t distances[32];
        std::fill(distances, distances + 32, 5);
        build_huffman(distances, c.distance);
        return c;
    }();
    return codes;
}

class Inflater {
public:
    Inflater(const uint8_t* data, size_t size, uint8_t* out, size_t capacity)
        : in_(data, size), out_(out), capacity_(capacity) {}

    bool run() {
        for (uint32_t final_block = 0; !final_block;) {
            uint32_t type = 0;
            if (!in_.bits(1, final_block) || !in_.bits(2, type)) return false;
            bool ok = false;
            switch (type) {
                case 0: ok = stored(); break;
                case 1: ok = codes(fixed_codes().literal, fixed_codes().distance); break;
                case 2: ok = dynamic(); break;
                default: return false;
            }
            if (!ok) return false;
        }
        return pos_ == capacity_;
    }

private:
    bool stored() {
        const size_t at = in_.align();
        if (in_.size() - at < 4) return false;
        const uint8_t* p = in_.data() + at;
        const uint32_t len = uint32_t(p[0] | p[1] << 8);
        const uint32_t nlen = uint32_t(p[2] | p[3] << 8);
        if (len != (~nlen & 0xFFFFu)) return false;
        if (len > capacity_ - pos_ || len > in_.size() - at - 4) return false;
        std::memcpy(out_ + pos_, p + 4, len);
        pos_ += len;
        in_.skip_to(at + 4 + len);
        return true;
    }

    bool dynamic() {
        uint32_t hlit = 0, hdist = 0, hclen = 0;
        if (!in_.bits(5, hlit) || !in_.bits(5, hdist) || !in_.bits(4, hclen)) return false;
        hlit += 257;
        hdist += 1;
        hclen += 4;
        uint8_t order_lengths[19] = {};
        for (uint32_t i = 0; i < hclen; ++i) {
            uint32_t len = 0;
            if (!in_.bits(3, len)) return false;
            order_lengths[kCodeLengthOrder[i]] = uint8_t(len);
        }
        DeflateHuffman length_code;
        if (!build_huffman(order_lengths, length_code)) return false;

        uint8_t lengths[288 + 32] = {};
        const uint32_t total = hlit + hdist;
        for (uint32_t index = 0; index < total;) {
            int symbol = 0;
            if (!in_.decode(length_code, symbol)) return false;
            if (symbol < 16) {
                lengths[index++] = uint8_t(symbol);
                continue;
            }
            uint8_t repeated = 0;
            uint32_t extra = 0, run = 0;
            if (symbol == 16) {
                if (index == 0) return false;
                repeated = lengths[index - 1];
                if (!in_.bits(2, extra)) return false;
                run = 3 + extra;
            } else if (symbol == 17) {
                if (!in_.bits(3, extra)) return false;
                run = 3 + extra;
            } else {
                if (!in_.bits(7, extra)) return false;
                run = 11 + extra;
            }
            if (run > total - index) return false;
            std::fill(lengths + index, lengths + index + run, repeated);
            index += run;
        }
        DeflateHuffman literal, distance;
        if (!build_huffman(std::span<const uint8_t>(lengths, hlit), literal)) return false;
        if (!build_huffman(std::span<const uint8_t>(lengths + hlit, hdist), distance)) return false;
        return codes(literal, distance);
    }

    bool codes(const DeflateHuffman& literal, const DeflateHuffman& distance) {
        for (;;) {
            int symbol = 0;
            if (!in_.decode(literal, symbol)) return false;
            if (symbol < 256) {
                if (pos_ == capacity_) return false;
                out_[pos_++] = uint8_t(symbol);
                continue;
            }
            if (symbol == 256) return true;
            if (symbol > 285) return false;
            uint32_t extra = 0;
            if (!in_.bits(kLengthExtra[symbol - 257], extra)) return false;
            const size_t length = kLengthBase[symbol - 257] + extra;
            int dsym = 0;
            if (!in_.decode(distance, dsym) || dsym >= 30) return false;
            if (!in_.bits(kDistanceExtra[dsym], extra)) return false;
            const size_t dist = kDistanceBase[dsym] + extra;
            if (dist > pos_ || length > capacity_ - pos_) return false;
            // One byte at a time: an overlapping copy repeats what it wrote.
            uint8_t* to = out_ + pos_;
            const uint8_t* from = to - dist;
            for (size_t i = 0; i < length; ++i) to[i] = from[i];
            pos_ += length;
        }
    }

    BitReader in_;
    uint8_t* out_;
    size_t capacity_;
    size_t pos_ = 0;
};

}  // namespace

bool build_huffman(std::span<const uint8_t> lengths, DeflateHuffman& code) {
    code.counts.fill(0);
    code.symbols.clear();
    for (uint8_t len : lengths) {
        if (len > kMaxCodeBits) return false;
        ++code.counts[len];
    }
    if (code.counts[0] == lengths.size()) return false;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
        left <<= 1;
        left -= code.counts[len];
        if (left < 0) return false;
    }
    uint16_t offsets[kMaxCodeBits + 2] = {};
    for (int len = 1; len <= kMaxCodeBits; ++len) offsets[len + 1] = uint16_t(offsets[len] + code.counts[len]);
    code.symbols.assign(offsets[kMaxCodeBits + 1], 0);
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
        if (lengths[symbol] != 0) code.symbols[offsets[lengths[symbol]]++] = uint16_t(symbol);
    return true;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::string& output) {
    output.assign(expected, '\0');
    Inflater inflater(data, size, reinterpret_cast<uint8_t*>(output.data()), expected);
    if (inflater.run()) return true;
    output.clear();
    output.shrink_to_fit();
    return false;
}

bool read_zip_directory(std::string_view archive, std::vector<ZipEntry>& entries, std::string* error) {
    entries.clear();
    const size_t size = archive.size();
    if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");
    size_t end = size - kEndRecordBytes;
    const size_t lowest = size > kEndSearchBytes ? size - kEndSearchBytes : 0;
    while (le32(archive, end) != kEndSignature) {
        if (end == lowest) return fail(error, "ZIP end record is missing");
        --end;
    }
    const uint32_t count = le16(archive, end + 10);
    const uint32_t directory_size = le32(archive, end + 12);
    const uint32_t directory_offset = le32(archive, end + 16);
    if (count > kZipMaxEntries || uint64_t(directory_offset) + directory_size > size)
        return fail(error, "ZIP central directory is invalid");

    std::vector<ZipEntry> read;
    read.reserve(count);
    // Names as the file system would see them, so "a/./b" meets "a/b".
    std::set<std::string> seen;
    uint64_t expanded = 0;
    size_t at = directory_offset;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < kCentralRecordBytes || le32(archive, at) != kCentralSignature)
            return fail(error, "ZIP entry record is invalid");
        if (le16(archive, at + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
        ZipEntry entry;
        entry.method = le16(archive, at + 10);
        if (entry.method != 0 && entry.method != 8) return fail(error, "ZIP compression method is not supported");
        const size_t name_len = le16(archive, at + 28);
        const size_t record_end =
            at + kCentralRecordBytes + name_len + le16(archive, at + 30) + le16(archive, at + 32);
        if (record_end > size) return fail(error, "ZIP entry name is truncated");
        entry.crc32 = le32(archive, at + 16);
        entry.compressed_size = le32(archive, at + 20);
        entry.uncompressed_size = le32(archive, at + 24);
        entry.local_header_offset = le32(archive, at + 42);
        entry.name.assign(archive.substr(at + kCentralRecordBytes, name_len));
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        entry.directory = !entry.name.empty() && entry.name.back() == '/';
        const std::string_view bare =
            std::string_view(entry.name).substr(0, entry.name.size() - (entry.directory ? 1 : 0));
        // The system cuts a path at a NUL byte, so such a name would write
        // somewhere other than the path that was checked.
        if (bare.find('\0') != std::string_view::npos || !safe_archive_name(bare))
            return fail(error, "unsafe ZIP path: " + entry.name);
        // A second entry of one name would silently win over the first (a
        // second manifest.toml over the one that was checked).
        if (!seen.insert(std::filesystem::path(std::string(bare)).lexically_normal().string()).second)
            return fail(error, "duplicate ZIP entry: " + entry.name);
        const uint32_t attributes = le32(archive, at + 38);
        if (((attributes >> 16) & kModeTypeMask) == kModeSymlink || (attributes & kReparsePoint))
            return fail(error, "ZIP entry is a symbolic link: " + entry.name);
        expanded += entry.uncompressed_size;
        if (expanded > kZipMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
        read.push_back(std::move(entry));
        at = record_end;
    }
    if (expanded > kZipRatioFloorBytes && expanded / kZipMaxExpansionRatio > size)
        return fail(error, "ZIP archive expands " + std::to_string(expanded / size) +
                               " times its size; refused as a decompression bomb");
    entries = std::move(read);
    return true;
}

bool read_zip_entry(std::string_view archive, const ZipEntry& entry, std::string& data, std::string* error) {
    data.clear();
    const size_t size = archive.size();
    const size_t at = entry.local_header_offset;
    if (at > size || size - at < kLocalHeaderBytes || le32(archive, at) != kLocalSignature)
        return fail(error, "ZIP local entry is invalid");
    const uint64_t start = uint64_t(at) + kLocalHeaderBytes + le16(archive, at + 26) + le16(archive, at + 28);
    if (start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const std::string_view payload = archive.substr(size_t(start), entry.compressed_size);
    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size)
            return fail(error, "stored ZIP entry has inconsistent size");
        data.assign(payload);
    } else if (entry.method == 8) {
        if (!inflate_deflate(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                             entry.uncompressed_size, data))
            return fail(error, "cannot inflate ZIP entry: " + entry.name);
    } else {
        return fail(error, "ZIP compression method is not supported");
    }
    if (crc32_compute(data.data(), data.size()) != entry.crc32) {
        data.clear();
        return fail(error, "ZIP entry checksum failed: " + entry.name);
    }
    return true;
}

}  // namespace KestrixV4
