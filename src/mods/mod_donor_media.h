// Donor media: user-supplied files, N64 ROMs and PlayStation discs that mod
// packages read data from, verified against a declared size and SHA-256.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KestrixV4 {

using ModMediaBuffer = std::shared_ptr<const std::vector<uint8_t>>;

// Opens the user's copy, builds the format's canonical image ("file",
// "n64-rom", "psx-disc" or "psx-mode2") and checks it against `size` and the
// lower-case hex `sha256`. On failure `out` stays empty and `error` (when
// given) holds the reason.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, ModMediaBuffer& out, std::string* error = nullptr);

// A read-only view of a "psx-mode2" image (2336 bytes a sector: subheader,
// then user data) that finds and reads files through its ISO9660 tree.
class ModMode2Disc {
public:
    ModMode2Disc(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool find(const std::string& path, uint32_t& first_sector, uint32_t& byte_size) const;
    bool read(const std::string& path, std::vector<uint8_t>& out) const;

private:
    const uint8_t* data_;
    std::size_t size_;
};

}  // namespace KestrixV4
