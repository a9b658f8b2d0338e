// The program's entry. For now it loads and checks a title's configuration
// and prints what it found; the real start-up takes over from here later.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>

#include "config/game_config.h"

static int usage(const char* argv0) {
    std::fprintf(stderr, "Usage: %s --game path/to/game.toml\n", argv0);
    return 2;
}

int main(int argc, char** argv) {
    std::string game;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--game" && i + 1 < argc && game.empty())
            game = argv[++i];
        else
            return usage(argv[0]);
    }
    if (game.empty()) return usage(argv[0]);

    try {
        const KestrixV4::GameConfig cfg = KestrixV4::load_game_config(game);
        fmt::print("{} | id {} | region {} | exe {} | load 0x{:08X} | entry 0x{:08X} | text 0x{:X} | discs {}\n",
                   cfg.name, cfg.id.empty() ? "-" : cfg.id, cfg.region.empty() ? "-" : cfg.region,
                   cfg.exe.empty() ? "-" : cfg.exe.string(), cfg.load_address, cfg.entry_pc, cfg.text_size,
                   cfg.discs.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kestrix: %s\n", e.what());
        return 1;
    }
}
