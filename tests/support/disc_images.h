// Builders of small disc images for tests: raw Mode 2 Form 1 sectors with
// sync and header, cooked sectors, audio sectors, text files, and CHDs made
// with chdman.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kxtest {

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
// A program on PATH, or empty.
std::string find_program(const std::string& name);
// Runs a program with the arguments (no shell), output discarded; true on
// exit status 0.
bool run_program(const std::string& exe, const std::vector<std::string>& args);

// One ISO9660 directory record: identifier as stored (";1" included for
// files), extent, data length and the directory flag.
std::vector<uint8_t> directory_record(const std::string& identifier, uint32_t lba, uint32_t size,
                                      bool directory);

// The user data of an ISO9660 image, one 2048-byte block per sector, and
// where its directories and files landed. Tests may patch the bytes before
// writing them out.
struct IsoImage {
    std::vector<uint8_t> user;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::map<std::string, uint32_t> lba;   // path as added ("DATA/MAIN.EXE") -> extent
    std::map<std::string, uint32_t> size;  // path -> data length

    uint32_t sectors() const { return static_cast<uint32_t>(user.size() / 2048); }
    uint8_t* sector(uint32_t n) { return user.data() + std::size_t{n} * 2048; }
};

// Builds a small ISO9660 image: system area, primary volume descriptor at
// LBA 16, terminator, directories (records never cross a sector, so large
// directories span several), then files. Folders are made for the paths of
// added files; any depth is allowed.
class IsoBuilder {
public:
    explicit IsoBuilder(std::string volume_id = "KX TEST DISC");
    IsoBuilder& add_file(const std::string& path, std::vector<uint8_t> data);
    IsoBuilder& add_text(const std::string& path, const std::string& text);
    IsoBuilder& add_directory(const std::string& path);
    // Sectors of zeros after the last file, for images of a given length.
    IsoBuilder& pad_to(uint32_t sectors);
    IsoImage build() const;

private:
    struct Node;
    Node& node_for(const std::string& path, bool directory);
    std::string volume_id_;
    uint32_t pad_to_ = 0;
    std::shared_ptr<Node> root_;
};

// A raw 2352-byte Mode 2 Form 1 sector holding 2048 bytes of user data.
std::vector<uint8_t> raw_mode2_from_user(uint32_t lba, const uint8_t* user2048);
// Writes user data (2048 per sector) as a raw Mode 2 (or, with mode 1,
// Mode 1) image.
void write_raw_image(const std::filesystem::path& path, const std::vector<uint8_t>& user, int mode = 2);

// A PS-X EXE: the 2048-byte header ("PS-X EXE", pc, load address, text size)
// and a body of `body_bytes` bytes derived from the tag.
std::vector<uint8_t> psx_exe(uint32_t body_bytes, uint32_t tag);

}  // namespace kxtest
