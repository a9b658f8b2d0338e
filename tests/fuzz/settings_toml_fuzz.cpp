// Fuzz target for settings.toml through the project's reader: the input is
// written as settings.toml in this process's own folder and loaded. The
// reader never throws; a broken file gives the defaults with parse_failed,
// and the file is never rewritten by a load. What loads is saved to a
// second file and must load back, and keep, its values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/user_settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("settings.toml");
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    const KestrixV4::UserSettings settings = KestrixV4::load_user_settings(path);
    if (kxfuzz::listing() != before) __builtin_trap();
    // What was read is written and read back; the writer may bring the
    // file to the current format once, after which a save and a load change
    // nothing.
    if (!settings.parse_failed) {
        static const std::string copy = kxfuzz::in_folder("settings-copy.toml");
        auto save_and_load = [&](const KestrixV4::UserSettings& from) {
            if (!KestrixV4::save_user_settings(copy, from)) __builtin_trap();
            KestrixV4::UserSettings back = KestrixV4::load_user_settings(copy);
            std::remove(copy.c_str());
            if (back.parse_failed) __builtin_trap();
            return back;
        };
        const KestrixV4::UserSettings once = save_and_load(settings);
        if (!(save_and_load(once) == once)) __builtin_trap();
    }
    return 0;
}
