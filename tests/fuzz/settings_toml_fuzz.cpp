// Fuzz target for settings.toml through the project's reader: the input is
// written as settings.toml in this process's own folder and loaded. The
// reader never throws; a broken file gives the defaults with parse_failed,
// and a load changes nothing in the folder (the kernel's change events on
// it are watched). What loads is saved to a second file and must load back,
// and keep, its values; the writer may bring them to the current format
// once, after which a save and a load change nothing.
//
// Saving and loading are functions of the text and the values alone, so the
// check passes for every value whose saved text is one already seen to pass:
// loading that text gives values that save to a text that loads them back.
// Such texts are remembered by their hash, in a table that never allocates
// (memory kept across inputs makes libFuzzer run an input twice and look for
// leaks), and only a saved text not seen before is loaded again. A text
// joins only once the check has passed for the values it loads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/user_settings.h"
#include "fuzz_support.h"

namespace settings_toml_fuzz {

const std::filesystem::path& saved_path() {
    static const std::filesystem::path path = kxfuzz::in_folder("saved.toml");
    return path;
}

// Saves to a file of its own and returns what it holds.
std::string save(const KestrixV4::UserSettings& from) {
    if (!KestrixV4::save_user_settings(saved_path(), from)) __builtin_trap();
    std::string text;
    FILE* f = std::fopen(saved_path().c_str(), "rb");
    if (!f) __builtin_trap();
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Loads what the last save wrote; the file is gone after.
KestrixV4::UserSettings load_saved() {
    KestrixV4::UserSettings back = KestrixV4::load_user_settings(saved_path());
    std::remove(saved_path().c_str());
    if (back.parse_failed) __builtin_trap();
    return back;
}

// Hashes of saved texts known to pass. A full table stops remembering; the
// check itself still runs.
class PassedTexts {
public:
    bool has(const std::string& text) const {
        const uint64_t h = hash(text);
        for (size_t i = h & kMask;; i = (i + 1) & kMask) {
            if (slots_[i] == h) return true;
            if (slots_[i] == 0) return false;
        }
    }
    void add(const std::string& text) {
        if (used_ >= kSlots / 4 * 3) return;
        const uint64_t h = hash(text);
        size_t i = h & kMask;
        while (slots_[i] != 0 && slots_[i] != h) i = (i + 1) & kMask;
        if (slots_[i] == 0) ++used_;
        slots_[i] = h;
    }

private:
    static constexpr size_t kSlots = size_t{1} << 16;
    static constexpr size_t kMask = kSlots - 1;
    // FNV-1a over the length and the bytes; 0 marks a free slot.
    static uint64_t hash(const std::string& text) {
        uint64_t h = 14695981039346656037ull ^ text.size();
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
        return h ? h : 1;
    }
    std::array<uint64_t, kSlots> slots_{};
    size_t used_ = 0;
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
    if (settings.parse_failed) return 0;
    static PassedTexts passed;
    const std::string text = save(settings);
    if (passed.has(text)) {
        std::remove(saved_path().c_str());
        return 0;
    }
    const KestrixV4::UserSettings once = load_saved();
    if (!(once == settings)) {
        // Brought to the current format: saving that must be where it stays.
        const std::string again = save(once);
        if (!(load_saved() == once)) __builtin_trap();
        passed.add(again);
    }
    passed.add(text);
    return 0;
}
