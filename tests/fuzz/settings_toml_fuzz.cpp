// Fuzz target for settings.toml through the project's reader: the input is
// written as settings.toml in this process's own folder and loaded. The
// reader never throws; a broken file gives the defaults with parse_failed,
// and the file is never rewritten by a load. What loads is saved to a
// second file and must load back, and keep, its values. That round trip
// depends only on the values read, and most inputs read values an earlier
// input already took through it (the defaults above all); those are not
// written and read twice more.
#include <cstddef>
#include <cstdint>
#include <deque>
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
    // The last values taken through the round trip, newest first.
    static std::deque<KestrixV4::UserSettings> checked;
    bool seen = false;
    for (const KestrixV4::UserSettings& old : checked)
        if ((seen = old == settings)) break;
    if (!settings.parse_failed && !seen) {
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
        checked.push_front(settings);
        if (checked.size() > 64) checked.pop_back();
    }
    return 0;
}
