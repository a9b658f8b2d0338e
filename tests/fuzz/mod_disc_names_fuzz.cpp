// Fuzz target for the mod runtime's reads by name: the input is a disc image
// (raw 2352-byte or cooked 2048-byte, as the reader decides) committed as
// the mods' disc, and files are looked up and read through the modified
// view's own ISO 9660 walk, inside a read session and without one. A lookup
// answers a file of 1 to 737,280,000 bytes or nothing, and a read never
// writes past the size it reports.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exec/abi/psx_mod_disc.h"
#include "fuzz_support.h"
#include "mods/mod_machine_hooks.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

const char* const kNames[] = {"SYSTEM.CNF", "/data//readme.txt", "SLUS_000.01", "DATA", "\\A\\B\\C.BIN", "PSX.EXE"};

void read_all() {
    for (const char* name : kNames) {
        uint32_t lba = 0, size = 0;
        if (psx_mod_disc_file_extent(name, &lba, &size) && (size == 0 || size > 737280000u)) __builtin_trap();
        uint32_t reported = 0;
        if (!psx_mod_read_disc_file(name, nullptr, 0, &reported) || reported > (1u << 20)) continue;
        std::vector<uint8_t> buf(reported + 16, 0xA5);
        uint32_t got = 0;
        if (psx_mod_read_disc_file(name, buf.data(), reported, &got) && got != reported) __builtin_trap();
        for (std::size_t i = reported; i < buf.size(); ++i)
            if (buf[i] != 0xA5) __builtin_trap();
        std::vector<uint8_t> sectors;
        std::string error;
        if (KestrixV4::mod_runtime_read_disc_file_sectors(name, 1u << 20, sectors, lba, size, &error)) {
            if (sectors.size() % 2048 != 0 || sectors.size() < size) __builtin_trap();
        } else if (error.rfind(std::string(name) + ": ", 0) != 0 || !sectors.empty()) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A plain file: the reads below open and measure the image some twenty
    // times an input, and each of those would follow a link through /proc
    // to an in-memory file.
    static const std::string path = kxfuzz::in_folder("disc.bin");
    kxfuzz::write_file(path, data, size);
    KestrixV4::runtime_mods().disc_path = path;
    read_all();
    KestrixV4::mod_runtime_disc_read_session_begin();
    read_all();
    KestrixV4::mod_runtime_disc_read_session_end();
    return 0;
}
