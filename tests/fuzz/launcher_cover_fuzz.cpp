// Fuzz target for the two outside files the cover and icon writers read: a
// downloaded cover checked before it is kept (even selector), and a memory
// card whose save icon becomes the desktop icon (odd). A cover is a PNG or
// JPEG of sane size or refused; an icon comes from a block in range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "launcher/cover/launcher_cover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    static const std::string path = kxfuzz::in_folder("input.bin");
    kxfuzz::write_file(path, in.rest, in.size);
    if (in.selector % 2 == 0) {
        int w = -1, h = -1;
        if (launcher_cover_check_file(path.c_str(), &w, &h) && (w <= 0 || h <= 0)) __builtin_trap();
    } else {
        static const char* const kSerials[] = {"SLUS-01234", "SCES-00001"};
        uint8_t rgba[16 * 16 * 4];
        int block = -1;
        if (launcher_icon_from_memcard(path.c_str(), kSerials, 2, rgba, &block) && (block < 1 || block > 15))
            __builtin_trap();
    }
    return 0;
}
