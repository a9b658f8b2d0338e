// Diagnostic record of the CD-ROM drive read by the DMA history.
#pragma once
#include <cstdint>

struct CdromDebugSnapshot {
    int32_t lba;
    int32_t sector_size;
    int32_t sector_size_alt;  // used when sector_size is below 1
    int32_t sector_read_pos;
    uint8_t sector_available;
    uint8_t mode;
};

// Fills the record; returns 0 (record zeroed, lba -1) when the drive cannot
// describe itself.
int cdrom_debug_snapshot(CdromDebugSnapshot* out);
