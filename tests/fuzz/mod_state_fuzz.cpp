// Fuzz target for the mod selections the runtime reads at start-up: the
// input is written as state.toml in the user state folder and loaded. A file
// is read or refused with a message naming it; what was read is saved, and
// loading the saved file gives the same selections (the package-level switch
// and values aside: without a catalogue no package is known to use them).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "mods/mod_package_manager.h"

namespace {

using KestrixV4::ModPackageManager;

bool same_selections(const ModPackageManager& a, const ModPackageManager& b) {
    if (a.quick_mods != b.quick_mods || a.sources != b.sources || a.selections.size() != b.selections.size())
        return false;
    for (auto i = a.selections.begin(), j = b.selections.begin(); i != a.selections.end(); ++i, ++j)
        if (i->first != j->first || i->second.version != j->second.version ||
            i->second.features != j->second.features)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string state = [] {
        const std::string dir = kxfuzz::in_folder("state");
        std::filesystem::create_directories(dir);
        ModPackageManager::set_user_state_dir(dir);
        return dir + "/state.toml";
    }();
    static ModPackageManager first(kxfuzz::in_folder("mods"));
    static ModPackageManager second(kxfuzz::in_folder("mods"));
    kxfuzz::write_file(state, data, size);
    std::string error;
    if (!first.load_state(&error)) {
        if (error.rfind(state + ": ", 0) != 0 || error.size() == state.size() + 2) __builtin_trap();
        return 0;
    }
    if (!first.save_state(&error)) __builtin_trap();
    if (!second.load_state(&error)) __builtin_trap();
    if (!same_selections(first, second)) __builtin_trap();
    return 0;
}
