// Fuzz target for the replay file reader. The first byte picks the form:
//  - even: the rest is a file as it lies on disk;
//  - odd: the rest is a file whose digest entry, when it has one, is made
//    good first, so that the checks behind the digest (entries, the start
//    state's compression, names, pictures, frames) see damaged contents.
// A file the reader takes must write back to bytes it reads the same way.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <xxhash.h>

#include "base/byte_order.h"
#include "fuzz_support.h"
#include "state/replay_file.h"

namespace {

void make_digest_good(std::vector<uint8_t>& b) {
    if (b.size() < 28) return;
    const uint64_t ext = le32(b.data() + 24);
    if (28 + ext > b.size()) return;
    for (uint64_t pos = 0; pos + 8 <= ext;) {
        const uint32_t tag = le32(b.data() + 28 + pos);
        const uint64_t len = le32(b.data() + 28 + pos + 4);
        const uint64_t padded = (len + 3) & ~uint64_t(3);
        if (pos + 8 + padded > ext) return;
        if (tag == kReplayTagDigest && len == 8) {
            const size_t at = size_t(28 + pos + 8);
            for (int i = 0; i < 8; ++i) b[at + i] = 0;
            const uint64_t h = XXH3_64bits(b.data(), b.size());
            put_le32(b.data() + at, uint32_t(h));
            put_le32(b.data() + at + 4, uint32_t(h >> 32));
            return;
        }
        pos += 8 + padded;
    }
}

bool same(const ReplayFile& a, const ReplayFile& b) {
    if (a.power_on != b.power_on || a.start_state != b.start_state || a.start_buttons != b.start_buttons ||
        a.name != b.name || a.product != b.product || a.thumb_w != b.thumb_w || a.thumb_h != b.thumb_h ||
        a.thumb != b.thumb || a.records.size() != b.records.size())
        return false;
    for (int i = 0; i < 4; ++i)
        if (a.start_analog[i] != b.start_analog[i]) return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const ReplayRecord &x = a.records[i], &y = b.records[i];
        if (x.buttons != y.buttons || x.digest != y.digest) return false;
        for (int k = 0; k < 4; ++k)
            if (x.analog[k] != y.analog[k]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    std::vector<uint8_t> bytes(in.rest, in.rest + in.size);
    if (in.selector & 1) make_digest_good(bytes);
    ReplayFile file;
    std::string error;
    if (!replay_file_decode(bytes.data(), bytes.size(), &file, &error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    const std::vector<uint8_t> again = replay_file_encode(file);
    ReplayFile back;
    if (!replay_file_decode(again.data(), again.size(), &back, &error) || !same(file, back)) __builtin_trap();
    return 0;
}
