// Overlay fingerprint log: per dispatched call, CRC-32 fingerprints of the
// registers before and after, kept in a ring so that native and interpreted
// runs of one function can be compared offline. Emulation thread only.
#include <cstdio>
#include <cstdlib>

#include "core/checksum.h"
#include "exec/abi/machine_entry.h"
#include "exec/overlay_dispatch.h"
#include "base/env_switches.h"
#include "base/zero_pages.h"

namespace {

constexpr uint32_t kRingSize = 65536;

struct OverlayFpRecord {
    uint64_t seq;
    uint64_t cycle;
    uint32_t addr;
    uint32_t in;
    uint32_t out;
    int32_t native;
    uint32_t in_regs[OVERLAY_FP_REGS];
    uint32_t out_regs[OVERLAY_FP_REGS];
};

// Untouched until the log is used: its pages cost nothing while it is off.
OverlayFpRecord* const s_fp = base_map_zeroed_array<OverlayFpRecord>(kRingSize);
uint64_t s_seq;
int s_enabled = -1;

// r1 to r31, hi and lo: the snapshot without r0.
uint32_t regs_crc(const uint32_t* regs) { return crc32_compute(regs + 1, (OVERLAY_FP_REGS - 1) * 4); }

void put_regs(std::FILE* f, const char* key, const uint32_t* regs) {
    std::fprintf(f, ",\"%s\":[", key);
    for (int i = 0; i < OVERLAY_FP_REGS; ++i) std::fprintf(f, "%s\"0x%08X\"", i ? "," : "", regs[i]);
    std::fputc(']', f);
}

}  // namespace

extern "C" {

int overlay_fp_enabled(void) {
    if (s_enabled < 0) {
        s_enabled = base_env_on("PSX_OVERLAY_FP_LOG") ? 1 : 0;
    }
    return s_enabled;
}

void overlay_fp_reset(void) {
    s_enabled = -1;
    s_seq = 0;
}

void overlay_regs_snap(uint32_t* snapshot, const CPUState* cpu) {
    for (int r = 0; r < 32; ++r) snapshot[r] = cpu->gpr[r];
    snapshot[32] = cpu->hi;
    snapshot[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState* cpu) {
    uint32_t regs[OVERLAY_FP_REGS];
    overlay_regs_snap(regs, cpu);
    return regs_crc(regs);
}

void overlay_fp_log(uint32_t pc, const uint32_t* snapshot, const CPUState* cpu, int native) {
    OverlayFpRecord& r = s_fp[s_seq % kRingSize];
    r.seq = s_seq++;
    r.cycle = psx_get_cycle_count();
    r.addr = pc & 0x1FFFFFFFu;
    r.native = native;
    for (int i = 0; i < OVERLAY_FP_REGS; ++i) r.in_regs[i] = snapshot[i];
    overlay_regs_snap(r.out_regs, cpu);
    r.in = regs_crc(r.in_regs);
    r.out = regs_crc(r.out_regs);
}

uint32_t overlay_loader_write_fp_file(std::FILE* f) {
    if (!f) return 0xFFFFFFFFu;
    const uint64_t count = s_seq < kRingSize ? s_seq : kRingSize;
    std::fputc('[', f);
    for (uint64_t i = 0; i < count; ++i) {
        const OverlayFpRecord& r = s_fp[(s_seq - count + i) % kRingSize];
        std::fprintf(f, "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d",
                     i ? ",\n" : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.addr, r.in, r.out,
                     r.native);
        put_regs(f, "in_regs", r.in_regs);
        put_regs(f, "out_regs", r.out_regs);
        std::fputc('}', f);
    }
    std::fputs("]\n", f);
    return std::ferror(f) ? 0xFFFFFFFFu : uint32_t(count);
}

}  // extern "C"
