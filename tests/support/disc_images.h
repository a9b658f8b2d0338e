// Builders of small disc images for tests: raw Mode 2 Form 1 sectors with
// sync and header, cooked sectors, audio sectors, text files, and CHDs made
// with chdman.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kxtest {

// A fresh, empty folder under the system temp folder, removed on
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// User data of a data sector: the tag as a little-endian u32, then a pattern
// derived from it, so each sector of each file is recognisable.
std::vector<uint8_t> user_data(uint32_t tag);
// A raw 2352-byte Mode 2 Form 1 sector: sync, BCD header of lba + 150, mode
// 2, subheader, user data of the tag at byte 24.
std::vector<uint8_t> raw_mode2_sector(uint32_t lba, uint32_t tag);
// A raw 2352-byte Mode 1 sector: user data at byte 16.
std::vector<uint8_t> raw_mode1_sector(uint32_t lba, uint32_t tag);
// 2352 bytes of audio derived from the tag (no sync pattern).
std::vector<uint8_t> audio_sector(uint32_t tag);
// A primary volume descriptor's user data with a volume id and root extent.
std::vector<uint8_t> volume_descriptor(const std::string& volume_id, uint32_t root_lba,
                                       uint32_t root_size);

// Tag of sector `index` of file number `file`.
inline uint32_t sector_tag(uint32_t file, uint32_t index) { return file * 100000u + index; }

void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> read_bytes(const std::filesystem::path& path);

// Raw Mode 2 data file of `count` sectors of file number `file`; sector 16
// holds a volume descriptor when `with_pvd`.
void write_raw_data_file(const std::filesystem::path& path, uint32_t file, uint32_t count,
                         bool with_pvd = false);
// Cooked 2048-byte file of `count` sectors.
void write_cooked_file(const std::filesystem::path& path, uint32_t file, uint32_t count,
                       bool with_pvd = false);
// Audio file of `count` 2352-byte sectors.
void write_audio_file(const std::filesystem::path& path, uint32_t file, uint32_t count);

// The chdman program, or empty when it is not installed.
std::string find_chdman();
// Runs chdman with the arguments (no shell); true on exit status 0.
bool run_chdman(const std::vector<std::string>& args);

}  // namespace kxtest
