// Fuzz target for the launcher's ROM patch appliers. The first byte sizes the
// ROM (times 64 bytes, a fixed pattern); the rest is an IPS, IPS32 or BPS
// patch given to each applier. A refusal leaves nothing allocated; an output
// never passes the largest ROM of the system, and the dispatcher agrees
// with the applier the header names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "launcher/rom_patch.h"

namespace {

// The largest ROM of the system the fuzzed patches aim at: the Master
// System's, so that outputs at the limit stay quick to make and compare.
constexpr size_t kMaxRom = size_t(4) << 20;

struct Out {
    int ok = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
};

Out apply(decltype(&ips_apply) fn, const std::vector<uint8_t>& rom, const uint8_t* patch, size_t size) {
    Out o;
    o.data = reinterpret_cast<uint8_t*>(uintptr_t(1));
    o.ok = fn(rom.data(), rom.size(), patch, size, kMaxRom, &o.data, &o.size);
    if (!o.ok) {
        if (o.data != reinterpret_cast<uint8_t*>(uintptr_t(1))) __builtin_trap();
        o.data = nullptr;
    }
    return o;
}

// Whether two outputs of one IPS patch agree on the bytes it decides: the
// ROM's and those of each record. The rest of a grown output is the
// allocator's zeros in both, and reading its megabytes took most of a run.
// Records are read on past the end marker: a range more is only compared.
bool same_ips(const Out& a, const Out& b, size_t rom_size, const uint8_t* patch, size_t n) {
    const auto same = [&](uint64_t from, uint64_t len) {
        if (from >= a.size) return true;
        len = std::min<uint64_t>(len, a.size - from);
        return std::memcmp(a.data + from, b.data + from, size_t(len)) == 0;
    };
    if (!same(0, rom_size)) return false;
    const size_t width = ips_detect_format(patch, n) == 2 ? 4 : 3;
    const auto be = [&](size_t at, size_t bytes) {
        uint64_t v = 0;
        for (size_t i = 0; i < bytes; ++i) v = v << 8 | patch[at + i];
        return v;
    };
    size_t pos = 5;
    while (n - pos >= width + 2) {
        const uint64_t offset = be(pos, width);
        uint64_t size = be(pos + width, 2);
        pos += width + 2;
        if (size == 0) {
            if (n - pos < 3) break;
            size = be(pos, 2);
            pos += 3;
        } else {
            pos += std::min<size_t>(size_t(size), n - pos);
        }
        if (!same(offset, size)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kxfuzz::Split in = kxfuzz::split(data, size);
    if (!in.rest) return 0;
    static std::vector<uint8_t> rom;
    rom.resize(size_t(in.selector) * 64);
    for (size_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7 + 3);

    const Out ips = apply(ips_apply, rom, in.rest, in.size);
    const Out bps = apply(bps_apply, rom, in.rest, in.size);
    const Out any = apply(rom_patch_apply, rom, in.rest, in.size);
    if (ips.ok && (ips.size < rom.size() || ips.size > kMaxRom)) __builtin_trap();
    if (bps.ok && bps.size > kMaxRom) __builtin_trap();
    if (ips.ok && bps.ok) __builtin_trap();
    const bool is_bps = ips_detect_format(in.rest, in.size) == 3;
    const Out& named = is_bps ? bps : ips;
    if (any.ok != named.ok || (any.ok && any.size != named.size)) __builtin_trap();
    if (any.ok && !(is_bps ? std::memcmp(any.data, named.data, any.size) == 0
                           : same_ips(any, named, rom.size(), in.rest, in.size)))
        __builtin_trap();
    std::free(ips.data);
    std::free(bps.data);
    std::free(any.data);
    return 0;
}
