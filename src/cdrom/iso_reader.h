// Disc image reader: CHD, cue sheet with BINARY files, or one raw or cooked
// image, seen as a flat run of sectors addressed by LBA (LBA 0 is the first
// stored sector; no 150-sector offset) with a track table.
#pragma once
#include <cstdint>
#include <fstream>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdrom/cue_sheet.h"

namespace PS1 {

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // start of the pregap; start_lba when none
};

struct BinSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;  // -1: a gap that reads as zeros
    uint32_t segment_offset = 0;
};

struct BinSegment {
    std::string path;
    std::unique_ptr<std::ifstream> stream;
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;  // 2352-byte sectors; otherwise 2048
};

struct CHDState;

// One directory record: the identifier up to its ";" version suffix ("." and
// ".." for the special identifiers 0x00 and 0x01), extent and data length.
struct ISOFileEntry {
    std::string name;
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

// A directory listing reads at most this much of an extent, however large
// the recorded size: a crafted record must not make us allocate gigabytes.
inline constexpr uint32_t kMaxDirectoryBytes = 1u << 20;

// Highest LBA count a layout may reach; larger tables are refused rather
// than wrapped.
inline constexpr uint64_t kMaxDiscLba = 0x7FFFFFFFu;

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return open; }
    // Why the last Open of a CHD failed ("the CHD's hunk map is truncated");
    // empty when it did not fail or the image is of another kind.
    const std::string& OpenError() const { return open_error; }

    bool ReadSector(uint32_t lba, uint8_t* out2048);
    bool ReadRawSector(uint32_t lba, uint8_t* out2352);
    // The sector as the image keeps it: the whole 2352 bytes where it has
    // them, else the 2048 user bytes; out_size says which.
    bool ReadStoredSector(uint32_t lba, uint8_t* out2352, std::size_t* out_size);

    uint32_t GetSectorCount() const;
    std::size_t TrackCount() const { return tracks.size(); }
    uint32_t TrackStartLBA(int32_t number) const;
    uint32_t TrackPregapLBA(int32_t number) const;
    bool TrackIsAudio(int32_t number) const;
    std::optional<BinSpan> SpanForLBA(uint32_t lba) const;

    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    uint64_t GetRootDirectory() const {
        return uint64_t{root_lba} | (uint64_t{root_size} << 32);
    }
    bool ParseVolumeDescriptor();

    // ISO9660 files of the root directory and of directories one level
    // below it. Names compare without case and without the ";1" suffix.
    static uint32_t Read733(const uint8_t* field);
    // Decodes one directory record; `available` is how many bytes from
    // `record` may be read. Records that do not fit are refused.
    bool ParseDirectoryRecord(const uint8_t* record, std::size_t available,
                              ISOFileEntry& entry) const;
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& directory);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    std::size_t ReadFile(const std::string& path, uint8_t* buffer, std::size_t buffer_size);
    uint32_t GetFileSize(const std::string& path);

    static bool FirstFileIsRaw(const std::string& path, bool* out_raw);

    bool ReadSubChannelQ(uint32_t lba, uint8_t* out12, bool* out_valid);
    bool ReadSourceSubChannelQ(uint32_t lba, uint8_t* out12, bool* out_valid);

    // The CHD state while a CHD is open (null otherwise); benchmarks read
    // its hunk counters.
    const CHDState* GetCHDState() const { return chd.get(); }

private:
    bool OpenCHD(const std::string& path);
    bool OpenBinFiles(const std::string& path, bool is_cue);
    bool LayoutSegments(const std::vector<KestrixV4::CueTrackRef>& sheet_tracks);
    const CDTrack* FindTrack(int32_t number) const;
    void BuildSubQ(uint32_t lba, uint8_t* out12) const;

    bool open = false;
    std::string open_error;
    std::string volume_id;
    std::string bin_path;
    uint32_t root_lba = 0;
    uint32_t root_size = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    uint32_t sector_count = 0;
    std::unique_ptr<CHDState> chd;
};

// Decides whether a stored file holds 2352-byte sectors. hint is the common
// sector size its tracks declare (0 none, -1 mixed); -1 and 2336 refuse.
bool stored_file_is_raw(std::istream& stream, uint64_t file_size, int32_t hint, bool* out_raw);

// The 12 bytes that open every data sector.
inline constexpr uint8_t kCDSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Writes `frames` as three BCD bytes: minutes, seconds, frames.
void put_msf(uint64_t frames, uint8_t* out3);

// CRC-16/GSM of bytes 0-9 of a Q record (the stored, inverted value).
uint16_t subq_crc(const uint8_t* record);

// Fills a 12-byte Q record: control/ADR, BCD track, index, relative time to
// `start`, absolute time of lba + 150, CRC high byte first.
void build_subq_record(uint32_t lba, uint32_t start, int32_t track, bool audio, uint8_t* out12);

// The text after the last "/" or "\" (all of it when there is none).
std::string last_component(const std::string& path);

// The boot executable's name from a SYSTEM.CNF text: what follows the first
// "cdrom:", without leading separators, up to the ";" or white space, with
// each "\" written as "/" and runs of separators kept as one. Empty when
// the text names none.
std::string boot_name_from_system_cnf(const uint8_t* text, std::size_t length);

}  // namespace PS1

// An executable larger than its header plus this is not read.
inline constexpr uint32_t kMaxBootExecutableBody = 8u << 20;

// Reads the boot executable of the disc image: the file the hint names (its
// last component, then its last folder and file), else the one SYSTEM.CNF
// boots. Returns the bytes after the 2048-byte header, allocated with
// malloc and owned by the caller, or null; out_name gets the path as found.
uint8_t* psx_read_disc_boot_image(const std::string& hint, const std::string& disc_path,
                                  std::size_t* out_size, std::string* out_name);
