// Fuzz target for the launcher's ROM patch appliers. The first byte sizes the
// ROM (times 64 bytes, a fixed pattern); the rest is an IPS, IPS32 or BPS
// patch given to each applier. A refusal leaves nothing allocated; an output
// never passes the size the patch and ROM allow, and the dispatcher agrees
// with the applier the header names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "launcher/rom_patch.h"

namespace {

// The appliers' own bound: twice the ROM, the patch's bytes (or, for IPS, what
// its run records can write) and 16 MiB of gap.
constexpr uint64_t kGap = uint64_t(16) << 20;

struct Out {
    int ok = 0;
    uint8_t* data = nullptr;
    size_t size = 0;
};

Out apply(decltype(&ips_apply) fn, const std::vector<uint8_t>& rom, const uint8_t* patch, size_t size) {
    Out o;
    o.data = reinterpret_cast<uint8_t*>(uintptr_t(1));
    o.ok = fn(rom.data(), rom.size(), patch, size, &o.data, &o.size);
    if (!o.ok) {
        if (o.data != reinterpret_cast<uint8_t*>(uintptr_t(1))) __builtin_trap();
        o.data = nullptr;
    }
    return o;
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
    const uint64_t ips_cap = rom.size() * 2 + uint64_t(in.size) * 8192 + kGap;
    const uint64_t bps_cap = rom.size() * 2 + uint64_t(in.size) + kGap;
    if (ips.ok && (ips.size < rom.size() || ips.size > ips_cap)) __builtin_trap();
    if (bps.ok && bps.size > bps_cap) __builtin_trap();
    if (ips.ok && bps.ok) __builtin_trap();
    const Out& named = ips_detect_format(in.rest, in.size) == 3 ? bps : ips;
    if (any.ok != named.ok || (any.ok && (any.size != named.size || std::memcmp(any.data, named.data, any.size) != 0)))
        __builtin_trap();
    std::free(ips.data);
    std::free(bps.data);
    std::free(any.data);
    return 0;
}
