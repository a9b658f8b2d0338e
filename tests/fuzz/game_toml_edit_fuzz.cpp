// Fuzz target for the line edit of a title's game.toml: the first byte picks
// the key and the value, the rest is the file, which is edited in this
// process's own folder. A refused edit leaves the file byte for byte as it
// was; an edit that is made leaves a file that reads back with the key set,
// and never leaves another file behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include <toml.hpp>

#include "base/file_util.h"
#include "config/game_toml_edit.h"
#include "config/settings_toml.h"
#include "fuzz_support.h"

namespace {

// Bare keys the table may hold already or not, and two the edit refuses
// before reading the file (the unit tests cover the rest).
const char* const kKeys[] = {"multitap_analog", "analog", "port1", "a-b_9", "", "a.b"};

std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(kxfuzz::folder())) out.insert(e.path().filename());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("game.toml");
    const kxfuzz::Split in = kxfuzz::split(data, size);
    const char* key = kKeys[(in.selector >> 1) % (sizeof kKeys / sizeof *kKeys)];
    const bool value = in.selector & 1;
    kxfuzz::write_file(path, in.rest, in.size);
    const std::set<std::string> before = names();
    const bool edited = KestrixV4::upsert_game_toml_controller_bool(path, key, value);
    std::string after;
    if (!base_read_file(path, after, nullptr, UINT64_C(1) << 30)) __builtin_trap();
    if (!edited) {
        if (after != std::string(reinterpret_cast<const char*>(in.rest), in.size)) __builtin_trap();
    } else {
        toml::value doc;
        if (!KestrixV4::settings_toml_parse(after, path, doc)) __builtin_trap();
        const toml::value& v = doc.at("controller").at(key);
        if (!v.is_boolean() || v.as_boolean() != value) __builtin_trap();
    }
    if (names() != before) __builtin_trap();
    return 0;
}
