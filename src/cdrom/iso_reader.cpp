#include "cdrom/iso_reader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "cdrom/chd_image.h"
#include "cdrom/cue_sheet.h"
#include "cdrom/disc_path.h"

namespace fs = std::filesystem;

namespace PS1 {
namespace {

uint8_t to_bcd(uint32_t v) { return static_cast<uint8_t>(v + (v / 10) * 6); }

// Common declared sector size of the tracks in file i: 0 none, -1 mixed.
int32_t sector_size_hint(const std::vector<KestrixV4::CueTrackRef>& tracks, std::size_t file) {
    int32_t hint = 0;
    for (const KestrixV4::CueTrackRef& t : tracks) {
        if (t.file_index != file || t.sector_size == 0) continue;
        const int32_t size = static_cast<int32_t>(t.sector_size);
        if (hint == 0) hint = size;
        else if (hint != size) return -1;
    }
    return hint;
}

// Opens a regular file for reading and returns its size; FIFOs and devices
// are refused so that an open never blocks.
std::unique_ptr<std::ifstream> open_stored_file(const std::string& path, uint64_t* size) {
    if (!KestrixV4::is_regular_file_path(path)) return nullptr;
    std::error_code ec;
    const uintmax_t n = fs::file_size(path, ec);
    if (ec) return nullptr;
    // Unbuffered: every read is one whole sector at a fresh position, so a
    // stream buffer would only copy and over-read.
    auto stream = std::make_unique<std::ifstream>();
    stream->rdbuf()->pubsetbuf(nullptr, 0);
    stream->open(path, std::ios::binary);
    if (!*stream) return nullptr;
    *size = n;
    return stream;
}

// Reads `size` bytes at `byte` of a stored file; the stream's error state
// is cleared before and after, so one failed read does not stick.
bool read_stored(BinSegment& seg, uint64_t byte, uint8_t* out, std::size_t size) {
    std::ifstream& in = *seg.stream;
    in.clear();
    in.seekg(static_cast<std::streamoff>(byte));
    if (!in) {
        in.clear();
        return false;
    }
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
    const bool ok = in.gcount() == static_cast<std::streamsize>(size);
    in.clear();
    return ok;
}

// Where the user data of a stored 2352-byte sector begins: byte 16 of a
// sector whose header says Mode 1, else byte 24, where a Mode 2 Form 1
// sector keeps it (audio has no header and is read there too).
std::size_t raw_user_offset(const uint8_t* sector) {
    const bool mode1 = std::memcmp(sector, kCDSyncPattern, sizeof kCDSyncPattern) == 0 && sector[15] == 1;
    return mode1 ? 16 : 24;
}

}  // namespace

void put_msf(uint64_t frames, uint8_t* out) {
    out[0] = to_bcd(static_cast<uint32_t>(frames / 4500));
    out[1] = to_bcd(static_cast<uint32_t>((frames / 75) % 60));
    out[2] = to_bcd(static_cast<uint32_t>(frames % 75));
}

uint16_t subq_crc(const uint8_t* record) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc = static_cast<uint16_t>(crc ^ (uint16_t{record[i]} << 8));
        for (int b = 0; b < 8; ++b) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return static_cast<uint16_t>(~crc);
}

void build_subq_record(uint32_t lba, uint32_t start, int32_t track, bool audio, uint8_t* out) {
    out[0] = audio ? 0x01 : 0x41;
    out[1] = to_bcd(static_cast<uint32_t>(track));
    out[2] = lba >= start ? 1 : 0;
    const uint64_t rel = lba >= start ? uint64_t{lba} - start : uint64_t{start} - lba;
    put_msf(rel, out + 3);
    out[6] = 0;
    put_msf(uint64_t{lba} + 150, out + 7);
    const uint16_t crc = subq_crc(out);
    out[10] = static_cast<uint8_t>(crc >> 8);
    out[11] = static_cast<uint8_t>(crc & 0xFF);
}

bool stored_file_is_raw(std::istream& stream, uint64_t file_size, int32_t hint, bool* out_raw) {
    if (hint == -1 || hint == 2336) return false;
    if (hint != 0) {
        *out_raw = hint == 2352;
        return true;
    }
    uint8_t head[12] = {};
    stream.clear();
    stream.seekg(0);
    stream.read(reinterpret_cast<char*>(head), sizeof head);
    const std::streamsize got = stream.gcount();
    stream.clear();
    if (got == 12) *out_raw = std::memcmp(head, kCDSyncPattern, 12) == 0;
    else *out_raw = file_size % 2352 == 0;
    return true;
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

void ISOReader::Close() {
    chd.reset();
    for (BinSegment& s : segments) {
        if (s.stream) s.stream->close();
    }
    segments.clear();
    tracks.clear();
    spans.clear();
    sector_count = 0;
    volume_id.clear();
    bin_path.clear();
    root_lba = 0;
    root_size = 0;
    open = false;
}

bool ISOReader::Open(const std::string& path) {
    Close();
    open_error.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (path.empty() || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none)
        return false;
    if (KestrixV4::path_has_extension_ci(path, ".chd")) return OpenCHD(path);
    return OpenBinFiles(path, KestrixV4::path_has_extension_ci(path, ".cue"));
}

bool ISOReader::OpenCHD(const std::string& path) {
    // A CHD is opened by path inside libchdr; only regular files go there.
    if (!KestrixV4::is_regular_file_path(path)) return false;
    auto state = std::make_unique<CHDState>();
    std::vector<CDTrack> table;
    if (!open_chd_state(path, state.get(), &table, &open_error)) return false;
    chd = std::move(state);
    tracks = std::move(table);
    bin_path = path;
    open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = 0;
        root_size = 0;
    }
    return true;
}

bool ISOReader::OpenBinFiles(const std::string& path, bool is_cue) {
    std::vector<std::string> files;
    std::vector<KestrixV4::CueTrackRef> sheet_tracks;
    if (is_cue) {
        const KestrixV4::CueSheet sheet = KestrixV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        for (const KestrixV4::CueFileRef& f : sheet.files) files.push_back(f.path);
        sheet_tracks = sheet.tracks;
    } else {
        files.push_back(path);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        uint64_t size = 0;
        std::unique_ptr<std::ifstream> stream = open_stored_file(files[i], &size);
        if (!stream || size < 1) {
            Close();
            return false;
        }
        bool raw = false;
        if (!stored_file_is_raw(*stream, size, sector_size_hint(sheet_tracks, i), &raw)) {
            Close();
            return false;
        }
        const uint64_t count = size / (raw ? 2352 : 2048);
        if (count > kMaxDiscLba) {
            Close();
            return false;
        }
        BinSegment seg;
        seg.path = files[i];
        seg.stream = std::move(stream);
        seg.first_lba = 0;
        seg.sector_count = static_cast<uint32_t>(count);
        seg.raw = raw;
        segments.push_back(std::move(seg));
    }

    if (!LayoutSegments(sheet_tracks)) {
        Close();
        return false;
    }
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
    bin_path = segments.front().path;
    open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_lba = 0;
        root_size = 0;
    }
    return true;
}

// Lays the files out one after another. Declared pregaps and postgaps get
// LBAs of their own that read as zeros. All positions are computed in 64 bits
// and a layout past the LBA limit is refused.
bool ISOReader::LayoutSegments(const std::vector<KestrixV4::CueTrackRef>& sheet_tracks) {
    uint64_t next = 0;
    auto add_span = [&](uint64_t start, uint64_t count, int32_t seg, uint64_t offset) {
        spans.push_back(BinSpan{static_cast<uint32_t>(start), static_cast<uint32_t>(count), seg,
                                static_cast<uint32_t>(offset)});
    };
    for (std::size_t s = 0; s < segments.size(); ++s) {
        segments[s].first_lba = static_cast<uint32_t>(next);
        const uint64_t n = segments[s].sector_count;
        uint64_t pos = 0;
        std::vector<const KestrixV4::CueTrackRef*> own;
        for (const KestrixV4::CueTrackRef& t : sheet_tracks) {
            if (t.file_index == s) own.push_back(&t);
        }
        for (std::size_t j = 0; j < own.size(); ++j) {
            const KestrixV4::CueTrackRef& t = *own[j];
            const uint64_t begin = t.has_index0 ? t.index0 : t.index1;
            const uint64_t o = std::max(pos, begin);
            const uint64_t p = std::min(n, o);
            if (p > pos) {
                add_span(next, p - pos, static_cast<int32_t>(s), pos);
                next += p - pos;
            }
            uint64_t q = next;
            if (t.pregap > 0) {
                if (next + t.pregap > kMaxDiscLba) return false;
                add_span(next, t.pregap, -1, 0);
                q = next + t.pregap;
            }
            const uint64_t start = q + (t.index1 >= p ? t.index1 - p : 0);
            if (start > kMaxDiscLba) return false;
            tracks.push_back(CDTrack{t.number, t.audio, static_cast<uint32_t>(start),
                                     static_cast<uint32_t>(next)});
            if (t.postgap > 0) {
                uint64_t m = n;
                if (j + 1 < own.size()) {
                    const KestrixV4::CueTrackRef& u = *own[j + 1];
                    const uint64_t ubegin = u.has_index0 ? u.index0 : u.index1;
                    m = std::min(n, std::max(p, ubegin));
                }
                if (m > p) {
                    add_span(q, m - p, static_cast<int32_t>(s), p);
                    q += m - p;
                }
                if (q + t.postgap > kMaxDiscLba) return false;
                add_span(q, t.postgap, -1, 0);
                q += t.postgap;
                pos = m;
            } else {
                pos = p;
            }
            next = q;
        }
        if (n > pos) {
            if (next + (n - pos) > kMaxDiscLba) return false;
            add_span(next, n - pos, static_cast<int32_t>(s), pos);
            next += n - pos;
        }
    }
    sector_count = static_cast<uint32_t>(next);
    return true;
}

std::optional<BinSpan> ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan& s : spans) {
        if (lba >= s.start_lba && uint64_t{lba} < uint64_t{s.start_lba} + s.count) return s;
    }
    return std::nullopt;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!open || !out) return false;
    if (chd) return read_chd_user(*chd, lba, out);
    const std::optional<BinSpan> span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(out, 0, 2048);
        return true;
    }
    BinSegment& seg = segments[static_cast<std::size_t>(span->segment)];
    const uint64_t position = uint64_t{lba} - span->start_lba + span->segment_offset;
    if (seg.raw) {
        uint8_t sector[2352];
        if (!read_stored(seg, position * 2352, sector, sizeof sector)) return false;
        std::memcpy(out, sector + raw_user_offset(sector), 2048);
        return true;
    }
    return read_stored(seg, position * 2048, out, 2048);
}

bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!open || !out) return false;
    if (chd) return read_chd_sector(*chd, lba, out);
    const std::optional<BinSpan> span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(out, 0, 2352);
        return true;
    }
    BinSegment& seg = segments[static_cast<std::size_t>(span->segment)];
    if (!seg.raw) return false;
    const uint64_t position = uint64_t{lba} - span->start_lba + span->segment_offset;
    return read_stored(seg, position * 2352, out, 2352);
}

bool ISOReader::ReadStoredSector(uint32_t lba, uint8_t* out, std::size_t* out_size) {
    if (!out_size) return false;
    if (ReadRawSector(lba, out)) {
        *out_size = 2352;
        return true;
    }
    if (!ReadSector(lba, out)) return false;
    *out_size = 2048;
    return true;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!open) return 0;
    if (chd) return chd->total_frames;
    return sector_count;
}

const CDTrack* ISOReader::FindTrack(int32_t number) const {
    for (const CDTrack& t : tracks) {
        if (t.number == number) return &t;
    }
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int32_t number) const {
    const CDTrack* t = FindTrack(number);
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int32_t number) const {
    const CDTrack* t = FindTrack(number);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int32_t number) const {
    const CDTrack* t = FindTrack(number);
    return t ? t->audio : false;
}

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t sector[2048];
    if (!ReadSector(16, sector)) return false;
    if (sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0) return false;
    std::string id;
    for (int i = 40; i < 72; ++i) {
        if (sector[i] != 0x00 && sector[i] != 0x20) id.push_back(static_cast<char>(sector[i]));
    }
    auto le32 = [&](int at) {
        return uint32_t{sector[at]} | (uint32_t{sector[at + 1]} << 8) |
               (uint32_t{sector[at + 2]} << 16) | (uint32_t{sector[at + 3]} << 24);
    };
    volume_id = std::move(id);
    root_lba = le32(158);
    root_size = le32(166);
    return true;
}

bool ISOReader::FirstFileIsRaw(const std::string& path, bool* out_raw) {
    if (!out_raw) return false;
    std::string file = path;
    int32_t hint = 0;
    if (KestrixV4::path_has_extension_ci(path, ".cue")) {
        const KestrixV4::CueSheet sheet = KestrixV4::parse_cue_sheet(path);
        if (!sheet.ok || sheet.files.empty()) return false;
        file = sheet.files.front().path;
        hint = sector_size_hint(sheet.tracks, 0);
    }
    uint64_t size = 0;
    std::unique_ptr<std::ifstream> stream = open_stored_file(file, &size);
    if (!stream || size < 1) return false;
    bool raw = false;
    if (!stored_file_is_raw(*stream, size, hint, &raw)) return false;
    *out_raw = raw;
    return true;
}

void ISOReader::BuildSubQ(uint32_t lba, uint8_t* out) const {
    int32_t number = 1;
    if (!tracks.empty() && lba >= tracks.front().pregap_lba) {
        std::size_t i = 0;
        while (i + 1 < tracks.size() && tracks[i + 1].pregap_lba <= lba) ++i;
        number = tracks[i].number;
    }
    const CDTrack* t = FindTrack(number);
    build_subq_record(lba, t ? t->start_lba : 0, number, t ? t->audio : false, out);
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* out, bool* out_valid) {
    if (!open || !out || !out_valid) return false;
    BuildSubQ(lba, out);
    *out_valid = true;
    return true;
}

bool ISOReader::ReadSourceSubChannelQ(uint32_t lba, uint8_t* out, bool* out_valid) {
    return ReadSubChannelQ(lba, out, out_valid);
}

}  // namespace PS1
