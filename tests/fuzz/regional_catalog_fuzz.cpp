// Fuzz target for the regional catalogue (regional-launch.toml): the input is
// the catalogue beside a program in this process's own folder, loaded as a
// start of that program loads it. A malformed catalogue must end in the
// loader's error, never a crash; what loads names backends inside the
// package, and nothing in the folder changes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "app/regional.h"
#include "fuzz_support.h"

namespace regional = KestrixV4::regional;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string program = [] {
        std::filesystem::create_directories(kxfuzz::in_folder("pkg/us"));
        const std::string p = kxfuzz::in_folder("pkg/us/game");
        kxfuzz::write_file(p, reinterpret_cast<const uint8_t*>("program"), 7);
        return p;
    }();
    static const std::string catalog = kxfuzz::in_folder("pkg/regional-launch.toml");
    kxfuzz::write_file(catalog, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    try {
        regional::load(program.c_str());
        for (const regional::Profile& p : regional::profiles) {
            const std::filesystem::path rel = p.backend.lexically_relative(regional::root);
            if (rel.empty() || *rel.begin() == ".." || p.sha256.size() != 64 || p.size == 0) __builtin_trap();
        }
    } catch (const std::exception& e) {
        if (!*e.what()) __builtin_trap();  // an error says what is wrong
    }
    regional::profiles.clear();
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
