#include "core/checksum.h"

#include <zlib.h>

// zlib's braided CRC is about twice as fast as slicing-by-eight; save states
// and disc checks run it over megabytes at a time. It takes and returns the
// finished (inverted) value.
extern "C" uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    if (len == 0) return crc;
    return ~static_cast<uint32_t>(crc32_z(~crc & 0xFFFFFFFFu, static_cast<const Bytef*>(data), len));
}

extern "C" uint32_t crc32_compute(const void* data, size_t len) {
    return ~crc32_update(0xFFFFFFFFu, data, len);
}
