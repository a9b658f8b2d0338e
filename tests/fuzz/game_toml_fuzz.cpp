// Fuzz target for game.toml through the project's loader: the input is
// written as a title's game.toml in this process's own folder and loaded.
// A malformed file must end in the loader's error (an exception naming the
// problem), never a crash, and nothing in the folder may change. The
// folder's .gitignore makes it the project root, which the loader otherwise
// looks for in every folder up to the file system's root on every input.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "config/game_config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        kxfuzz::write_file(kxfuzz::in_folder(".gitignore"), nullptr, 0);
        return kxfuzz::in_folder("game.toml");
    }();
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    try {
        const KestrixV4::GameConfig cfg = KestrixV4::load_game_config(path);
        (void)KestrixV4::overlay_codegen_config_hash(cfg);
    } catch (const std::exception& e) {
        if (!*e.what()) __builtin_trap();  // an error says what is wrong
    }
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
