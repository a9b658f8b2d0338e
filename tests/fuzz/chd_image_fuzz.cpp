// Fuzz target for the CHD reader: the input is a CHD held in memory, opened
// as the disc would be, its track table and sectors read (which decompresses
// hunks) and its ISO9660 root walked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/chd_image.h"
#include "cdrom/iso_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kxfuzz::MemFile file("disc.chd");
    const std::string& path = file.fill(data, size);
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    uint8_t sector[2352];
    uint8_t q[12];
    bool valid = false;
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba : {0u, 16u, 17u, count / 2, count - 1, count}) {
        (void)reader.ReadSector(lba, sector);
        (void)reader.ReadRawSector(lba, sector);
        (void)reader.ReadSubChannelQ(lba, q, &valid);
    }
    for (int32_t t = 0; t <= int32_t(reader.TrackCount()) + 1; ++t) {
        (void)reader.TrackStartLBA(t);
        (void)reader.TrackIsAudio(t);
    }
    // The boot looks one level down; a few folders show the walk.
    int folders = 0;
    for (const PS1::ISOFileEntry& e : reader.ListFiles("")) {
        if (e.is_directory && e.name != "." && e.name != ".." && folders++ < 4) (void)reader.ListFiles(e.name);
    }
    return 0;
}
