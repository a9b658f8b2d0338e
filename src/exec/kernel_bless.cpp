// Kernel bless. Verdicts live in the bus's kbless_state (0 unknown, 1 clean,
// 2 diverged); the store path resets the verdict of a body it writes.
#include "core/kernel_bless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "base/env_switches.h"

namespace {

constexpr uint8_t kUnknown = 0, kClean = 1, kDiverged = 2;

int s_mode = -1;
const char* s_reason = "";
int s_paranoid = 0;
int s_source_diag = 0;
uint32_t s_lo = 0, s_size = 0, s_rom_off = 0;
uint32_t s_patch_count = 0;
uint64_t s_clean_answers = 0, s_compares = 0, s_patch_skipped = 0;
uint64_t s_paranoid_checks = 0, s_paranoid_bytes = 0, s_clean_but_differs = 0, s_stale = 0;

bool env_off(const char* name) { return !base_env_on(name, true); }

uint32_t rows() { return psx_bios_kernel_bodies ? psx_bios_kernel_body_count : 0; }

void decide() {
    s_mode = env_off("PSX_KERNEL_BLESS") ? 0 : 1;
    const uint32_t n = rows();
    if (n > PSX_KBLESS_MAX_BODIES) {
        std::fprintf(stderr, "FATAL: kernel-bless table has %u rows; the runtime holds %u (PSX_KBLESS_MAX_ENTRIES)\n",
                     n, PSX_KBLESS_MAX_BODIES);
        std::exit(1);
    }
    s_lo = psx_bios_image.kbless_ram_lo;
    s_size = psx_bios_image.kbless_ram_hi > s_lo ? psx_bios_image.kbless_ram_hi - s_lo : 0;
    s_rom_off = psx_bios_image.kbless_rom_off;
    s_patch_count = psx_bios_kernel_patch_ranges ? psx_bios_kernel_patch_range_count : 0;
    if (env_off("PSX_KERNEL_PATCH_RANGES")) s_patch_count = 0;
    s_reason = s_mode ? "" : "PSX_KERNEL_BLESS=0";
    s_source_diag = 0;
    if (s_mode && source_gpu_runtime_active()) {
        if (base_env_on("PSX_KERNEL_BLESS_SOURCE_DIAG")) {
            s_source_diag = 1;
        } else {
            s_mode = 0;
            s_reason = "source mode";
        }
    }
    if (s_size == 0) {
        if (s_mode) s_reason = "image has no bless window";
        s_mode = 0;
        s_paranoid = 0;
    } else if (s_mode) {
        s_paranoid = base_env_on("PSX_KERNEL_BLESS_PARANOID");
        if (s_paranoid)
            std::fprintf(stderr,
                         "kestrix: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch "
                         "re-compares its body)\n");
    }
    if (s_size && uint64_t(s_rom_off) + s_size > PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_rom_off, s_size, PSX_BIOS_SIZE);
        std::exit(1);
    }
    if (s_mode)
        std::printf("kestrix: kernel bless: on%s\n",
                    s_source_diag ? " (source mode, PSX_KERNEL_BLESS_SOURCE_DIAG=1: diagnostic, not a qualified "
                                    "configuration)"
                                  : "");
    else std::printf("kestrix: kernel bless: off (%s)\n", s_reason);
    std::fflush(stdout);
    if (s_mode) {
        g_kbless_low = s_lo;
        g_kbless_len = s_size;
        g_kbless_armed = 1;
    } else {
        g_kbless_armed = 0;
    }
    psx_store_watch_refresh();
}

// Whether the body's RAM bytes, inside the window and RAM, differ from ROM.
bool body_differs(uint32_t start, uint32_t end) {
    const uint8_t* rom = memory_get_bios_ptr();
    if (!rom || !g_psx_ram) return true;
    const uint64_t win_end = uint64_t(s_lo) + s_size;
    if (start < s_lo || end > win_end || end > g_psx_ram_size || start > end) return true;
    return psx_kernel_patch_cmp(psx_bios_kernel_patch_ranges, s_patch_count, g_psx_ram, rom, s_lo,
                                s_rom_off, start, end, &s_patch_skipped) != 0;
}

void forget_all() {
    const uint32_t n = rows();
    if (s_mode != 1 || n < 1 || n > PSX_KBLESS_MAX_BODIES) return;
    for (uint32_t i = 0; i < n; ++i)
        if (kbless_state[i]) {
            kbless_state[i] = kUnknown;
            ++g_kbless_unbless_count;
        }
}

}  // namespace

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t count, const uint8_t* ram,
                         const uint8_t* rom, uint32_t ram_lo, uint32_t rom_off, uint32_t start,
                         uint32_t end, uint64_t* skipped_counter) {
    auto differs = [&](uint32_t a, uint32_t b) {
        return a < b && std::memcmp(ram + a, rom + rom_off + (a - ram_lo), b - a) != 0;
    };
    uint32_t cursor = start;
    for (uint32_t i = 0; ranges && i < count; ++i) {
        const PsxKernelPatchRange& r = ranges[i];
        if (r.end <= cursor) continue;
        if (r.start >= end) break;
        if (r.start > cursor && differs(cursor, r.start)) return 1;
        cursor = r.end < end ? r.end : end;
        if (skipped_counter) ++*skipped_counter;
    }
    return differs(cursor, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address) {
    for (uint32_t i = 0; ranges && i < count; ++i)
        if (ranges[i].end == address) return 1;
    return 0;
}

int psx_kernel_patch_overlaps(const PsxKernelPatchRange* ranges, uint32_t count, uint32_t address,
                              uint32_t length) {
    if (length == 0) return 0;
    const uint64_t e = uint64_t(address) + length;
    const uint32_t end = e > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(e);
    for (uint32_t i = 0; ranges && i < count; ++i)
        if (ranges[i].start < end && address < ranges[i].end) return 1;
    return 0;
}

extern "C" int psx_kernel_bless_dispatchable(uint32_t a) {
    if (s_mode < 0) decide();
    if (s_mode != 1) return 0;
    if (a - s_lo >= s_size) return 0;
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    uint32_t lo = 0, hi = rows();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (b[mid].key < a) lo = mid + 1;
        else hi = mid;
    }
    if (lo >= rows() || b[lo].key != a) return 0;
    uint8_t& v = kbless_state[lo];
    if (s_paranoid && v != kUnknown) {
        const bool d = body_differs(b[lo].start, b[lo].end);
        ++s_paranoid_checks;
        s_paranoid_bytes += b[lo].end > b[lo].start ? b[lo].end - b[lo].start : 0;
        if (v == kClean && d) {
            if (++s_clean_but_differs <= 16)
                std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                             a, b[lo].start, b[lo].end);
            v = kDiverged;
            return 0;
        }
        if (v == kDiverged && !d) ++s_stale;
    }
    if (v == kDiverged) return 0;
    if (v == kClean) {
        ++s_clean_answers;
        return 1;
    }
    ++s_compares;
    if (body_differs(b[lo].start, b[lo].end)) {
        v = kDiverged;
        return 0;
    }
    v = kClean;
    ++s_clean_answers;
    return 1;
}

extern "C" void psx_kernel_bless_reset(void) { psx_kernel_bless_reset_for_boot(); }

void psx_kernel_bless_reset_for_boot() {
    s_mode = -1;
    s_reason = "";
    s_paranoid = 0;
    s_lo = s_size = s_rom_off = 0;
    s_patch_count = 0;
    std::memset(kbless_state, 0, sizeof kbless_state);
    g_kbless_armed = -1;
    psx_store_watch_refresh();
    g_kbless_low = 0;
    g_kbless_len = 0;
}

void psx_kernel_bless_resync_after_restore() { forget_all(); }

void psx_kernel_bless_note_range(uint32_t address, uint32_t length) {
    if (length == 0) return;
    const uint32_t p = address & 0x1FFFFFFFu;
    if (s_mode == 1 && p < uint64_t(s_lo) + s_size && uint64_t(p) + length > s_lo) forget_all();
}

int psx_kernel_bless_state() { return s_mode; }
const char* psx_kernel_bless_off_reason() { return s_reason; }

int psx_kernel_bless_table_fits(uint32_t* count_out, uint32_t* capacity_out) {
    if (count_out) *count_out = rows();
    if (capacity_out) *capacity_out = PSX_KBLESS_MAX_BODIES;
    return rows() <= PSX_KBLESS_MAX_BODIES;
}

void psx_kernel_bless_stats(uint64_t out[8]) {
    const uint32_t n = rows() < PSX_KBLESS_MAX_BODIES ? rows() : PSX_KBLESS_MAX_BODIES;
    uint64_t clean = 0, diverged = 0;
    for (uint32_t i = 0; i < n; ++i) {
        clean += kbless_state[i] == kClean;
        diverged += kbless_state[i] == kDiverged;
    }
    out[0] = rows();
    out[1] = clean;
    out[2] = diverged;
    out[3] = s_clean_answers;
    out[4] = s_compares;
    out[5] = g_kbless_unbless_count;
    out[6] = s_patch_count;
    out[7] = s_patch_skipped;
}

void psx_kernel_bless_paranoid_stats(uint64_t out[5]) {
    out[0] = (uint64_t)s_paranoid;
    out[1] = s_paranoid_checks;
    out[2] = s_paranoid_bytes;
    out[3] = s_clean_but_differs;
    out[4] = s_stale;
}

int psx_kernel_patch_range_ends_at(uint32_t address) {
    if (s_mode < 0 || !psx_bios_kernel_patch_ranges) return 0;
    return psx_kernel_patch_ends_at(psx_bios_kernel_patch_ranges, s_patch_count, address);
}

int psx_kernel_patch_range_overlaps(uint32_t address, uint32_t length) {
    if (s_mode != 1 || !psx_bios_kernel_patch_ranges) return 0;
    return psx_kernel_patch_overlaps(psx_bios_kernel_patch_ranges, s_patch_count, address, length);
}
