// Fuzz target for memory-card files: the input is written as a card file in
// this process's own folder and loaded into slot 1 as a start does (the
// 128 KiB image and any extension data after it), summarised as the
// launcher does, and every sector is read back. A load never writes the
// file, and a file of the wrong size gives an empty slot.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/memcard.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("card1.mcd");
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();

    const MemcardSlotConfig config{path.c_str(), 1, "", 0};
    memcard_init_slots(kxfuzz::folder().c_str(), &config);
    const bool present = memcard_is_present(0) != 0;
    if (present != (size >= MEMCARD_SIZE)) __builtin_trap();
    uint8_t sector[MEMCARD_SECTOR_SIZE];
    for (uint32_t s = 0; s < MEMCARD_SECTORS; ++s) {
        const bool read = memcard_read_sector(0, s, sector) == 0;
        if (read != present) __builtin_trap();
        if (read && std::memcmp(sector, data + size_t(s) * MEMCARD_SECTOR_SIZE, sizeof sector) != 0)
            __builtin_trap();
    }
    if (memcard_read_sector(0, MEMCARD_SECTORS, sector) == 0) __builtin_trap();
    MemcardSummary summary{};
    if (memcard_summary_path(path.c_str(), &summary) != 0) __builtin_trap();
    if (summary.used_blocks < 0 || summary.used_blocks > summary.total_blocks) __builtin_trap();
    (void)memcard_reload_bound();
    if (memcard_is_dirty(0)) __builtin_trap();
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
