// Fuzz target for the mod runtime's small readers of disc files: the first
// byte chooses. 0: the input is the disc's cue sheet, whose first FILE names
// the raw image a derived disc is decoded from (an empty answer carries its
// reason). 1: the input is a decoded disc checked against the size the plan
// expects (8 bytes, little-endian, then the file). 2: the input is the saved
// selection file, whose digest is recorded as "sha256:" and its SHA-256.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "core/checksum.h"
#include "fuzz_support.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

void cue(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("disc.cue");
    kxfuzz::write_file(path, data, size);
    KestrixV4::RuntimeMods& mods = KestrixV4::runtime_mods();
    mods.disc_path = path;
    mods.last_error.clear();
    const std::filesystem::path raw = KestrixV4::raw_image_path(mods);
    if (raw.empty() == mods.last_error.empty()) __builtin_trap();
}

void cached(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("derived.bin");
    if (size < 8) return;
    KestrixV4::ModResolution::DerivedDisc disc;
    uint64_t expected = 0;
    std::memcpy(&expected, data, 8);
    disc.output_size = expected % 65536;
    kxfuzz::write_file(path, data + 8, size - 8);
    if (KestrixV4::valid_cached_disc(path, disc) != (disc.output_size == size - 8)) __builtin_trap();
}

void selection(const uint8_t* data, size_t size) {
    static const std::string root = kxfuzz::in_folder("mods");
    KestrixV4::RuntimeMods& mods = KestrixV4::runtime_mods();
    static const bool made = [&] {
        std::filesystem::create_directories(root);
        mods.manager = KestrixV4::ModPackageManager(root);
        KestrixV4::ModPackageManager::set_user_state_dir({});
        return true;
    }();
    (void)made;
    const std::string file = (mods.manager.state_dir() / "state.toml").string();
    kxfuzz::write_file(file, data, size);
    std::map<std::string, std::string> digests;
    if (!KestrixV4::record_selection_file(mods, digests)) return;
    uint8_t digest[32];
    psx_sha256_compute(data, size, digest);
    if (digests.size() != 1 || digests[file] != "sha256:" + psx_sha256_hex(digest)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (!in.rest) return 0;
    switch (in.selector % 3) {
        case 0: cue(in.rest, in.size); break;
        case 1: cached(in.rest, in.size); break;
        default: selection(in.rest, in.size); break;
    }
    return 0;
}
