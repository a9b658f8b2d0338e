// Fuzz target for package archives. The first byte chooses: even, the rest
// is a ZIP archive whose directory and file entries are read; odd, three
// bytes of declared size (little-endian, kept to 256 KiB) and then a raw
// DEFLATE stream. A refusal must come with its text and leave nothing
// behind; what is read must be safe to join below a folder and exactly as
// large as declared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/checksum.h"
#include "fuzz_support.h"
#include "mods/packages/mod_packages.h"
#include "mods/packages/mod_zip.h"

namespace {

// Larger outputs are not expanded: filling them would slow every input
// without reaching other code.
constexpr uint32_t kLargestRead = 256u << 10;

void inflate_only(const uint8_t* data, size_t size) {
    if (size < 3) return;
    const size_t expected = (size_t(data[0]) | size_t(data[1]) << 8 | size_t(data[2]) << 16) % (kLargestRead + 1);
    std::string out = "stale";
    const bool ok = KestrixV4::inflate_deflate(data + 3, size - 3, expected, out);
    if (ok ? out.size() != expected : !out.empty()) __builtin_trap();
}

void archive(std::string_view bytes) {
    std::vector<KestrixV4::ZipEntry> entries;
    std::string error;
    if (!KestrixV4::read_zip_directory(bytes, entries, &error)) {
        if (error.empty() || !entries.empty()) __builtin_trap();
        return;
    }
    if (entries.size() > KestrixV4::kZipMaxEntries) __builtin_trap();
    uint64_t expanded = 0;
    for (const KestrixV4::ZipEntry& entry : entries) {
        std::string_view bare = entry.name;
        if (entry.directory) bare.remove_suffix(1);
        if (bare.find('\0') != std::string_view::npos || bare.find('\\') != std::string_view::npos ||
            !KestrixV4::safe_archive_name(bare))
            __builtin_trap();
        expanded += entry.uncompressed_size;
        if (expanded > KestrixV4::kZipMaxExpandedBytes) __builtin_trap();
        if (entry.directory || entry.uncompressed_size > kLargestRead) continue;
        std::string data = "stale";
        error.clear();
        if (KestrixV4::read_zip_entry(bytes, entry, data, &error)) {
            if (data.size() != entry.uncompressed_size || crc32_compute(data.data(), data.size()) != entry.crc32)
                __builtin_trap();
        } else if (!data.empty() || error.empty()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (!in.rest) return 0;
    if (in.selector & 1)
        inflate_only(in.rest, in.size);
    else
        archive(std::string_view(reinterpret_cast<const char*>(in.rest), in.size));
    return 0;
}
