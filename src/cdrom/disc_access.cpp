#include "cdrom/disc_access.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "cdrom/iso_reader.h"
#include "cdrom/host_span.h"
#include "cdrom/mod_disc_view.h"
#include "base/env_switches.h"

namespace {

PS1::ISOReader* reader_of(void* handle) { return static_cast<PS1::ISOReader*>(handle); }

int reader_track_count(PS1::ISOReader* r) {
    const std::size_t n = r->TrackCount();
    return n > static_cast<std::size_t>(INT32_MAX - 1) ? INT32_MAX - 1 : static_cast<int>(n);
}

bool extent_exists() { return g_mod_disc_view->extent_start() != 0; }

// True when the appended extent holds the LBA.
bool extent_holds(PS1::ISOReader* r, uint32_t lba) {
    const uint32_t start = g_mod_disc_view->extent_start();
    if (start == 0) return false;
    const uint32_t end = g_mod_disc_view->sector_count(r->GetSectorCount());
    return lba >= start && lba < end;
}

int read_sector_common(void* handle, uint32_t lba, uint8_t* buffer, int length, bool raw) {
    const int size = raw ? 2352 : 2048;
    PS1::ISOReader* r = reader_of(handle);
    if (!r || !buffer || length < size) return 0;
    const uint64_t t0 = host_span_begin();
    bool ok = true;
    if (g_mod_disc_view->read_extent(lba, raw ? 1 : 0, buffer, length) != 1)
        ok = raw ? r->ReadRawSector(lba, buffer) : r->ReadSector(lba, buffer);
    host_span_end(kHostSpanDiscRead, t0, lba);
    if (!ok) return 0;
    g_mod_disc_view->patch_sector(lba, raw ? 1 : 0, buffer, size);
    return 1;
}

bool env_source_clock_tape() {
    return base_env_on("PSX_CD_SOURCE_CLOCK_TAPE");
}

}  // namespace

extern "C" {

void* iso_open(const char* path) {
    if (!path) return nullptr;
    auto* r = new (std::nothrow) PS1::ISOReader();
    if (!r) return nullptr;
    if (!r->Open(path)) {
        delete r;
        return nullptr;
    }
    return r;
}

void iso_close(void* handle) { delete reader_of(handle); }

int iso_source_bin_path(void* handle, char* buffer, int size) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r || !buffer || size <= 0) return 0;
    const std::string path = r->GetBinPath();
    if (path.empty() || path.size() >= static_cast<std::size_t>(size)) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int iso_read_sector(void* handle, uint32_t lba, uint8_t* buffer, int length) {
    return read_sector_common(handle, lba, buffer, length, false);
}

int iso_read_raw_sector(void* handle, uint32_t lba, uint8_t* buffer, int length) {
    return read_sector_common(handle, lba, buffer, length, true);
}

void psx_source_subq(uint32_t lba, uint32_t track_start, int track, int audio, uint8_t* out) {
    if (!out) return;
    PS1::build_subq_record(lba, track_start, track, audio != 0, out);
}

int iso_read_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* out_valid) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r || !buffer || !out_valid || length < 12) return 0;
    const bool in_extent = extent_holds(r, lba);
    bool valid = false;
    if (env_source_clock_tape()) {
        if (!r->ReadSourceSubChannelQ(lba, buffer, &valid)) return 0;
        if (in_extent)
            psx_source_subq(lba, g_mod_disc_view->extent_start(), reader_track_count(r) + 1, 0,
                            buffer);
    } else if (in_extent) {
        psx_source_subq(lba, g_mod_disc_view->extent_start(), reader_track_count(r) + 1, 0,
                        buffer);
    } else if (!r->ReadSubChannelQ(lba, buffer, &valid)) {
        return 0;
    }
    *out_valid = 1;
    return 1;
}

int iso_read_cdda_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* out_valid) {
    return read_source_subq(handle, lba, buffer, length, out_valid);
}

int iso_find_file(void* handle, const char* path, uint32_t* out_lba, uint32_t* out_size) {
    PS1::ISOReader* r = reader_of(handle);
    PS1::ISOFileEntry entry;
    if (!r || !path || !out_lba || !out_size || !r->FindFile(path, entry) || entry.is_directory)
        return 0;
    *out_lba = entry.lba;
    *out_size = entry.size;
    return 1;
}

uint32_t iso_sector_count(void* handle) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r) return 0;
    return g_mod_disc_view->sector_count(r->GetSectorCount());
}

int iso_track_count(void* handle) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r) return 1;
    return reader_track_count(r) + (extent_exists() ? 1 : 0);
}

uint32_t iso_track_start_lba(void* handle, int track) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r) return 0;
    if (extent_exists() && track == reader_track_count(r) + 1)
        return g_mod_disc_view->extent_start();
    return r->TrackStartLBA(track);
}

uint32_t iso_track_pregap_lba(void* handle, int track) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r) return 0;
    if (extent_exists() && track == reader_track_count(r) + 1)
        return g_mod_disc_view->extent_start();
    return r->TrackPregapLBA(track);
}

int iso_track_is_audio(void* handle, int track) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r) return 0;
    if (extent_exists() && track == reader_track_count(r) + 1) return 0;
    return r->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(void* handle) {
    if (!handle) return 1;
    const int n = g_mod_disc_view->cdda_track_count();
    return n > 0 ? n : iso_track_count(handle);
}

uint32_t iso_cdda_track_start_lba(void* handle, int track) {
    if (g_mod_disc_view->cdda_track_count() > 0) return g_mod_disc_view->cdda_track_start(track);
    return iso_track_start_lba(handle, track);
}

uint32_t iso_cdda_track_pregap_lba(void* handle, int track) {
    if (g_mod_disc_view->cdda_track_count() > 0) return g_mod_disc_view->cdda_track_start(track);
    return iso_track_pregap_lba(handle, track);
}

int iso_cdda_track_is_audio(void* handle, int track) {
    if (!handle) return 0;
    const int n = g_mod_disc_view->cdda_track_count();
    if (n > 0) return track > 1 && track <= n ? 1 : 0;
    return iso_track_is_audio(handle, track);
}

uint32_t iso_cdda_sector_count(void* handle) {
    if (!handle) return 0;
    if (g_mod_disc_view->cdda_track_count() > 0) return g_mod_disc_view->cdda_track_start(0);
    return iso_sector_count(handle);
}

int iso_read_cdda_sector(void* handle, uint32_t lba, uint8_t* buffer, int length) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r || !buffer || length < 2352) return 0;
    if (g_mod_disc_view->cdda_track_count() <= 0) return iso_read_raw_sector(handle, lba, buffer, length);
    uint32_t disc_lba = 0;
    const int got = g_mod_disc_view->read_cdda_sector(lba, buffer, length, &disc_lba);
    if (got == 1) return 1;
    if (got == 2) return r->ReadRawSector(disc_lba, buffer) ? 1 : 0;
    return 0;
}

}  // extern "C"

int read_source_subq(void* handle, uint32_t lba, uint8_t* buffer, int length, int* out_valid) {
    PS1::ISOReader* r = reader_of(handle);
    if (!r || !buffer || !out_valid || length < 12) return 0;
    bool valid = false;
    if (!r->ReadSourceSubChannelQ(lba, buffer, &valid)) return 0;
    const int n = g_mod_disc_view->cdda_track_count();
    if (n > 0) {
        int a = 1;
        for (int i = 1; i <= n; ++i) {
            const uint32_t start = i == 1 ? 0 : g_mod_disc_view->cdda_track_start(i);
            if (start <= lba) a = i;
        }
        const uint32_t start = a == 1 ? 0 : g_mod_disc_view->cdda_track_start(a);
        psx_source_subq(lba, start, a, a > 1 && a <= n ? 1 : 0, buffer);
    } else if (extent_holds(r, lba)) {
        psx_source_subq(lba, g_mod_disc_view->extent_start(), reader_track_count(r) + 1, 0,
                        buffer);
    }
    *out_valid = 1;
    return 1;
}
