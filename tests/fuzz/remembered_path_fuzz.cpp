// Fuzz target for the remembered-path files: the input is written as
// bios.cfg or disc.cfg (the first byte picks which) into this process's own
// folder, the run's data folder, then read back the way a
// start reads it and, for disc.cfg, resolved to the disc path to mount.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bios_resolve.h"
#include "app/disc_roster.h"
#include "app/startup_state.h"
#include "cdrom/disc_path.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string argv0 = kxfuzz::in_folder("kestrix");
    static const std::set<std::string> before = [] {
        g_data_dir = kxfuzz::folder();  // the base folder the files live in
        return kxfuzz::listing();
    }();
    const kxfuzz::Split in = kxfuzz::split(data, size);
    const std::string name = in.selector & 1 ? "disc.cfg" : "bios.cfg";
    const std::string file = kxfuzz::in_folder(name);
    kxfuzz::write_file(file, in.rest, in.size);
    const std::set<std::string> with_file = kxfuzz::listing();

    const std::string path = read_cached_path(argv0.c_str(), name);
    if (path.find('\n') != std::string::npos) __builtin_trap();
    // The resolution looks through the folders a path names; it is kept to
    // this process's folder, so an input does not walk the machine's disks.
    const std::string inside = std::filesystem::path(path).lexically_normal().string();
    if (in.selector & 1 && inside.rfind(kxfuzz::folder() + "/", 0) == 0) {
        const std::string mount = resolve_persisted_disc_path(path, kxfuzz::folder());
        (void)KestrixV4::resolve_disc_path(mount);
    }
    if (kxfuzz::listing() != with_file) __builtin_trap();
    std::remove(file.c_str());
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
