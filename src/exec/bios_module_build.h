// Compiling a BIOS module for the user's own image on this machine (a
// toolchain beside the program and a module cache).
#pragma once
#include <cstddef>
#include <cstdint>

#include "exec/abi/psx_abi.h"

// 1 when a BIOS module can be compiled here for a program in `root`.
int psx_bios_module_supported(const char* root);
// "SCPH-1001", "SCPH-5500", "SCPH-5501" or "SCPH-5552" for the four known
// 512 KiB images; null for any other.
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);
// 1 when the module for the image at `bios_path` is already in the cache.
int psx_bios_module_is_cached(const char* bios_path, const char* root);
// Finds (and with `build` compiles) and loads the module for the image;
// null with the reason in error_text on failure.
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, int build,
                                              char* error_text, size_t error_capacity);
