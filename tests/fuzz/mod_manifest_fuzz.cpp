// Fuzz target for a mod package's manifest.toml through the manifest reader:
// the input is written as the manifest in this process's own folder, beside
// the payload and delta files the seed manifests name. A manifest must be
// read whole or refused with a framed message, never crash, and nothing in
// the folder may change.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../mods/packages/manifest_ladder.h"
#include "fuzz_support.h"
#include "mods/mod_package_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        kxtest::ladder::write_package_files(kxfuzz::folder());
        return kxfuzz::in_folder("manifest.toml");
    }();
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    KestrixV4::ModPackage package;
    std::string error;
    if (KestrixV4::ModPackageManager::read_manifest(path, package, &error)) {
        if (package.format_version < 1 || package.format_version > 13) __builtin_trap();
        if (package.targets.empty() || package.features.empty()) __builtin_trap();
        for (const KestrixV4::ModPatch& p : package.patches) {
            if (p.expected.empty() || p.offset < 0) __builtin_trap();
            if (!p.replace.empty() && p.replace.size() != p.expected.size()) __builtin_trap();
        }
        for (const KestrixV4::ModOverlay& o : package.overlays)
            if (o.size < 1 || o.offset < 0) __builtin_trap();
    } else if (error.rfind(path + ": ", 0) != 0 || error.size() == path.size() + 2) {
        __builtin_trap();  // a refusal names the manifest and says what is wrong
    }
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
