// Fuzz target for the launcher's remembered window size
// (launcher-window.ini beside the user's config.ini, which a player may
// edit). The input is the file. A size is taken only as a valid pair inside
// the launcher's limits (200 to 16384 logical units), and reading never
// writes the file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "launcher/launcher_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = kxfuzz::in_folder("launcher-window.ini");
    kxfuzz::write_file(path, data, size);
    const std::set<std::string> before = kxfuzz::listing();
    int width = -1, height = -1;
    if (launcher_window_ini_read(path, &width, &height)) {
        if (width < 200 || width > 16384 || height < 200 || height > 16384) __builtin_trap();
    } else if (width != -1 || height != -1) {
        __builtin_trap();  // a refused file leaves the caller's values alone
    }
    if (kxfuzz::listing() != before) __builtin_trap();
    return 0;
}
