#include "cdrom/chd_image.h"

#include "cdrom/chd_guard.h"

#include "base/log.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace PS1 {
namespace {

struct ModeName {
    const char* type;
    CHDTrackMode mode;
    CHDModeLayout layout;
};

// A Mode 2 frame of 2336 bytes starts with the 8-byte subheader.
constexpr ModeName kModes[] = {
    {"MODE1", CHDTrackMode::Mode1, {2048, 0}},
    {"MODE1_RAW", CHDTrackMode::Mode1Raw, {2352, 16}},
    {"MODE2", CHDTrackMode::Mode2, {2336, 8}},
    {"MODE2_FORM1", CHDTrackMode::Mode2Form1, {2048, 0}},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2, {2324, 0}},
    {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix, {2336, 8}},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw, {2352, 24}},
    {"AUDIO", CHDTrackMode::Audio, {2352, 24}},
};

constexpr int kMaxTracks = 99;

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

CHDState::~CHDState() {
    if (file) chd_close(file);
    if (stream) std::fclose(stream);
}

CHDModeLayout chd_mode_layout(CHDTrackMode mode) {
    for (const ModeName& m : kModes) {
        if (m.mode == mode) return m.layout;
    }
    return {};
}

bool chd_track_mode_from_type(const std::string& type, CHDTrackMode* out) {
    for (const ModeName& m : kModes) {
        if (type == m.type) {
            *out = m.mode;
            return true;
        }
    }
    return false;
}

bool parse_chd_track_metadata(const char* text, bool v2, CHDTrackMeta* out) {
    if (!text || !out) return false;
    char type[64] = {}, subtype[64] = {}, pgtype[64] = {}, pgsub[64] = {};
    CHDTrackMeta m;
    if (v2) {
        if (std::sscanf(text,
                        "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s "
                        "PGSUB:%63s POSTGAP:%d",
                        &m.track, type, subtype, &m.frames, &m.pregap, pgtype, pgsub,
                        &m.postgap) != 8)
            return false;
    } else {
        if (std::sscanf(text, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &m.track, type,
                        subtype, &m.frames) != 4)
            return false;
    }
    m.type = type;
    m.subtype = subtype;
    m.pgtype = pgtype;
    m.pgsub = pgsub;
    *out = std::move(m);
    return true;
}

bool layout_chd_tracks(const std::vector<CHDTrackMeta>& meta, uint64_t physical_frames,
                       std::vector<CHDSpan>* spans, std::vector<CDTrack>* tracks,
                       uint32_t* total_frames, std::string* error) {
    spans->clear();
    tracks->clear();
    uint64_t running = 0;
    uint64_t cursor = 0;
    for (std::size_t k = 0; k < meta.size() && k < static_cast<std::size_t>(kMaxTracks); ++k) {
        const CHDTrackMeta& m = meta[k];
        if (m.track != static_cast<int32_t>(k + 1)) {
            set_error(error, "track out of sequence");
            return false;
        }
        if (m.frames <= 0) {
            set_error(error, "track without frames");
            return false;
        }
        CHDTrackMode mode;
        if (!chd_track_mode_from_type(m.type, &mode)) {
            set_error(error, "unsupported track type " + m.type);
            return false;
        }
        const uint64_t frames = static_cast<uint64_t>(m.frames);
        const uint64_t pregap_lba = running;
        uint64_t index1 = running;
        if (m.pregap >= 1) {
            const uint64_t pregap = static_cast<uint64_t>(m.pregap);
            if (!m.pgtype.empty() && (m.pgtype[0] == 'V' || m.pgtype[0] == 'v')) {
                index1 = running + std::min(frames, pregap);
            } else {
                if (running + pregap > kMaxDiscLba) {
                    set_error(error, "track layout beyond the LBA limit");
                    return false;
                }
                spans->push_back(CHDSpan{static_cast<uint32_t>(running),
                                         static_cast<uint32_t>(pregap), 0, mode, false});
                running += pregap;
                index1 = running;
            }
        }
        if (running + frames > kMaxDiscLba) {
            set_error(error, "track layout beyond the LBA limit");
            return false;
        }
        if (cursor + frames > physical_frames) {
            set_error(error, "track frames beyond the stored hunks");
            return false;
        }
        spans->push_back(CHDSpan{static_cast<uint32_t>(running), static_cast<uint32_t>(frames),
                                 cursor, mode, true});
        tracks->push_back(CDTrack{m.track, mode == CHDTrackMode::Audio,
                                  static_cast<uint32_t>(index1),
                                  static_cast<uint32_t>(pregap_lba)});
        cursor += (frames + 3) / 4 * 4;
        running += frames;
    }
    if (tracks->empty()) {
        set_error(error, "no track");
        return false;
    }
    *total_frames = static_cast<uint32_t>(running);
    return true;
}

bool open_chd_state(const std::string& path, CHDState* state, std::vector<CDTrack>* tracks,
                    std::string* error) {
    state->cached_hunk = -1;
    state->path = path;
    // libchdr trusts what it reads; the file is checked before it opens it,
    // and it reads through this handle so that the hunks can be checked too.
    uint64_t file_size = 0;
    state->stream = std::fopen(path.c_str(), "rb");
    if (!state->stream) {
        set_error(error, "cannot open the CHD");
        return false;
    }
    if (std::string reason; !chd_file_is_sound(state->stream, &reason, &file_size)) {
        set_error(error, reason);
        return false;
    }
    chd_file* file = nullptr;
    if (chd_open_file(state->stream, CHD_OPEN_READ, nullptr, &file) != CHDERR_NONE || !file) {
        set_error(error, "cannot open the CHD");
        return false;
    }
    state->file = file;
    const chd_header* header = chd_get_header(file);
    if (!header || header->hunkbytes == 0 || header->hunkbytes % kCHDFrameBytes != 0) {
        set_error(error, "unsupported hunk size");
        return false;
    }
    if (std::string reason; !chd_map_is_sound(*header, file_size, &reason)) {
        set_error(error, reason);
        return false;
    }
    state->hunk_bytes = header->hunkbytes;
    state->frames_per_hunk = header->hunkbytes / kCHDFrameBytes;
    state->hunk_buffer.assign(header->hunkbytes, 0);
    const uint64_t physical_frames = uint64_t{header->totalhunks} * state->frames_per_hunk;

    std::vector<CHDTrackMeta> meta;
    for (uint32_t k = 0; k < static_cast<uint32_t>(kMaxTracks); ++k) {
        // One byte more than the entry may fill, so the text always ends.
        char text[256] = {};
        uint32_t length = 0;
        bool v2 = true;
        chd_error err = chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, k, text, 255, &length,
                                         nullptr, nullptr);
        if (err != CHDERR_NONE) {
            v2 = false;
            std::memset(text, 0, sizeof text);
            err = chd_get_metadata(file, CDROM_TRACK_METADATA_TAG, k, text, 255, &length,
                                   nullptr, nullptr);
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE) {
                set_error(error, "cannot read the track metadata");
                return false;
            }
        }
        text[std::min<uint32_t>(length, 255)] = '\0';
        CHDTrackMeta m;
        if (!parse_chd_track_metadata(text, v2, &m)) {
            set_error(error, "malformed track metadata");
            return false;
        }
        meta.push_back(std::move(m));
    }
    return layout_chd_tracks(meta, physical_frames, &state->spans, tracks, &state->total_frames,
                             error);
}

const CHDSpan* chd_span_at(const CHDState& state, uint32_t lba) {
    for (const CHDSpan& s : state.spans) {
        if (lba >= s.start_lba && uint64_t{lba} < uint64_t{s.start_lba} + s.count) return &s;
    }
    return nullptr;
}

bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* out_mode) {
    const CHDSpan* span = chd_span_at(state, lba);
    if (!span || !out) return false;
    if (out_mode) *out_mode = span->mode;
    if (!span->present) {
        std::memset(out, 0, 2352);
        return true;
    }
    if (state.frames_per_hunk == 0) return false;
    const uint64_t frame = span->chd_frame + (lba - span->start_lba);
    const uint64_t hunk = frame / state.frames_per_hunk;
    if (hunk >= (uint64_t{1} << 32) || hunk > static_cast<uint64_t>(INT32_MAX)) return false;
    const uint64_t slot = frame % state.frames_per_hunk;
    if (slot * kCHDFrameBytes + 2352 > state.hunk_buffer.size()) return false;
    ++state.frame_reads;
    if (state.cached_hunk != static_cast<int32_t>(hunk)) {
        ++state.hunk_loads;
        const char* why = nullptr;
        if (!chd_hunk_is_sound(state.stream, *chd_get_header(state.file), static_cast<uint32_t>(hunk)))
            why = "its CD codec's lengths do not fit the hunk";
        else if (const chd_error err = chd_read(state.file, static_cast<uint32_t>(hunk), state.hunk_buffer.data());
                 err != CHDERR_NONE)
            why = chd_error_string(err);
        if (why) {
            state.cached_hunk = -1;
            // Once per hunk in a row: a game retrying the sector would
            // otherwise fill the log.
            if (state.reported_hunk != int64_t(hunk))
                base_logf("kestrix: CHD %s: hunk %llu does not decode (%s); sector %u reads as an error\n",
                          state.path.c_str(), static_cast<unsigned long long>(hunk), why, lba);
            state.reported_hunk = int64_t(hunk);
            return false;
        }
        state.cached_hunk = static_cast<int32_t>(hunk);
    }
    const uint8_t* src = state.hunk_buffer.data() + slot * kCHDFrameBytes;
    if (span->mode == CHDTrackMode::Audio) {
        for (std::size_t i = 0; i < 2352; i += 2) {
            out[i] = src[i + 1];
            out[i + 1] = src[i];
        }
    } else {
        std::memcpy(out, src, 2352);
    }
    return true;
}

bool read_chd_user(CHDState& state, uint32_t lba, uint8_t* out) {
    if (!out) return false;
    uint8_t frame[2352];
    CHDTrackMode mode = CHDTrackMode::Mode1;
    if (!read_chd_raw(state, lba, frame, &mode)) return false;
    std::memcpy(out, frame + chd_mode_layout(mode).user_offset, 2048);
    return true;
}

bool read_chd_sector(CHDState& state, uint32_t lba, uint8_t* out) {
    const CHDSpan* span = chd_span_at(state, lba);
    if (!span || !out) return false;
    const CHDModeLayout layout = chd_mode_layout(span->mode);
    if (span->present && layout.stored_bytes < 2336) return false;
    if (layout.stored_bytes == 2352 || !span->present) return read_chd_raw(state, lba, out, nullptr);
    uint8_t frame[2352];
    if (!read_chd_raw(state, lba, frame, nullptr)) return false;
    std::memcpy(out, kCDSyncPattern, sizeof kCDSyncPattern);
    put_msf(uint64_t{lba} + 150, out + 12);
    out[15] = 2;
    std::memcpy(out + 16, frame, 2336);
    return true;
}

}  // namespace PS1
