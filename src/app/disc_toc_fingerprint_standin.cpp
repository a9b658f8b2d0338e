// TOC fingerprint until the start-up disc checks land; the text and digest
// are already the final ones, so fingerprints stay stable across the swap.
#include <cstdint>
#include <string>

#include "app/disc_validation.h"
#include "cdrom/iso_reader.h"
#include "core/checksum.h"

namespace KestrixV4 {

std::string disc_toc_fingerprint(const PS1::ISOReader& reader) {
    const std::size_t count = reader.TrackCount();
    const uint64_t n = count == 0 ? 1 : count;
    std::string text = "kestrix-toc-v1\ntracks=" + std::to_string(n) +
                       "\nleadout=" + std::to_string(reader.GetSectorCount()) + "\n";
    for (uint64_t t = 1; t <= n && t <= INT32_MAX; ++t) {
        const int32_t number = static_cast<int32_t>(t);
        text += "t=" + std::to_string(t) + ",a=" + (reader.TrackIsAudio(number) ? "1" : "0") +
                ",start=" + std::to_string(reader.TrackStartLBA(number)) +
                ",pregap=" + std::to_string(reader.TrackPregapLBA(number)) + "\n";
    }
    uint8_t digest[32];
    psx_sha256_compute(text.data(), text.size(), digest);
    std::string hex(64, '0');
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    return hex;
}

}  // namespace KestrixV4
