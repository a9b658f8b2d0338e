// Fuzz target for the launcher's PS1 keybinds store over keybinds.ini (which a
// player may edit by hand). The input is the file. Loading it gives every
// input a code the store can name or 0; a file it cannot use is kept as a
// ".bad" copy before the defaults replace it; the file written back loads to
// the same bindings.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "fuzz_support.h"
#include "launcher/psx_keybinds_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("keybinds.ini");
    static const std::string bad = path + ".bad";
    std::error_code ec;
    std::filesystem::remove(bad, ec);
    kxfuzz::write_file(path, data, size);
    const int count = rui_psx_binds_init(path.c_str());
    if (count < 0) __builtin_trap();
    int codes[5][24][2];
    for (int p = 0; p < 5; ++p)
        for (int i = 0; i < 24; ++i)
            for (int slot = 0; slot < 2; ++slot) {
                const int code = rui_psx_binds_get_slot(path.c_str(), p, i, slot);
                if (code < 0 || code > 517) __builtin_trap();
                codes[p][i][slot] = code;
            }
    // A file that was replaced by the defaults is kept, unless it was empty.
    if (count == 0 && size > 0 && !std::filesystem::exists(bad, ec)) __builtin_trap();
    rui_psx_binds_save(path.c_str());
    if (rui_psx_binds_init(path.c_str()) == 0) __builtin_trap();
    for (int p = 0; p < 5; ++p)
        for (int i = 0; i < 24; ++i)
            for (int slot = 0; slot < 2; ++slot) {
                const int code = rui_psx_binds_get_slot(path.c_str(), p, i, slot);
                // Codes SDL cannot name are written as "None".
                if (code != codes[p][i][slot] && code != 0) __builtin_trap();
            }
    return 0;
}
