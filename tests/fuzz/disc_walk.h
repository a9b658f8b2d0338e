// What a boot and the drive ask of an opened disc, for the disc fuzz targets:
// sectors at the edges and the middle, the track table, the root folder and a
// few folders below it.
#pragma once

#include <cstdint>

#include "cdrom/iso_reader.h"

namespace kxfuzz {

inline void walk_disc(PS1::ISOReader& reader) {
    uint8_t sector[2352];
    uint8_t q[12];
    bool valid = false;
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba : {0u, 1u, 16u, 17u, count / 2, count - 1, count}) {
        (void)reader.ReadRawSector(lba, sector);
        (void)reader.ReadSector(lba, sector);
        (void)reader.ReadSubChannelQ(lba, q, &valid);
        (void)reader.SpanForLBA(lba);
    }
    for (int32_t t = 0; t <= int32_t(reader.TrackCount()) + 1; ++t) {
        (void)reader.TrackStartLBA(t);
        (void)reader.TrackPregapLBA(t);
        (void)reader.TrackIsAudio(t);
    }
    int folders = 0;
    for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
        if (e.is_directory && e.name != "." && e.name != ".." && folders++ < 4) (void)reader.ListFiles(e.name);
    }
}

}  // namespace kxfuzz
