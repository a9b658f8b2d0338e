// Fuzz target for the binding files: the input is written as keybinds.ini,
// input.ini or config.ini (the first byte picks which) in this process's
// own folder, the run's data folder, and loaded by its
// reader. Codes read back stay in their ranges, and a load never writes
// over a file that exists.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/startup_state.h"
#include "fuzz_support.h"
#include "host/host_keymap.h"
#include "host/input_config.h"
#include "host/keybinds.h"

namespace {

const char* const kNames[] = {"keybinds.ini", "input.ini", "config.ini"};

void check_keybind_codes() {
    for (int p = 1; p <= kKeybindPlayers; ++p)
        for (int r = 0; r < kKeybindRows; ++r) {
            const int32_t a = psx_keybinds_get_button(p, r);
            const int32_t b = psx_keybinds_get_button_alt(p, r);
            if (a < 0 || uint32_t(a) > kKeybindMaxCode || b < 0 || uint32_t(b) > kKeybindMaxCode) __builtin_trap();
        }
    for (int i = 0; i < kKeybindGunconRows; ++i) {
        const int32_t c = psx_keybinds_guncon_get(i, 0);
        if (c < 0 || uint32_t(c) > kKeybindMaxCode) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string argv0 = kxfuzz::in_folder("kestrix");
    static const std::string anchor = kxfuzz::folder() + "/";
    static const bool files = [] {
        // The folder is the run's data folder, where the readers look.
        g_data_dir = kxfuzz::folder();
        // Every file exists, so that no reader writes a default one.
        for (const char* name : kNames) kxfuzz::write_file(kxfuzz::in_folder(name), nullptr, 0);
        return true;
    }();
    (void)files;
    const kxfuzz::Split in = kxfuzz::split(data, size);
    const int which = in.selector % 3;
    const std::string path = kxfuzz::in_folder(kNames[which]);
    kxfuzz::write_file(path, in.rest, in.size);
    const std::set<std::string> before = kxfuzz::listing();
    switch (which) {
        case 0:
            psx_keybinds_init(anchor.c_str());
            check_keybind_codes();
            break;
        case 1:
            load_input_config(argv0.c_str());
            break;
        default: {
            host_keymap_load(path.c_str());
            char label[64];
            for (int a = 0; a < kHostActionCount; ++a) (void)host_keymap_label(a, label, sizeof label);
            break;
        }
    }
    if (kxfuzz::listing() != before) __builtin_trap();
    kxfuzz::write_file(path, nullptr, 0);
    return 0;
}
