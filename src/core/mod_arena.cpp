#include "core/mod_arena.h"
#include "base/byte_order.h"

#include <cstdlib>
#include <cstring>

#include "core/icache.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/device_regs.h"
#include "core/exec_services.h"
#include "exec/abi/psx_mod_services.h"
#include "core/mod_function_entry.h"
#include "core/render_pass.h"

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kModPages = PSX_MOD_ARENA_BYTES / kPage;        // 256
constexpr uint32_t kDmaPages = PSX_GPU_DMA_ARENA_BYTES / kPage;    // 2048
constexpr uint32_t kBits = kModPages + kDmaPages;                  // 2304
constexpr uint32_t kDmaFirstBit = kModPages;
constexpr uint32_t kInitialJournal = 64;
constexpr uint32_t kCookieSalt = 0x4D4F4402u;

alignas(16) uint8_t mod_memory[PSX_MOD_ARENA_BYTES];
alignas(16) uint8_t mod_gpu_dma_memory[PSX_GPU_DMA_ARENA_BYTES];
uint32_t s_u1;  // used bytes of the mod arena
uint32_t s_u2;  // used bytes of the GPU-DMA arena

struct JournalEntry {
    uint8_t* page;
    uint32_t bit;
    uint8_t saved[kPage];
};
uint64_t s_bitmap[(kBits + 63) / 64];
JournalEntry* s_journal;
uint32_t s_journal_len;
uint32_t s_journal_cap;

bool bit_set(uint32_t b) { return (s_bitmap[b >> 6] >> (b & 63)) & 1u; }
void set_bit(uint32_t b) { s_bitmap[b >> 6] |= uint64_t(1) << (b & 63); }
void clear_bit(uint32_t b) { s_bitmap[b >> 6] &= ~(uint64_t(1) << (b & 63)); }

// Copies each page of [offset, offset + length) before its first change in
// the current render pass. False when the journal cannot grow.
bool rp_mod_journal(uint8_t* arena, uint32_t first_bit, uint32_t offset, uint32_t length) {
    if (length == 0) return true;
    const uint32_t first = offset / kPage, last = uint32_t((uint64_t(offset) + length - 1) / kPage);
    for (uint32_t pg = first; pg <= last; ++pg) {
        const uint32_t bit = first_bit + pg;
        if (bit_set(bit)) continue;
        if (s_journal_len == s_journal_cap) {
            const uint32_t cap = s_journal_cap ? s_journal_cap * 2 : kInitialJournal;
            void* grown = std::realloc(s_journal, sizeof(JournalEntry) * size_t(cap));
            if (!grown) return false;
            s_journal = static_cast<JournalEntry*>(grown);
            s_journal_cap = cap;
        }
        JournalEntry& e = s_journal[s_journal_len++];
        e.page = arena + size_t(pg) * kPage;
        e.bit = bit;
        std::memcpy(e.saved, e.page, kPage);
        set_bit(bit);
        ++g_render_pass_mod_pages;
    }
    return true;
}

uint32_t bump(uint32_t* used, uint32_t capacity, uint8_t* arena, uint32_t length, uint32_t alignment) {
    if (length == 0) return UINT32_MAX;
    if (alignment == 0) alignment = 1;
    if (alignment > 4096 || (alignment & (alignment - 1))) return UINT32_MAX;
    const uint64_t offset = (uint64_t(*used) + alignment - 1) & ~uint64_t(alignment - 1);
    if (offset > capacity || capacity - offset < length) return UINT32_MAX;
    std::memset(arena + offset, 0, length);
    *used = uint32_t(offset + length);
    return uint32_t(offset);
}

// Offset into the GPU-DMA arena when [address, + length) lies inside its used
// part (physical 0x00800000-0x00FFFFFF), else -1.
int64_t dma_offset(uint32_t address, uint64_t length) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (length == 0 || phys < PSX_GPU_DMA_ARENA_PHYS || phys >= 0x01000000u) return -1;
    if (s_u2 > PSX_GPU_DMA_ARENA_BYTES) return -1;
    const uint64_t off = (address & 0xFFFFFFu) - PSX_GPU_DMA_ARENA_PHYS;
    return off + length <= s_u2 ? int64_t(off) : -1;
}

void put_le(uint8_t* p, uint32_t v, int width) {
    for (int k = 0; k < width; ++k) p[k] = uint8_t(v >> (8 * k));
}


void empty_arenas() {
    render_pass_mod_arenas_rollback();
    std::memset(s_bitmap, 0, sizeof s_bitmap);
    // Bytes beyond the used lengths are never written, so they are zero already.
    std::memset(mod_memory, 0, s_u1);
    std::memset(mod_gpu_dma_memory, 0, s_u2);
    s_u1 = 0;
    s_u2 = 0;
    g_render_pass_mod_pages = 0;
}

}  // namespace

extern "C" {

uint64_t g_render_pass_mod_pages = 0;
uint64_t g_render_pass_dropped_writes[6] = {0, 0, 0, 0, 0, 0};

uint32_t psx_mod_memory_alloc(uint32_t length, uint32_t alignment) {
    const uint32_t off = bump(&s_u1, PSX_MOD_ARENA_BYTES, mod_memory, length, alignment);
    return off == UINT32_MAX ? 0 : 0x9F000000u | off;
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t length, uint32_t alignment) {
    const uint32_t off = bump(&s_u2, PSX_GPU_DMA_ARENA_BYTES, mod_gpu_dma_memory, length, alignment);
    return off == UINT32_MAX ? 0 : 0x80800000u + off;
}

uint32_t psx_mod_memory_used(void) { return s_u1; }
uint32_t psx_mod_gpu_dma_memory_used(void) { return s_u2; }

uint8_t* psx_mod_arena_ptr(uint32_t phys, uint32_t width) {
    const uint64_t off = uint64_t(phys) - PSX_MOD_ARENA_PHYS;
    if (phys < PSX_MOD_ARENA_PHYS || off + width > s_u1) return nullptr;
    return mod_memory + off;
}

uint8_t* psx_gpu_dma_arena_ptr(uint32_t phys, uint32_t width) {
    const int64_t off = dma_offset(phys, width);
    return off < 0 ? nullptr : mod_gpu_dma_memory + off;
}

uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    if ((address & 0x800000u) && s_u2 <= PSX_GPU_DMA_ARENA_BYTES &&
        uint64_t((address & 0xFFFFFCu) - PSX_GPU_DMA_ARENA_PHYS) + 4 <= s_u2)
        return address & 0xFFFFFCu;
    return address & g_psx_ram_mask & 0x7FFFFCu;
}

uint32_t psx_gpu_packet_key(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (((phys >> 23) & 0x3Fu) == 1 && s_u2 <= PSX_GPU_DMA_ARENA_BYTES &&
        uint64_t((phys & 0xFFFFFCu) - PSX_GPU_DMA_ARENA_PHYS) + 4 <= s_u2)
        return phys & 0xFFFFFCu;
    return addr & g_psx_ram_mask & 0x7FFFFCu;
}

int psx_mod_gpu_dma_memory_contains(uint32_t address, uint32_t length) {
    return dma_offset(address, length) >= 0 ? 1 : 0;
}

const uint8_t* psx_mod_gpu_dma_read_view(uint32_t address, uint32_t length) {
    const int64_t off = dma_offset(address, length);
    return off < 0 ? nullptr : mod_gpu_dma_memory + off;
}

int psx_mod_write_gpu_draw_memory(uint32_t address, const void* source, uint32_t length) {
    if (length == 0 || !source || address >= 0xC0000000u || g_mod_runtime_services->host_output_scope()) return 0;
    const int64_t off = dma_offset(address, length);
    if (off < 0) return 0;
    if (g_psx_render_pass_active &&
        !rp_mod_journal(mod_gpu_dma_memory, kDmaFirstBit, uint32_t(off), length))
        return 0;
    std::memmove(mod_gpu_dma_memory + off, source, length);
    return 1;
}

int psx_mod_memory_begin_session(int flag) {
    if (!flag) return 1;
    return psx_mod_memory_reset_session();
}

int psx_mod_memory_reset_session(void) {
    if (g_psx_render_pass_active) return 0;
    empty_arenas();
    return 1;
}

void render_pass_mod_arenas_rollback(void) {
    while (s_journal_len > 0) {
        const JournalEntry& e = s_journal[--s_journal_len];
        std::memcpy(e.page, e.saved, kPage);
        clear_bit(e.bit);
    }
}

uint64_t render_pass_mod_arenas_hash(void) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < s_u1; ++i) h = (h ^ mod_memory[i]) * 0x100000001B3ull;
    for (uint32_t i = 0; i < s_u2; ++i) h = (h ^ mod_gpu_dma_memory[i]) * 0x100000001B3ull;
    return h;
}

void render_pass_store(uint32_t addr, uint32_t value, int width) {
    if (width != 1 && width != 2 && width != 4) return;
    if (addr < 0xC0000000u) {
        const uint32_t p = addr & 0x1FFFFFFFu;
        if (p >= PSX_GPU_DMA_ARENA_PHYS) {
            uint8_t* arena = nullptr;
            uint32_t first_bit = 0;
            uint64_t off = 0;
            if (p < 0x01000000u && uint64_t(p - PSX_GPU_DMA_ARENA_PHYS) + width <= s_u2) {
                arena = mod_gpu_dma_memory;
                first_bit = kDmaFirstBit;
                off = p - PSX_GPU_DMA_ARENA_PHYS;
            } else if (p >= PSX_MOD_ARENA_PHYS && uint64_t(p - PSX_MOD_ARENA_PHYS) + width <= s_u1) {
                arena = mod_memory;
                off = p - PSX_MOD_ARENA_PHYS;
            }
            if (arena) {
                if (rp_mod_journal(arena, first_bit, uint32_t(off), uint32_t(width)))
                    put_le(arena + off, value, width);
                return;
            }
        }
    }
    RenderPassStoreContext ctx;
    ctx.ram = memory_get_ram_ptr();
    ctx.ram_size = g_psx_ram_size;
    ctx.scratchpad = memory_get_scratchpad_ptr();
    ctx.scratchpad_size = PSX_SCRATCHPAD_SIZE;
    ctx.isolated = 0;
    ctx.mmio_write = render_pass_mmio_write;
    if ((memory_get_sr() & 0x10000u) && g_dma_exec_depth <= 0 && g_host_store_depth == 0) {
        ctx.isolated = 1;
        const uint32_t cc = memory_get_cache_ctrl();
        if (g_ls_mode == 1) ls_shadow_record_unreplayable(addr, value);
        psx_icache_isc_store(cc, addr, value);
        if ((cc & 0x81u) == 0x80u)
            for (int k = 0; k < width; ++k) ctx.scratchpad[(addr + uint32_t(k)) & 0x3FFu] = uint8_t(value >> (8 * k));
    }
    const int r = render_pass_store_to(&ctx, addr, value, width);
    if (r >= 0 && r <= 5) ++g_render_pass_dropped_writes[r];
}

size_t psx_mod_memory_snapshot_bytes(void) {
    if (s_u1 == 0 && s_u2 == 0) return 0;
    return size_t(s_u1) + s_u2 + PSX_MOD_ARENA_SECTION_HEADER;
}

uint32_t psx_mod_memory_layout_cookie(void) {
    if (s_u1 == 0 && s_u2 == 0) return 0;
    return (s_u1 * 16777619u) ^ s_u2 ^ kCookieSalt;
}

void psx_mod_memory_snapshot_write(uint8_t* dst) {
    if (!dst || psx_mod_memory_snapshot_bytes() == 0) return;
    const uint32_t head[4] = {PSX_MOD_ARENA_SECTION_VERSION, PSX_GPU_DMA_ARENA_BYTES, s_u1, s_u2};
    for (int i = 0; i < 4; ++i) put_le(dst + 4 * i, head[i], 4);
    std::memcpy(dst + PSX_MOD_ARENA_SECTION_HEADER, mod_memory, s_u1);
    std::memcpy(dst + PSX_MOD_ARENA_SECTION_HEADER + s_u1, mod_gpu_dma_memory, s_u2);
}

int psx_mod_memory_snapshot_validate(const uint8_t* data, size_t size) {
    if (!data || size < PSX_MOD_ARENA_SECTION_HEADER || size != psx_mod_memory_snapshot_bytes()) return 0;
    return le32(data) == PSX_MOD_ARENA_SECTION_VERSION && le32(data + 4) == PSX_GPU_DMA_ARENA_BYTES &&
           le32(data + 8) == s_u1 && le32(data + 12) == s_u2;
}

int psx_mod_memory_snapshot_read(const uint8_t* data, size_t size) {
    if (!psx_mod_memory_snapshot_validate(data, size)) return 0;
    if (g_psx_render_pass_active &&
        (!rp_mod_journal(mod_memory, 0, 0, s_u1) || !rp_mod_journal(mod_gpu_dma_memory, kDmaFirstBit, 0, s_u2)))
        return 0;
    std::memcpy(mod_memory, data + PSX_MOD_ARENA_SECTION_HEADER, s_u1);
    std::memcpy(mod_gpu_dma_memory, data + PSX_MOD_ARENA_SECTION_HEADER + s_u1, s_u2);
    return 1;
}

}  // extern "C"
