// No module build yet: nothing can be compiled or found in a cache, so start-
// up never offers a build. The known-image table is already the real one.
#include "exec/bios_module_build.h"

#include <cstdio>

namespace {

struct KnownImage {
    const char* id;
    uint32_t crc32;
};
constexpr KnownImage kKnown[] = {
    {"SCPH-1001", 0x37157331u},
    {"SCPH-5500", 0xFF3EEB8Cu},
    {"SCPH-5501", 0x8D8CB7E4u},
    {"SCPH-5552", 0xD786F0B9u},
};

}  // namespace

int psx_bios_module_supported(const char*) { return 0; }

const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size) {
    if (size != 524288u) return nullptr;
    for (const KnownImage& k : kKnown)
        if (k.crc32 == crc32) return k.id;
    return nullptr;
}

int psx_bios_module_is_cached(const char*, const char*) { return 0; }

const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* error_text, size_t capacity) {
    if (error_text && capacity) std::snprintf(error_text, capacity, "BIOS module builds are not available");
    return nullptr;
}
