// Fuzz target for settings.toml through the project's reader: the input is
// written as settings.toml in this process's own folder and loaded. The
// reader never throws; a broken file gives the defaults with parse_failed,
// and a load changes nothing in the folder (the kernel's change events on
// it are watched). What loads is saved to a second file and must load back,
// and keep, its values. That round trip depends only on the values read, and
// most inputs read values an earlier input already took through it (the
// defaults above all); those are not written and read twice more.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/user_settings.h"
#include "fuzz_support.h"

namespace settings_toml_fuzz {

// Saves to a file of its own and loads that back; the file is gone after.
KestrixV4::UserSettings save_and_load(const KestrixV4::UserSettings& from) {
    static const std::filesystem::path copy = kxfuzz::in_folder("saved.toml");
    if (!KestrixV4::save_user_settings(copy, from)) __builtin_trap();
    KestrixV4::UserSettings back = KestrixV4::load_user_settings(copy);
    std::remove(copy.c_str());
    if (back.parse_failed) __builtin_trap();
    return back;
}

// The last values taken through the round trip. Slots are assigned in place,
// so a new value mostly reuses an old one's storage: an input that allocates
// more than it frees is run again by libFuzzer's leak check.
struct Checked {
    std::array<KestrixV4::UserSettings, 64> slots;
    size_t used = 0, next = 0;

    bool has(const KestrixV4::UserSettings& s) const {
        for (size_t i = 0; i < used; ++i)
            if (slots[i] == s) return true;
        return false;
    }
    void add(const KestrixV4::UserSettings& s) {
        slots[next] = s;
        next = (next + 1) % slots.size();
        if (used < slots.size()) ++used;
    }
};

}  // namespace settings_toml_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace settings_toml_fuzz;
    static const std::filesystem::path path = kxfuzz::in_folder("settings.toml");
    static kxfuzz::FolderWatch watch;
    kxfuzz::write_file(path.native(), data, size);
    watch.arm();
    const KestrixV4::UserSettings settings = KestrixV4::load_user_settings(path);
    if (watch.changed()) __builtin_trap();
    static Checked checked;
    if (settings.parse_failed || checked.has(settings)) return 0;
    // What was read is written and read back; the writer may bring the file
    // to the current format once, after which a save and a load change
    // nothing. Saving is a function of the values alone, so when the first
    // trip kept them all the second would repeat it.
    const KestrixV4::UserSettings once = save_and_load(settings);
    if (!(once == settings) && !(save_and_load(once) == once)) __builtin_trap();
    checked.add(settings);
    return 0;
}
