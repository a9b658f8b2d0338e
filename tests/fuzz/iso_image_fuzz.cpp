// Fuzz target for the BIN/ISO sector reader and the ISO9660 directory walk:
// the input is a disc image held in memory (a raw 2352-byte or cooked
// 2048-byte image, as the reader decides), mounted and walked the way the
// boot reads it: sectors, the root and the folders below it, SYSTEM.CNF and
// the executable it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cdrom/iso_reader.h"
#include "disc_walk.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kxfuzz::MemFile file("disc.bin");
    const std::string& path = file.fill(data, size);
    PS1::ISOReader reader;
    if (!reader.Open(path)) return 0;
    kxfuzz::walk_disc(reader);
    PS1::ISOFileEntry entry;
    if (reader.FindFile("SYSTEM.CNF", entry)) {
        std::vector<uint8_t> text(4096);
        const size_t n = reader.ReadFile("SYSTEM.CNF", text.data(), text.size());
        if (n > text.size()) __builtin_trap();
        (void)PS1::boot_name_from_system_cnf(text.data(), n);
    }
    reader.Close();

    size_t exe_size = 0;
    std::string name;
    uint8_t* exe = psx_read_disc_boot_image("", path, &exe_size, &name);
    if (exe && exe_size > kMaxBootExecutableBody) __builtin_trap();
    std::free(exe);
    return 0;
}
