// Helpers several execution test files share.
#pragma once
#include <cstdint>
#include <string>

#include "core/checksum.h"
#include "exec/abi/psx_abi.h"

namespace kxtest {

// A shared-library fixture built beside the test program.
inline std::string fixture(const char* name) { return std::string(KX_MODULE_FIXTURE_DIR) + "/" + name + ".so"; }

// A host clock the test sets by hand.
inline uint64_t g_fake_ns;
inline uint64_t fake_clock(void*) { return g_fake_ns; }

// CRC of guest RAM as a manifest records it.
inline uint32_t ram_crc(uint32_t at, uint32_t len) {
    return crc32_compute(g_psx_ram + ((at & 0x1FFFFFFFu) & g_psx_ram_mask), len);
}

}  // namespace kxtest
