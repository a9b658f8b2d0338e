// Guest memory peeks for the run report and the freeze dump.
#include "core/crash_peek.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"

uint32_t crash_peek_read(uint32_t addr, uint32_t want, uint8_t* out) {
    if (want > 64) want = 64;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        const uint8_t* sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        const uint32_t off = phys - 0x1F800000u;
        const uint32_t n = want < PSX_SCRATCHPAD_SIZE - off ? want : PSX_SCRATCHPAD_SIZE - off;
        std::memcpy(out, sp + off, n);
        return n;
    }
    if (phys >= 0x800000u) return 0;
    const uint8_t* ram = memory_get_ram_ptr();
    const uint32_t size = memory_get_ram_bytes();
    if (!ram || size == 0) return 0;
    const uint32_t off = phys & (size - 1);
    const uint32_t n = want < size - off ? want : size - off;
    std::memcpy(out, ram + off, n);
    return n;
}

void crash_peek_fixed(const CPUState* cpu, CrashPeek out[4]) {
    const uint32_t r31 = cpu ? cpu->gpr[31] : 0;
    const uint32_t r16 = cpu ? cpu->gpr[16] : 0;
    out[0] = {"ra", r31 > 31 ? (r31 & ~3u) - 32 : r31 & ~3u, 0, {}};
    out[1] = {"s0", r16 > 15 ? (r16 & ~3u) - 16 : r16 & ~3u, 0, {}};
    out[2] = {"jal_target", 0, 0, {}};
    out[3] = {"overlay_80165000", 0x80165000u, 0, {}};
    out[0].len = crash_peek_read(out[0].addr, 64, out[0].bytes);
    out[1].len = crash_peek_read(out[1].addr, 48, out[1].bytes);
    if (r31 >= 8) {
        const uint32_t at = (r31 & ~3u) - 8;
        uint8_t w[4];
        if (crash_peek_read(at, 4, w) == 4) {
            const uint32_t word = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
            const uint32_t op = word >> 26;
            if (op == 2 || op == 3) {
                out[2].addr = (at & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
                out[2].len = crash_peek_read(out[2].addr, 64, out[2].bytes);
            }
        }
    }
    out[3].len = crash_peek_read(out[3].addr, 64, out[3].bytes);
}

void crash_peek_append(char* buf, uint32_t cap, uint32_t* pos, const CrashPeek& p) {
    // Whole piece or nothing: at most 96 + 128 characters.
    char piece[256];
    int n = std::snprintf(piece, sizeof piece, "\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", p.name, p.addr, p.len);
    for (uint32_t i = 0; i < p.len && n > 0; ++i) n += std::snprintf(piece + n, sizeof piece - size_t(n), "%02x", p.bytes[i]);
    n += std::snprintf(piece + n, sizeof piece - size_t(n), "\"}");
    if (n <= 0 || uint64_t(*pos) + uint64_t(n) >= cap) return;
    std::memcpy(buf + *pos, piece, size_t(n) + 1);
    *pos += uint32_t(n);
}
