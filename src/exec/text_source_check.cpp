// Which game text pages differ from their source image: compares per-page
// CRC-32s of the image against the bytes actually loaded.
#include "core/checksum.h"
#include "exec/abi/dispatch_trace.h"

namespace {
constexpr uint64_t kPage = 0x1000;

// Marks the page holding address; true when it was not marked before.
bool mark(uint64_t address, uint32_t* bitmap, uint32_t words, uint32_t* first, bool* have_first) {
    uint64_t word = address / 0x20000u;
    if (word >= words) return false;
    uint32_t bit = 1u << ((address >> 12) & 31u);
    if (bitmap[word] & bit) return false;
    bitmap[word] |= bit;
    if (!*have_first) {
        *have_first = true;
        if (first) *first = static_cast<uint32_t>(address & ~(kPage - 1));
    }
    return true;
}
}  // namespace

extern "C" uint32_t psx_text_source_mismatch(const uint8_t* data, uint32_t address,
                                             uint32_t data_length, const uint32_t* page_crcs,
                                             uint32_t crc_count, uint32_t image_address,
                                             uint32_t image_length, uint32_t* bitmap,
                                             uint32_t bitmap_words, uint32_t* out_first_page) {
    if (out_first_page) *out_first_page = 0;
    if (!data || !data_length || !bitmap || !bitmap_words || !page_crcs || !crc_count ||
        !image_length)
        return 0;
    uint32_t marked = 0;
    bool have_first = false;
    if (address != image_address) {
        const uint64_t end = uint64_t(address) + data_length;
        for (uint64_t p = address & ~(kPage - 1); p < end; p += kPage)
            marked += mark(p, bitmap, bitmap_words, out_first_page, &have_first);
        return marked;
    }
    uint64_t offset = 0;
    for (uint32_t i = 0; i < crc_count && offset < image_length; ++i) {
        const uint64_t here = uint64_t(address) + offset;
        uint64_t chunk = kPage - (here & (kPage - 1));
        if (offset + chunk > image_length) chunk = image_length - offset;
        bool bad = offset + chunk > data_length ||
                   crc32_compute(data + offset, static_cast<size_t>(chunk)) != page_crcs[i];
        if (bad) marked += mark(here, bitmap, bitmap_words, out_first_page, &have_first);
        offset += chunk;
    }
    return marked;
}
