// The package archive reader: a ZIP central directory, its stored and
// deflated entries, and a DEFLATE decoder of our own. Archives come from
// outside, so every offset, size and code is checked before use and no
// output grows past the size the archive declares. Stateless; any thread.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace KestrixV4 {

// What plain package archives need, and no more.
inline constexpr size_t kZipMaxEntries = 4096;
inline constexpr uint64_t kZipMaxExpandedBytes = UINT64_C(268435456);
// DEFLATE can reach about 1000:1 on runs of one byte; package content (text,
// images, patches) stays far below this, so a higher ratio over this floor is
// an archive built to fill the disk.
inline constexpr uint64_t kZipMaxExpansionRatio = 250;
inline constexpr uint64_t kZipRatioFloorBytes = UINT64_C(16) << 20;

struct ZipEntry {
    // Every '\' turned into '/'; a directory keeps its final '/'.
    std::string name;
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint32_t compressed_size = 0;
    uint32_t uncompressed_size = 0;
    uint32_t local_header_offset = 0;
    bool directory = false;
};

// One canonical Huffman code.
struct DeflateHuffman {
    // Codes of each length 0 to 15.
    std::array<uint16_t, 16> counts{};
    // The symbols with a code, by code length, then by symbol number.
    std::vector<uint16_t> symbols;
};

// Reads and checks the whole central directory, names included, before the
// caller writes anything. Two entries of one name, link entries and an
// absurd expansion ratio are refused here too.
bool read_zip_directory(std::string_view archive, std::vector<ZipEntry>& entries, std::string* error);
// The expanded data of a file entry, checked against its CRC-32; `data` is
// empty on failure.
bool read_zip_entry(std::string_view archive, const ZipEntry& entry, std::string& data, std::string* error);

// Decodes one raw DEFLATE stream; true when it yields exactly `expected`
// bytes. Input after the final block is ignored; `output` is empty on
// failure.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected, std::string& output);
// False when a length is above 15, every length is 0, or the lengths
// over-subscribe the code space. Incomplete codes are accepted.
bool build_huffman(std::span<const uint8_t> lengths, DeflateHuffman& code);

}  // namespace KestrixV4
