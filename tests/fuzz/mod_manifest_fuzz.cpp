// Fuzz target for mod package manifests (manifest.toml files of packages a
// player downloads and installs). The input is the file, read where an
// installed version keeps it. A refused manifest gives one message framed by
// the file's path; nothing is written or removed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "mods/mod_package_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        const std::string dir = kxfuzz::in_folder("demo.pack/1.0.0");
        std::filesystem::create_directories(dir);
        return dir + "/manifest.toml";
    }();
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();

    KestrixV4::ModPackage package;
    std::string error;
    const bool ok = KestrixV4::ModPackageManager::read_manifest(path, package, &error);
    if (!ok && error.rfind(path + ": ", 0) != 0) __builtin_trap();
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
