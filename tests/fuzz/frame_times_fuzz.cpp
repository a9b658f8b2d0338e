// Fuzz target for the replay frame-time log writer: the input is the packed
// entries it is given (16 bytes a frame). The CSV it writes has the header and
// one line per frame, each of five numbers that unpack the entries.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "fuzz_support.h"
#include "state/session_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("frame_times.csv");
    replay_frame_times_begin(path.c_str());
    const size_t frames = size / 16;
    for (size_t i = 0; i < frames; ++i) {
        uint64_t us_state = 0, cycles_pal = 0;
        std::memcpy(&us_state, data + 16 * i, 8);
        std::memcpy(&cycles_pal, data + 16 * i + 8, 8);
        replay_frame_times_append(us_state, cycles_pal);
    }
    replay_frame_times_write();
    std::string text;
    if (!base_read_file(path, text, nullptr)) __builtin_trap();
    const std::string header = "vblank,us,state,cycles,pal\n";
    if (text.compare(0, header.size(), header) != 0) __builtin_trap();
    size_t pos = header.size(), line = 0;
    for (; pos < text.size(); ++line) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos || line >= frames) __builtin_trap();
        unsigned long long vblank = 0, us = 0, cycles = 0;
        unsigned state = 0, pal = 0;
        if (std::sscanf(text.c_str() + pos, "%llu,%llu,%u,%llu,%u", &vblank, &us, &state, &cycles, &pal) != 5)
            __builtin_trap();
        uint64_t us_state = 0, cycles_pal = 0;
        std::memcpy(&us_state, data + 16 * line, 8);
        std::memcpy(&cycles_pal, data + 16 * line + 8, 8);
        if (vblank != line || us != us_state >> 8 || state != (us_state & 0xFF) || cycles != cycles_pal >> 1 ||
            pal != (cycles_pal & 1))
            __builtin_trap();
        pos = end + 1;
    }
    if (line != frames) __builtin_trap();
    replay_frame_times_begin(nullptr);
    return 0;
}
