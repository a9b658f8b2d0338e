// Fuzz target for the HD movie pack readers. The selector's low bit picks
// the reader: the movie list ("liste.txt") or the movie index ("index.bin").
// A list's accepted names never hold a separator or a drive colon and are
// never "." or ".."; an accepted index is long enough for its header. Each
// index is then loaded as the only movie of a pack in this process's folder
// and matched once against a small frame, which reads no other file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz_support.h"
#include "render/gl/present/fmv_hd.h"

namespace {

void check_name(void*, const char* name) {
    const size_t n = std::strlen(name);
    if (n == 0 || name[0] == '#' || std::strpbrk(name, "/\\:\r\n") || !std::strcmp(name, ".") ||
        !std::strcmp(name, ".."))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (!in.rest) return 0;
    if ((in.selector & 1) == 0) {
        fmv_hd_parse_list(reinterpret_cast<const char*>(in.rest), in.size, check_name, nullptr);
        return 0;
    }
    const int legacy = (in.selector >> 1) & 1;
    const int ok = fmv_hd_check_index(in.rest, in.size, legacy, 64ull << 20);
    if (ok && (in.size < 56 || (std::memcmp(in.rest, "FMVHD003", 8) != 0 && !legacy))) __builtin_trap();

    static const std::string pack = kxfuzz::in_folder("fmv_hd");
    static const bool made = [] {
        ::mkdir(pack.c_str(), 0755);
        ::mkdir((pack + "/m").c_str(), 0755);
        const uint8_t list[] = "m\n";
        kxfuzz::write_file(pack + "/liste.txt", list, sizeof list - 1);
        return true;
    }();
    (void)made;
    kxfuzz::write_file(pack + "/m/index.bin", in.rest, in.size);
    ::setenv("PSX_FMV_HD_DIR", pack.c_str(), 1);
    ::setenv("PSX_FMV_HD_LEGACY", legacy ? "1" : "0", 1);
    std::vector<uint32_t> frame(64 * 48, 0xFF808080u);
    const FmvHdQuery q{0, 0, 0, 0, 0, 0, 0};
    FmvHdFrame out{};
    gpu_fmv_hd_lookup(frame.data(), 64, 48, 0, &q, &out);
    if (gpu_fmv_hd_movie_count() != ok) __builtin_trap();
    gpu_fmv_hd_shutdown();
    return 0;
}
