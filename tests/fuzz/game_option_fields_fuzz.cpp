// Fuzz target for the persistent game option file (the small text file that
// keeps a game's own option settings across runs, which a player may edit).
// The input is the file; four fields of 1 and 2 bytes are bound to it as
// start-up binds them, then the game's initialising stores ask for their
// values and the debug report is built. Loading never writes the file, and
// a value the game gets is its own or one inside the field's range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "exec/abi/psx_game_options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("options.txt");
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();

    static const uint32_t addresses[] = {0x80010000u, 0x80010004u, 0x80010008u, 0x8001000Cu};
    static const uint8_t sizes[] = {1, 2, 2, 1};
    static const char* const names[] = {"volume", "vibration", "score", nullptr};
    static const int32_t minimums[] = {0, 0, -100, 0};
    static const int32_t maximums[] = {10, 1, 30000, 255};
    game_options_configure(path.c_str(), addresses, sizes, names, minimums, maximums, 4);
    for (int i = 0; i < 4; ++i) {
        const int32_t v = int32_t(psx_game_option_store(addresses[i], 0x7FFFFFFFu));
        if (v != 0x7FFFFFFF && (v < minimums[i] || v > maximums[i])) __builtin_trap();
    }
    static char report[3072];
    const int n = game_options_debug_json(report, sizeof report);
    if (n < 0 || std::strlen(report) >= sizeof report) __builtin_trap();
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
