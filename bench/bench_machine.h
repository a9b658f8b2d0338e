// Shared set-up of the benchmark programs: a machine booted on a blank BIOS
// image (no console BIOS is ever needed to time the machine's own paths).
#pragma once
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/scheduler.h"

// Memory on a 512 KiB ROM (blank, or a byte pattern for benchmarks that read
// it) and the guest clock reset; false when the temporary image cannot be
// written or read back.
inline bool kx_bench_boot_bios(const char* tag, bool patterned) {
    const std::string path = std::string("/tmp/kx-bench-") + tag + "-bios-" + std::to_string(::getpid()) + ".bin";
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    if (patterned)
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 13);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(img.data(), 1, img.size(), f) == img.size();
    std::fclose(f);
    const bool ok = written && memory_init(path.c_str()) == 0;
    std::remove(path.c_str());
    if (ok) psx_cycles_reset_for_boot();
    return ok;
}

inline bool kx_bench_boot_blank_bios(const char* tag) { return kx_bench_boot_bios(tag, false); }
