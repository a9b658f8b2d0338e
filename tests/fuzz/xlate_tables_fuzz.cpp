// Fuzz target for translation tables (translations/*.toml files of a mod
// that translates a game's text in place). The input is one table file,
// loaded for French as a start loads it; then 512 guest calls run the
// passes that write labels and messages into RAM at the table's addresses,
// and the report is asked for (its VRAM check reads the patches' pixels).
// Loading never writes a file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "mods/mod_session.h"
#include "mods/text/text_xlate.h"
#include "mods/title_mod_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CPUState cpu = kxfuzz::booted_cpu();
    static const std::string root = [] {
        memory_attach_cpu(&cpu);
        ::setenv("PSX_LANG", "fr", 1);
        const std::string dir = kxfuzz::in_folder("title");
        std::filesystem::create_directories(dir + "/translations");
        return dir;
    }();
    kxfuzz::write_file(root + "/translations/t.toml", data, size);
    const std::set<std::string> before = kxfuzz::listing();

    text_xlate_init(root, "en");
    for (int call = 0; call < 512; ++call) text_xlate_on_dispatch(&cpu, 0x80010000u);
    static char report[1 << 16];
    (void)text_xlate_debug_json("stats", report, sizeof report);
    (void)text_xlate_debug_json("vpatch", report, sizeof report);
    (void)text_xlate_debug_json("glyph", report, sizeof report);
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
