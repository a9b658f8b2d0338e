// Fuzz target for a title's game_options.toml through the project's loader:
// the input is written as the file in this process's own folder and loaded.
// A malformed file must end in the loader's error (an exception naming the
// problem), never a crash, and nothing in the folder may change.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "config/game_options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("game_options.toml");
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    try {
        for (const KestrixV4::GameOption& o : KestrixV4::load_game_options(path).options) {
            if (o.size != 1 && o.size != 2) __builtin_trap();
            if (o.has_range && o.max < o.min) __builtin_trap();
        }
    } catch (const std::exception& e) {
        if (!*e.what()) __builtin_trap();  // an error says what is wrong
    }
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
