// Compiling a BIOS module for the user's own image on this machine (a
// toolchain beside the program and a module cache). Runs on its caller's
// thread, which blocks while a build runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/abi/psx_abi.h"

// The four retail BIOS images this program knows by name, 512 KiB each.
struct PsxKnownBiosImage {
    const char* stem;
    const char* identifier;
    uint32_t size;
    uint32_t crc32;
};
constexpr int kPsxKnownBiosImages = 4;
extern const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImages];

// 1 when a built-in backend is registered and the toolchain beside `root`
// can build a module.
int psx_bios_module_supported(const char* root);
// "SCPH-1001", "SCPH-5500", "SCPH-5501" or "SCPH-5552" for the four known
// 512 KiB images; null for any other.
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);
// root/cache/bios/<platform>/bm3_<hash>_f0/<stem>_<CRC>.so; 1 when it fit.
int psx_bios_module_cache_path(const char* root, const char* stem, uint32_t crc32, char* buffer, size_t capacity);
// 1 when the module for the image at `bios_path` is already in the cache.
int psx_bios_module_is_cached(const char* bios_path, const char* root);
// Build progress: a fraction in [0, 1], or -1 when only the text is new.
using PsxBiosProgressFn = void (*)(void* user, float fraction, const char* text);
// Installs (nulls: removes) the progress callback of the next acquire.
void psx_bios_module_set_progress(PsxBiosProgressFn callback, void* user);
// Finds (and with `build` compiles) and loads the module for the image;
// null with the reason in error_text on failure. Does not activate it.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, int build,
                                              char* error_text, size_t error_capacity);
