// Writes a synthetic HD movie pack: kx-fmv-hd-pack DIR [movies] [frames]
// [hd_per_frame] [hd_width] [hd_height]. Source frames of movie m are the
// synthetic frames of fmv_hd_pack.h; the HD frames are flat PNG images.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fmv_hd_pack.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kx-fmv-hd-pack DIR [movies] [frames] [hd_per_frame] [hd_w] [hd_h]\n");
        return 2;
    }
    const std::string pack = argv[1];
    const int movies = argc > 2 ? std::atoi(argv[2]) : 1;
    fmvpack::IndexSpec s;
    s.frames = argc > 3 ? uint32_t(std::atoi(argv[3])) : 8;
    s.hd_per_frame = argc > 4 ? uint32_t(std::atoi(argv[4])) : 1;
    const int w = argc > 5 ? std::atoi(argv[5]) : 64, h = argc > 6 ? std::atoi(argv[6]) : 48;
    std::string list;
    for (int i = 0; i < movies; ++i) {
        const std::string name = "movie" + std::to_string(i);
        if (!fmvpack::write_movie(pack, name, s, uint32_t(i), w, h)) {
            std::fprintf(stderr, "kx-fmv-hd-pack: cannot write %s/%s\n", pack.c_str(), name.c_str());
            return 1;
        }
        list += name + "\n";
    }
    return fmvpack::write_list(pack, list) ? 0 : 1;
}
