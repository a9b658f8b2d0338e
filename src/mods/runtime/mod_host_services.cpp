// What trusted plugins may do from native code that the console itself
// would do: call guest functions, store into RAM, feed the SPU's sample
// banks, define texture banks and mark packets that draw from them, and
// replace guest functions. Inside a host-output scope every service that
// would change guest-visible or device state refuses. Emulation thread.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "core/memory.h"
#include "core/render_pass.h"
#include "devices/dma_trace.h"
#include "devices/spu_banks.h"
#include "exec/abi/cpu_timing.h"
#include "exec/abi/machine_entry.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_mod_machine.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/mod_hooks.h"
#include "gpu/mod_gpu_hooks.h"
#include "mods/mod_machine_hooks.h"
#include "render/gl/gl_backend.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;

bool scoped() { return psx_mod_host_output_scope() != 0; }
using KestrixV4::guest_ram_range;


// --- Guest calls -------------------------------------------------------------

struct SavedRegisters {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

uint32_t call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1, uint32_t a2,
                    uint32_t a3) {
    SavedRegisters saved;
    std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
    saved.pc = cpu->pc;
    saved.hi = cpu->hi;
    saved.lo = cpu->lo;
    cpu->gpr[4] = a0;
    cpu->gpr[5] = a1;
    cpu->gpr[6] = a2;
    cpu->gpr[7] = a3;
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, target, return_address);
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
    cpu->pc = saved.pc;
    cpu->hi = saved.hi;
    cpu->lo = saved.lo;
    psx_snapshot_host_call_end();
    return v0;
}

// The CPU's timing tail: ready-cycle stamps and the pending load.
constexpr size_t kTimingOffset = offsetof(CPUState, muldiv_ready_cycle);
constexpr size_t kTimingSize = sizeof(CPUState) - kTimingOffset;

// --- Texture banks and packets -------------------------------------------------

constexpr uint32_t kBankCount = 65536;
constexpr uint64_t kBankBudget = 256ull * 1024 * 1024;
constexpr int kMaxPackets = 16;
constexpr uint32_t kTailMagic = 0x48545031u;

struct Bank {
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0, height = 0;
};

Bank* banks() {
    static std::unique_ptr<Bank[]> table(new Bank[kBankCount]);
    return table.get();
}
uint64_t s_bank_bytes = 0;
PsxModTextureBankResolverFn s_resolver = nullptr;
bool s_resolving = false;
uint32_t s_batching = 0;

struct Packet {
    uint32_t address;  // masked to 29 bits
    uint32_t size;
};
Packet s_packets[kMaxPackets];
int s_packet_count = 0;

void forget_banks(uint32_t first, uint32_t count) {
    gl_renderer_forget_texture_bank_range(first, count);
    Bank* table = banks();
    for (uint32_t id = first; id < first + count; ++id) {
        Bank& b = table[id];
        if (!b.pixels) continue;
        s_bank_bytes -= uint64_t(b.width) * b.height * 2;
        b = Bank{};
    }
}

// A packet record of at least min_size bytes holding [address, address +
// span), or null.
const Packet* packet_holding(uint32_t address, uint32_t min_size, uint32_t span) {
    const uint32_t key = address & kPhysMask;
    for (int i = 0; i < s_packet_count; ++i) {
        const Packet& p = s_packets[i];
        if (p.size >= min_size && key >= p.address && key - p.address <= p.size - span) return &p;
    }
    return nullptr;
}

float read_float(uint32_t address) {
    const uint32_t bits = psx_mod_read_word(address);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// --- Function replacements -------------------------------------------------------

constexpr int kMaxReplacements = 64;
struct Replacement {
    uint32_t key;  // masked to 0x1FFFFFFC
    PsxModReplacementFn function;
};
Replacement s_replacements[kMaxReplacements];
int s_replacement_count = 0;
uint32_t s_replacement_depth = 0;

}  // namespace

extern "C" {

// --- Guest calls and RAM ----------------------------------------------------------

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (scoped() || !cpu) return 0;
    return call_guest(cpu, target, return_address, a0, a1, a2, a3);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* charged,
                                              uint64_t* cycles) {
    if (scoped() || !cpu) {
        if (charged) *charged = 0;
        if (cycles) *cycles = 0;
        return 0;
    }
    unsigned char timing[kTimingSize];
    std::memcpy(timing, reinterpret_cast<const unsigned char*>(cpu) + kTimingOffset, kTimingSize);
    PsxCycleFreezeState window{};
    const int opened = psx_cycle_uncharged_begin(&window, budget);
    const uint32_t v0 = call_guest(cpu, target, return_address, a0, a1, a2, a3);
    int kept = 0;
    uint64_t used = 0;
    if (opened) {
        used = psx_cycle_uncharged_counted();
        if (psx_cycle_uncharged_end(&window)) {
            // Guest time was rolled back: so is the CPU's view of it.
            std::memcpy(reinterpret_cast<unsigned char*>(cpu) + kTimingOffset, timing, kTimingSize);
        } else {
            kept = 1;
        }
    }
    if (charged) *charged = kept;
    if (cycles) *cycles = used;
    return v0;
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint32_t budget, int* charged) {
    return psx_mod_call_guest_uncharged_counted(cpu, target, return_address, a0, a1, a2, a3, budget, charged,
                                                nullptr);
}

int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t bytes, int source_sector) {
    if (scoped()) return 0;
    return dma_host_cdrom_write(address, data, bytes, source_sector);
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t bytes) {
    if (scoped() || (!data && bytes != 0) || !guest_ram_range(address, bytes)) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t a = address;
    uint32_t left = bytes;
    for (; left > 0 && (a & 3u) != 0; --left) psx_host_write_byte(a++, *p++);
    for (; left >= 4; left -= 4, a += 4, p += 4) {
        uint32_t word;
        std::memcpy(&word, p, 4);
        psx_host_write_word(a, word);
    }
    for (; left > 0; --left) psx_host_write_byte(a++, *p++);
    return 1;
}

// --- Sound ------------------------------------------------------------------------

int psx_mod_spu_sample_bank(uint32_t slot, const void* data, uint32_t bytes) {
    return scoped() ? 0 : spu_register_sample_bank(slot, data, bytes);
}
uint32_t psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t slot) {
    return scoped() ? 0 : spu_bind_next_voice_bank(voice, slot);
}
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t slot, const void* regs, uint32_t mode) {
    if (scoped()) return 0;
    return spu_private_voice_play(voice, slot, static_cast<const SpuVoiceRegisterBlock*>(regs), mode);
}
void psx_mod_spu_private_voice_stop(uint32_t mask) {
    if (!scoped()) spu_private_voice_stop(mask);
}
int psx_mod_spu_private_voice_volume(uint32_t voice, uint16_t left, uint16_t right) {
    return scoped() ? 0 : spu_private_voice_volume(voice, left, right);
}
uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

// --- Texture banks ------------------------------------------------------------------

int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* pixels) {
    if (height == 0 || height > 512 || width == 0 || width > 1024 || bank == 0 || bank >= kBankCount || !pixels)
        return 0;
    Bank& b = banks()[bank];
    const size_t count = size_t(width) * height;
    if (b.pixels) {
        // A bank never changes once defined; the same content again is fine.
        return b.width == width && b.height == height && std::memcmp(b.pixels.get(), pixels, count * 2) == 0 ? 1 : 0;
    }
    if (s_bank_bytes + count * 2 > kBankBudget) return 0;
    std::unique_ptr<uint16_t[]> copy(new (std::nothrow) uint16_t[count]);
    if (!copy) return 0;
    std::memcpy(copy.get(), pixels, count * 2);
    b.pixels = std::move(copy);
    b.width = width;
    b.height = height;
    s_bank_bytes += count * 2;
    return 1;
}

const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height) {
    if (bank == 0 || bank >= kBankCount || !width || !height) return nullptr;
    Bank& b = banks()[bank];
    if (!b.pixels && s_resolver && !s_resolving) {
        s_resolving = true;
        s_resolver(bank, width, height);
        s_resolving = false;
    }
    *width = int(b.width);
    *height = int(b.height);
    return b.pixels.get();
}

int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count) {
    if (first == 0 || count == 0 || uint64_t(first) + count > kBankCount || s_resolving) return 0;
    forget_banks(first, count);
    return 1;
}

void psx_mod_set_texture_bank_resolver(PsxModTextureBankResolverFn resolver) { s_resolver = resolver; }
void psx_mod_set_texture_bank_batching(int enable) { s_batching = enable ? 1 : 0; }

int mod_texture_banks_reset_session(void) {
    if (s_resolving || g_psx_render_pass_active) return 0;
    forget_banks(1, kBankCount - 1);
    std::memset(s_packets, 0, sizeof s_packets);
    s_packet_count = 0;
    s_batching = 0;
    s_resolver = nullptr;
    return 1;
}

int mod_texture_banks_begin_session(int reset) { return reset ? mod_texture_banks_reset_session() : 1; }

uint32_t psx_mod_alloc_texture_packet_memory(uint32_t bytes, uint32_t alignment) {
    if (scoped() || bytes < 40 || s_packet_count == kMaxPackets) return 0;
    const uint32_t address = psx_mod_gpu_dma_memory_alloc(bytes, alignment);
    if (address == 0) return 0;
    s_packets[s_packet_count++] = {address & kPhysMask, bytes};
    return address;
}

// --- Function replacements ---------------------------------------------------------

int psx_mod_set_function_replacement(uint32_t address, PsxModReplacementFn replacement) {
    if (address == 0 || (address & 3u) != 0) return 0;
    const uint32_t key = address & 0x1FFFFFFCu;
    for (int i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].key != key) continue;
        if (replacement) {
            s_replacements[i].function = replacement;
        } else {
            s_replacements[i] = s_replacements[--s_replacement_count];
        }
        return 1;
    }
    if (!replacement) return 1;
    if (s_replacement_count == kMaxReplacements) return 0;
    s_replacements[s_replacement_count++] = {key, replacement};
    return 1;
}

int psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc) {
    if (!cpu || s_replacement_count == 0) return 0;
    const uint32_t key = pc & 0x1FFFFFFFu;  // an unaligned pc matches no key
    for (int i = 0; i < s_replacement_count; ++i) {
        if (s_replacements[i].key != key) continue;
        const uint32_t ra = cpu->gpr[31];
        const uint32_t depth = s_replacement_depth++;
        const int32_t handled = s_replacements[i].function(cpu, pc);
        s_replacement_depth = depth;
        if (!handled) return 0;
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

void psx_mod_clear_function_replacements(void) { s_replacement_count = 0; }
uint32_t psx_mod_function_replacement_depth(void) { return s_replacement_depth; }
void psx_mod_function_replacement_restore_depth(uint32_t depth) { s_replacement_depth = depth; }

}  // extern "C"

// --- What the GPU asks while drawing ---------------------------------------------------

int mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count) {
    if (!words || count != 9 || (words[0] >> 26) != 13u) return 0;
    if (!packet_holding(source, 40, 36)) return 0;
    return int(((words[6] >> 24) << 8) | (words[3] >> 24));
}

int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]) {
    if (!packet_holding(source, 80, 76)) return 0;
    const uint32_t a = source;
    if (psx_mod_read_word(a + 36) != kTailMagic) return 0;
    for (int i = 0; i < 3; ++i) {
        weights[i] = read_float(a + 40 + 4 * uint32_t(i));
        if (!std::isfinite(weights[i]) || !(weights[i] > 0.0f) || weights[i] > 1.0f) return 0;
    }
    for (int i = 0; i < 6; ++i) {
        positions[i] = read_float(a + 52 + 4 * uint32_t(i));
        if (!std::isfinite(positions[i]) || std::fabs(positions[i]) > 2048.0f) return 0;
    }
    return 1;
}

int mod_texture_bank_batchable(int bank_selected, int check_mask, int semi_mode) {
    if (check_mask) return 0;
    return s_batching && bank_selected && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3) ? 1 : 0;
}
