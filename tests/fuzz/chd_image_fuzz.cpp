// Fuzz target for the CHD reader: the input is a CHD held in memory, opened
// as the disc would be, its track table and sectors read (which decompresses
// hunks) and its ISO9660 root walked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"
#include "disc_walk.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kxfuzz::MemFile file("disc.chd");
    const std::string& path = file.fill(data, size);
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    kxfuzz::walk_disc(reader);
    return 0;
}
