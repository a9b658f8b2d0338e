// Fuzz target for BIOS profiles through the project's loader: the input is
// written as a profile in this process's own folder (which the folder's
// .gitignore makes the project root) and loaded. A malformed profile must
// end in the loader's error, never a crash, and nothing may change on disk.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "config/bios_profiles.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        kxfuzz::write_file(kxfuzz::in_folder(".gitignore"), nullptr, 0);
        return kxfuzz::in_folder("bios.toml");
    }();
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    try {
        (void)KestrixV4::load_bios_config(path);
    } catch (const std::exception& e) {
        if (!*e.what()) __builtin_trap();  // an error says what is wrong
    }
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
