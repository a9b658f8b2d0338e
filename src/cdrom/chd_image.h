// CHD side of the disc image reader: track metadata, the LBA map and the
// one-hunk cache over libchdr.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"

struct _chd_file;

namespace PS1 {

enum class CHDTrackMode : uint32_t {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

inline constexpr uint32_t kCHDFrameBytes = 2448;  // 2352 sector + 96 subcode

// What a track mode keeps of each sector at the start of its frame: the
// whole 2352 bytes, the 2336 after the header (Mode 2), or only user data
// (chdman's cooked MODE1 and MODE2_FORM1 keep 2048, MODE2_FORM2 2324); and
// where the 2048 user bytes begin in the frame.
struct CHDModeLayout {
    uint32_t stored_bytes = 2352;
    uint32_t user_offset = 24;
};
CHDModeLayout chd_mode_layout(CHDTrackMode mode);

struct CHDSpan {
    uint32_t start_lba = 0;
    uint32_t count = 0;
    uint64_t chd_frame = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool present = true;  // false: a pregap the CHD does not store (zeros)
};

struct CHDState {
    CHDState() = default;
    ~CHDState();
    CHDState(const CHDState&) = delete;
    CHDState& operator=(const CHDState&) = delete;

    _chd_file* file = nullptr;
    std::FILE* stream = nullptr;  // what libchdr reads through; closed after it
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    int32_t cached_hunk = -1;
    uint32_t total_frames = 0;
    std::vector<uint8_t> hunk_buffer;
    std::vector<CHDSpan> spans;
    std::string path;          // for messages
    int64_t reported_hunk = -1;  // the last hunk whose failure was logged
    // Counters for measuring the cache; not used for decisions.
    uint64_t frame_reads = 0;
    uint64_t hunk_loads = 0;
};

// One track entry of the CHD metadata ('CHT2' or the older 'CHTR').
struct CHDTrackMeta {
    int32_t track = 0;
    std::string type;
    std::string subtype;
    int32_t frames = 0;
    int32_t pregap = 0;
    std::string pgtype;
    std::string pgsub;
    int32_t postgap = 0;
};

// Parses one metadata text; `v2` selects the 'CHT2' form, otherwise 'CHTR'
// (no pregap fields).
bool parse_chd_track_metadata(const char* text, bool v2, CHDTrackMeta* out);

// Maps a TYPE word (exact case) to its mode; false when unknown.
bool chd_track_mode_from_type(const std::string& type, CHDTrackMode* out);

// Builds the LBA map and the track table from the metadata entries in order.
// physical_frames bounds the frames the tracks may use (hunk count times
// frames per hunk). Fails on a track out of sequence, no frames, an unknown
// TYPE, a layout beyond the LBA limit or the stored frames, or no track.
bool layout_chd_tracks(const std::vector<CHDTrackMeta>& meta, uint64_t physical_frames,
                       std::vector<CHDSpan>* spans, std::vector<CDTrack>* tracks,
                       uint32_t* total_frames, std::string* error);

// The first span holding the LBA, or null.
const CHDSpan* chd_span_at(const CHDState& state, uint32_t lba);

// One 2352-byte frame of an LBA as stored (a cooked mode's user data starts
// at byte 0); audio frames come back byte-swapped to little-endian samples.
bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out2352, CHDTrackMode* out_mode);

// The 2048 user bytes of an LBA.
bool read_chd_user(CHDState& state, uint32_t lba, uint8_t* out2048);

// The whole 2352-byte sector of an LBA: a Mode 2 track that keeps 2336
// bytes gets its sync and header back. A track that keeps only user data
// has no whole sector to give and fails, as a cooked image does.
bool read_chd_sector(CHDState& state, uint32_t lba, uint8_t* out2352);

// Opens the CHD at path and fills the state; fails on any of the checks.
bool open_chd_state(const std::string& path, CHDState* state, std::vector<CDTrack>* tracks,
                    std::string* error);

}  // namespace PS1
