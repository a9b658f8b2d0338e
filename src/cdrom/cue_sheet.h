// Cue sheets: the FILE and TRACK lines of a sheet, read into a record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrixV4 {

struct CueFileRef {
    std::string name;     // as written in the sheet
    std::string path;     // resolved against the sheet's folder
    bool binary = false;  // type word BINARY
    bool exists = false;  // path names an existing regular file
};

struct CueTrackRef {
    int32_t number = 0;
    bool audio = false;
    uint64_t file_index = 0;
    uint32_t index1 = 0;  // sectors from the start of the file
    uint32_t index0 = 0;
    bool has_index0 = false;
    uint32_t pregap = 0;  // sectors not stored in the file
    uint32_t postgap = 0;
    uint32_t sector_size = 0;  // 2048, 2336, 2352, or 0 when the type does not say
};

struct CueSheet {
    bool ok = false;  // the file could be read, even if nothing in it is usable
    std::vector<CueFileRef> files;
    std::vector<CueTrackRef> tracks;

    bool usable() const;
    bool has_non_binary_file() const;
    std::size_t data_file_index() const;
};

// Cue sheets above this size are not read: a mislabelled disc image would
// otherwise be scanned as one enormous line.
inline constexpr uint64_t kCueSheetMaxBytes = 1u << 20;

CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& folder,
                                                const std::string& name);

}  // namespace KestrixV4
