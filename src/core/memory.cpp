#include "core/memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/zero_pages.h"
#include "core/diag.h"
#include "core/exceptions.h"
#include "core/icache.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/plain_store.h"
#include "core/debug_hooks.h"
#include "core/device_regs.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "core/render_pass.h"
#include "core/scheduler.h"
#include "base/env_switches.h"

#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {
// Never null, so that the store's fast path reads the status word unchecked.
uint32_t s_sr_none;
}  // namespace

extern "C" {
uint32_t* g_psx_store_sr_ptr = &s_sr_none;
uint32_t g_psx_text_pages[64];
// As the inputs start: no low page written.
uint32_t g_psx_full_store_pages[64] = {0xFFFFu};
}

namespace {

// Each buffer has a few spare bytes past its end so that a misaligned host
// access at the last address cannot run off the allocation.
constexpr uint32_t kPad = 8;
// Guest RAM on huge pages where the kernel offers them: fewer first-touch
// faults after each reset, and guest loads and stores spread over megabytes
// miss the TLB less.
alignas(kBaseHugePageBytes) uint8_t s_ram[PSX_RAM_BUFFER_SIZE + kPad];
[[maybe_unused]] const bool s_ram_huge = (base_prefer_huge_pages(s_ram, sizeof s_ram), true);
alignas(64) uint8_t s_scratch[PSX_SCRATCHPAD_SIZE + kPad];
alignas(64) uint8_t bios_rom[PSX_BIOS_SIZE + kPad];

int s_ram_8mb_requested;
uint32_t s_cache_ctrl;

bool text_page_pending(uint32_t page) { return (psx_text_pages_pending((page >> 5) & 63) >> (page & 31)) & 1u; }
// Word w of g_psx_full_store_pages from its inputs.
inline void full_store_pages_word(uint32_t w) {
    g_psx_full_store_pages[w] = g_overlay_code_page_bitmap[w] | psx_text_pages_pending(w) |
                                (w == 0 ? ~g_dirty_ram_low_pages & 0xFFFFu : 0u);
}
uint32_t s_bios_checksum;
uint64_t s_bios_gen;
int s_ls_op_active;

uint8_t s_low_shadow[16];
uint8_t s_entry_record[16];
int s_entry_valid;
int s_low_view_old;

int s_evcb_protect = -1;

constexpr uint32_t kScph1001Crc = 0x37157331u;

template <unsigned W>
inline uint32_t ld(const uint8_t* p) {
    if constexpr (W == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    } else if constexpr (W == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}

template <unsigned W>
inline void st(uint8_t* p, uint32_t v) {
    if constexpr (W == 4) {
        std::memcpy(p, &v, 4);
    } else if constexpr (W == 2) {
        uint16_t h = uint16_t(v);
        std::memcpy(p, &h, 2);
    } else {
        *p = uint8_t(v);
    }
}

template <unsigned W>
constexpr uint32_t width_mask() {
    return W == 4 ? 0xFFFFFFFFu : W == 2 ? 0xFFFFu : 0xFFu;
}

inline bool dma_executing() { return g_dma_exec_depth > 0; }

template <unsigned W>
uint32_t mmio_read_w(uint32_t p) {
    if constexpr (W == 4) return mmio_read32(p);
    else if constexpr (W == 2) return mmio_read16(p);
    else return mmio_read8(p);
}

template <unsigned W>
void mmio_write_w(uint32_t p, uint32_t v) {
    if constexpr (W == 4) mmio_write32(p, v);
    else if constexpr (W == 2) mmio_write16(p, v & 0xFFFF);
    else mmio_write8(p, v & 0xFF);
}

// Everything outside RAM; P has a bit of 0x1F800000 set.
template <unsigned W>
__attribute__((noinline)) uint32_t read_other(uint32_t p) {
    if (p < 0x01000000u) {
        if (uint8_t* a = psx_gpu_dma_arena_ptr(p, W)) return ld<W>(a);
        return 0;
    }
    if (p >= 0x1F000000u && p < 0x1F800000u) {
        if (uint8_t* a = psx_mod_arena_ptr(p, W)) return ld<W>(a);
        return source_gpu_runtime_active() ? 0 : width_mask<W>();
    }
    if (p - 0x1F800000u < PSX_SCRATCHPAD_SIZE) return ld<W>(s_scratch + (p - 0x1F800000u));
    if (p - 0x1F801000u < 0x3000u) return mmio_read_w<W>(p);
    if (p - 0x1FC00000u < PSX_BIOS_SIZE) return ld<W>(bios_rom + (p - 0x1FC00000u));
    return 0;
}

template <unsigned W>
__attribute__((noinline)) uint32_t read_kseg2(uint32_t a) {
    if (W == 4 && a == PSX_CACHE_CTRL_ADDR) return s_cache_ctrl;
    ++g_kseg2_ignored_reads;
    return 0;
}

template <unsigned W>
inline uint32_t raw_read(uint32_t a) {
    if (LIKELY(a < 0xC0000000u)) {
        uint32_t p = a & 0x1FFFFFFFu;
        if (LIKELY((p & 0x1F800000u) == 0)) {
            p &= g_psx_ram_mask;
            uint32_t v = ld<W>(s_ram + p);
            if (W == 4 && UNLIKELY(g_ram_read_watch_active)) debug_server_trace_ram_read_watch(p, v);
            return v;
        }
        return read_other<W>(p);
    }
    return read_kseg2<W>(a);
}

template <unsigned W>
__attribute__((noinline)) uint32_t read_hooked(uint32_t a) {
    if (g_ls_mode == 2) return ls_read_hook(a, int(W), 0) & width_mask<W>();
    if (g_ds_recording && !dma_executing() && !psx_get_in_exception()) ds_note_read(a, int(W));
    if (g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record || dma_executing()) return raw_read<W>(a);
    s_ls_op_active = 1;
    uint32_t v = raw_read<W>(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(a, int(W), v);
    return v & width_mask<W>();
}

template <unsigned W>
inline uint32_t read_hooks(uint32_t a) {
    if (LIKELY((g_ls_mode | g_ds_recording) == 0)) return raw_read<W>(a);
    return read_hooked<W>(a);
}

bool evcb_protect_enabled() {
    if (s_evcb_protect < 0) {
        s_evcb_protect = base_env_on("PSX_KELD_CARD_EVCB_PROTECT") ? 1 : 0;
    }
    return s_evcb_protect == 1;
}

inline bool guards_live() { return fntrace_is_game_started() && !source_gpu_runtime_active(); }

// Algorithm of the BIOS-specific low-RAM guards; P <= 15.
__attribute__((noinline)) bool low_ram_guard_drops(uint32_t p) {
    if (!guards_live()) return false;
    if (scph1001_relocated_store(0x00000F00u, 0xBFC10A00u)) return true;
    if (p != 0) return false;
    switch (g_debug_last_store_pc) {
        case 0x80012434u:
        case 0x800125ACu:
        case 0xBFC04E90u:
        case 0xBFC04EF0u:
        case 0xBFC05164u:
        case 0xBFC0D634u:
            return true;
        default:
            break;
    }
    return scph1001_relocated_store(0x80056EB4u, 0xBFC3EEB4u) ||
           scph1001_relocated_store(0x800585E4u, 0xBFC405E4u) ||
           scph1001_relocated_store(0x80058788u, 0xBFC40788u) ||
           scph1001_relocated_store(0x80059C50u, 0xBFC41C50u);
}

// Event-block protection: keeps a BIOS event block of class 0xF0000011 from
// being flipped to 0x2000 by the relocated BIOS routine. value is 0x2000.
__attribute__((noinline)) bool evcb_guard_drops(uint32_t p) {
    if (p < 4 || !evcb_protect_enabled() || !guards_live()) return false;
    if (!scph1001_relocated_store(0x00001CE4u, 0xBFC117E4u)) return false;
    if (p > 0x7FFFF7u || uint64_t(p) + 12 > PSX_RAM_BUFFER_SIZE) return false;
    if (ld<4>(s_ram + p) != 0x4000u || ld<4>(s_ram + p - 4) != 0xF0000011u ||
        ld<4>(s_ram + p + 8) != 0x2000u)
        return false;
    switch (ld<4>(s_ram + p + 4)) {
        case 4:
        case 0x100:
        case 0x200:
        case 0x2000:
        case 0x8000:
            return true;
        default:
            return false;
    }
}

__attribute__((noinline)) void watched_word_note(uint32_t p, uint32_t v) {
    PsxD44Record& r = g_d44_ring[g_d44_seq % 32];
    r.seq = g_d44_seq;
    r.new_value = v;
    r.old_value = ld<4>(s_ram + p);
    r.store_pc = g_debug_last_store_pc;
    r.dma_depth = g_dma_exec_depth;
    r.dma_ch = g_dma_cur_ch;
    r.dma_madr = g_dma_cur_madr;
    r.dma_bcr = g_dma_cur_bcr;
    r.frame = uint32_t(s_frame_count);
    ++g_d44_seq;
}

__attribute__((noinline)) void low_page_note(uint32_t p) {
    if (p >= g_psx_ram_size) return;
    uint32_t bit = 1u << (p >> 12);
    if (!(g_dirty_ram_low_pages & bit)) {
        g_dirty_ram_low_pages |= bit;
        full_store_pages_word(0);
        ++g_dirty_ram_code_gen;
    }
}

__attribute__((noinline)) void kbless_note(uint32_t p) {
    if (p < g_kbless_low || uint64_t(p) >= uint64_t(g_kbless_low) + g_kbless_len) return;
    uint32_t n = psx_bios_kernel_body_count;
    if (n < 1 || n > PSX_KBLESS_MAX_BODIES || !psx_bios_kernel_bodies) return;
    for (uint32_t i = 0; i < n; ++i) {
        const PsxKernelBody& b = psx_bios_kernel_bodies[i];
        if (b.start <= p && p < b.end && kbless_state[i]) {
            kbless_state[i] = 0;
            ++g_kbless_unbless_count;
        }
    }
}

template <unsigned W>
__attribute__((noinline)) void text_image_note(uint32_t p, uint32_t v) {
    const PsxTextImage& t = g_dirty_ram_text_image;
    if (!t.data || p < t.start || uint64_t(p) + W > t.end) return;
    if (ld<W>(t.data + (p - t.start)) != (v & width_mask<W>())) {
        const uint32_t w = (p >> 17) & 63;
        g_dirty_ram_text_diff_bits[w] |= 1u << ((p >> 12) & 31);
        full_store_pages_word(w);
    }
}

// A page's 32 words of one PC bitmap cleared by eight vector stores: the
// string instruction the compiler picks for a memset this short cost more
// (a store into a code page that holds data comes hundreds of times a frame).
inline void clear_page_marks(uint32_t* m) {
    typedef uint32_t Words4 __attribute__((vector_size(16), aligned(4)));
    Words4* v = reinterpret_cast<Words4*>(m);
    v[0] = Words4{}; v[1] = Words4{}; v[2] = Words4{}; v[3] = Words4{};
    v[4] = Words4{}; v[5] = Words4{}; v[6] = Words4{}; v[7] = Words4{};
}

// This and the next apart, so that the usual store into a page whose code
// ran (no other mark, no overlay there) saves and restores no registers.
__attribute__((noinline)) void clear_marked_page(uint32_t page) {
    const size_t off = size_t(page) * 32;
    clear_page_marks(g_dirty_ram_dispatch_pc_bitmap + off);
    for (size_t m = 0; m < PSX_PC_SEG_MAPS; ++m)
        clear_page_marks(g_dirty_ram_dispatch_seg_bitmap + m * PSX_PC_BITMAP_WORDS + off);
    clear_page_marks(g_dirty_ram_entry_pc_bitmap + off);
    clear_page_marks(g_dirty_ram_verified_pc_bitmap + off);
    g_dirty_ram_marked_page_bitmap[page >> 5] &= ~(1u << (page & 31));
}

__attribute__((noinline)) void overlay_code_page_written(uint32_t page, uint32_t p, int width) {
    ++overlay_page_gen[page];
    overlay_loader_note_code_write();
    overlay_loader_active_write_check(p, width);
}

// A store into a page whose code has run: its executed-PC marks and the
// maps' marks there go, and the count of clearings moves. The maps come
// last, so that a caller may end in that rare call.
inline void exec_page_written(uint32_t page) {
    const uint32_t word = page >> 5, bit = 1u << (page & 31);
    clear_page_marks(g_dirty_ram_exec_pc_bitmap + size_t(page) * 32);
    ++g_dirty_ram_exec_marks_gen;
    g_dirty_ram_exec_page_bitmap[word] &= ~bit;
    if (g_dirty_ram_marked_page_bitmap[word] & bit) clear_marked_page(page);
}

__attribute__((noinline)) void code_page_written(uint32_t page, uint32_t p, int width) {
    uint32_t word = page >> 5, bit = 1u << (page & 31);
    if (g_dirty_ram_exec_page_bitmap[word] & bit) exec_page_written(page);
    if (g_overlay_code_page_bitmap[word] & bit) overlay_code_page_written(page, p, width);
}

inline void overlay_watch_note_write(uint32_t p, int width) {
    uint32_t page = p >> 12;
    if (page >= (g_psx_ram_size >> 12)) return;
    uint32_t word = page >> 5, bit = 1u << (page & 31);
    if (UNLIKELY((g_dirty_ram_exec_page_bitmap[word] | g_overlay_code_page_bitmap[word]) & bit))
        code_page_written(page, p, width);
}

inline uint32_t store_pc() {
    if (dma_executing() && g_dma_initiator_pc != 0) return g_dma_initiator_pc;
    return g_debug_last_store_pc;
}

inline bool dma_or_host() { return dma_executing() || g_host_store_depth != 0; }

template <unsigned W>
__attribute__((noinline)) void isolated_store(uint32_t a, uint32_t v) {
    if (g_ls_mode == 1) ls_shadow_record_unreplayable(a, v);
    psx_icache_isc_store(s_cache_ctrl, a, v);
    if ((s_cache_ctrl & 0x81u) == 0x80u)
        for (unsigned k = 0; k < W; ++k) s_scratch[(a + k) & 0x3FFu] = uint8_t(v >> (8 * k));
}

template <unsigned W>
__attribute__((noinline)) void store_kseg2(uint32_t a, uint32_t v) {
    if (W == 4 && a == PSX_CACHE_CTRL_ADDR) {
        s_cache_ctrl = v;
        return;
    }
    ++g_kseg2_ignored_writes;
}

template <unsigned W>
__attribute__((noinline)) void store_other(uint32_t p, uint32_t v) {
    if (p < 0x01000000u) {
        if (uint8_t* a = psx_gpu_dma_arena_ptr(p, W)) st<W>(a, v);
        return;
    }
    if (p >= 0x1F000000u && p < 0x1F800000u) {
        if (uint8_t* a = psx_mod_arena_ptr(p, W)) st<W>(a, v);
        return;
    }
    if (p - 0x1F800000u < PSX_SCRATCHPAD_SIZE) {
        if (dma_or_host()) pgxp_invalidate_word(p);
        st<W>(s_scratch + (p - 0x1F800000u), v);
        return;
    }
    if (p - 0x1F801000u < 0x3000u) mmio_write_w<W>(p, v);
}

__attribute__((noinline)) void low_shadow_copy(uint32_t p, unsigned w) {
    unsigned n = 16 - p < w ? 16 - p : w;
    std::memcpy(s_low_shadow + p, s_ram + p, n);
}

// The word guards and the watched word's note; true when the guards drop
// the store.
inline bool ram_word_guards_drop(uint32_t p, uint32_t v) {
    if (UNLIKELY(p <= 15) && low_ram_guard_drops(p)) return true;
    if (UNLIKELY(v == 0x2000u) && evcb_guard_drops(p)) return true;
    if (UNLIKELY(p == kPsxWatchedRamWord)) watched_word_note(p, v);
    return false;
}

// The last notes of a watched RAM store, and the store.
template <unsigned W>
inline void ram_store_noted(uint32_t p, uint32_t v, bool dma_or_host) {
    if (g_dirty_ram_text_image.data != nullptr) text_image_note<W>(p, v);
    overlay_watch_note_write(p, int(W));
    if (dma_or_host) pgxp_invalidate_word(p);
    st<W>(s_ram + p, v);
}

// RAM store bookkeeping in full, for stores made while any watch is armed.
template <unsigned W>
__attribute__((noinline)) void ram_store_watched(uint32_t p, uint32_t v) {
    if (g_psx_store_watch & PSX_STORE_WATCH_DMA_AHEAD) psx_devices_catch_up();
    if (g_parity_trace_armed) g_debug_hooks->parity_trace_note_write(p, int(W), store_pc());
    if (g_card_data_watch_armed) card_data_writes_check(p, v, int(W));
    if (p < 0x10000u) low_page_note(p);
    if (g_kbless_armed > 0) kbless_note(p);
    ram_store_noted<W>(p, v, dma_or_host());
}

// The watch word's bits that the bus itself acts on (up to the DMA bit, and
// the DMA's reads owed); the others stand for the store hooks, which only the
// hooked entry points take.
// Bit 0, store tracking, is handled before the RAM watches.
constexpr uint32_t kStoreWatchBusBits = ((PSX_STORE_WATCH_DMA << 1) - 1) | PSX_STORE_WATCH_DMA_AHEAD;
constexpr uint32_t kRamStoreWatchBits = kStoreWatchBusBits & ~1u;

// The store algorithm in full, after the store count.
template <unsigned W>
__attribute__((noinline)) void raw_store_full(uint32_t a, uint32_t v) {
    if (UNLIKELY(g_psx_track_last_store)) {
        if (W == 4) {
            g_guest_last_store_addr = a;
            g_guest_last_store_val = v;
        } else {
            g_guest_last_store_addr = 0xFFFFFFFFu;
        }
    }
    if (UNLIKELY(g_psx_store_sr_ptr && (*g_psx_store_sr_ptr & 0x10000u)) && !dma_executing() &&
        g_host_store_depth == 0) {
        isolated_store<W>(a, v);
        return;
    }
    if (UNLIKELY(a >= 0xC0000000u)) {
        store_kseg2<W>(a, v);
        return;
    }
    uint32_t p = a & 0x1FFFFFFFu;
    if (UNLIKELY(p & 0x1F800000u)) {
        store_other<W>(p, v);
        return;
    }
    p &= g_psx_ram_mask;
    if constexpr (W == 4) {
        if (ram_word_guards_drop(p, v)) return;
    }
    // The watches below are rarely armed; their bits of the watch word let a
    // plain RAM store pay one branch for all of them.
    if (UNLIKELY(g_psx_store_watch & kRamStoreWatchBits)) {
        ram_store_watched<W>(p, v);
    } else {
        if (UNLIKELY(p < 0x10000u)) low_page_note(p);
        if (UNLIKELY(text_page_pending(p >> 12))) text_image_note<W>(p, v);
        overlay_watch_note_write(p, int(W));
        st<W>(s_ram + p, v);
    }
    if (UNLIKELY(p <= 15)) low_shadow_copy(p, W);
}

// A plain RAM store that nothing watches takes no call at all; anything
// else (tracking, an isolated cache, other regions, guarded or watched words,
// a first write to a low page, code pages) goes through the full algorithm.
// psx_plain_ram_offset's answer for a store that needs the full algorithm.
constexpr uint32_t kNotPlain = 0xFFFFFFFFu;
template <unsigned W>
inline void raw_store(uint32_t a, uint32_t v) {
    ++g_guest_store_count;
    const uint32_t p = (g_psx_store_watch & kStoreWatchBusBits) ? kNotPlain : psx_plain_ram_offset<W>(a, v);
    if (UNLIKELY(p == kNotPlain)) {
        raw_store_full<W>(a, v);
        return;
    }
    st<W>(s_ram + p, v);
}

template <unsigned W>
__attribute__((noinline)) void write_hooked(uint32_t a, uint32_t v) {
    if (g_psx_render_pass_active) {
        render_pass_store(a, v, int(W));
        return;
    }
    if (g_ls_mode == 2) {
        ls_write_hook(a, int(W), v);
        return;
    }
    if (g_ds_recording) {
        if (dma_executing()) ds_note_dma_write();
        else if (!psx_get_in_exception()) ds_note_write(a, int(W));
    }
    if (g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record || dma_executing()) {
        raw_store<W>(a, v);
        return;
    }
    if (!psx_get_in_exception()) ls_write_hook(a, int(W), v);
    s_ls_op_active = 1;
    raw_store<W>(a, v);
    s_ls_op_active = 0;
}

template <unsigned W>
__attribute__((noinline)) void write_hooks_slow(uint32_t a, uint32_t v) {
    if (g_overlay_flush_pending_cycles != nullptr) g_overlay_flush_pending_cycles(a, v);
    if ((g_psx_render_pass_active | g_ls_mode | g_ds_recording) == 0) {
        raw_store<W>(a, v);
        return;
    }
    write_hooked<W>(a, v);
}

// With the watch word clear a store tests only its address, value and page.
template <unsigned W>
inline void write_hooks(uint32_t a, uint32_t v) {
    if (UNLIKELY(g_psx_store_watch != 0)) {
        write_hooks_slow<W>(a, v);
        return;
    }
    ++g_guest_store_count;
    const uint32_t p = psx_plain_ram_offset<W>(a, v);
    if (UNLIKELY(p == kNotPlain)) {
        raw_store_full<W>(a, v);
        return;
    }
    st<W>(s_ram + p, v);
}

// The watch word's bit for a host store window.
constexpr uint32_t kStoreWatchHost = 1u << 4;

// True when a host word store at RAM offset p (above the low 64 KiB) takes
// raw_store_full's RAM path with no watch but the host's own armed (the
// watch word holds every store switch) and no overlay code in its page, so
// that host_ram_store_word does all it does.
inline bool host_ram_store_plain(uint32_t p) {
    const uint32_t page = p >> 12;
    return p >= 0x10000u && g_psx_store_watch == kStoreWatchHost &&
           !((g_overlay_code_page_bitmap[page >> 5] >> (page & 31)) & 1u);
}

// psx_write_word's host store where host_ram_store_plain holds.
inline void host_ram_store_word(uint32_t p, uint32_t v) {
    ++g_guest_store_count;
    if (!ram_word_guards_drop(p, v)) ram_store_noted<4>(p, v, true);
}

// True when, besides host_ram_store_plain, host_ram_store_word's notes for
// every word of the page at p come down to its code-page note: no text image
// over the page, no watched word in it, no PGXP, and no event-block guard
// unless no new word is the value it looks at (`guard_value`).
inline bool host_ram_page_quiet(uint32_t p, bool guard_value) {
    const PsxTextImage& t = g_dirty_ram_text_image;
    return (!t.data || p + 0x1000u <= t.start || p >= t.end) && (kPsxWatchedRamWord >> 12) != (p >> 12) &&
           !(guard_value && evcb_protect_enabled()) && pgxp_active() == 0;
}

// Words of the page at RAM offset p that `in` holds otherwise; `guard_value`
// tells whether one of them becomes 0x2000.
inline uint32_t page_words_changed(uint32_t p, const uint8_t* in, bool* guard_value) {
    uint32_t n = 0, guard = 0;
    for (uint32_t i = 0; i < 0x1000u; i += 4) {
        const uint32_t v = ld<4>(in + i);
        n += ld<4>(g_psx_ram + p + i) != v;
        guard |= v == 0x2000u;
    }
    *guard_value = guard != 0;
    return n;
}

}  // namespace

extern "C" {

uint8_t* g_psx_ram = s_ram;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;

int g_psx_track_last_store = 0;
uint32_t g_psx_store_watch = 0;

void psx_store_watch_refresh(void) {
    g_psx_store_watch = uint32_t(g_psx_track_last_store != 0) | uint32_t(g_parity_trace_armed != 0) << 1 |
                        uint32_t(g_card_data_watch_armed != 0) << 2 | uint32_t(g_kbless_armed > 0) << 3 |
                        (g_host_store_depth != 0 ? kStoreWatchHost : 0u) |
                        (g_dma_exec_depth > 0 ? PSX_STORE_WATCH_DMA : 0u) |
                        uint32_t(g_psx_render_pass_active != 0) << 6 | uint32_t(g_ls_mode != 0) << 7 |
                        uint32_t(g_ds_recording != 0) << 8 | uint32_t(g_overlay_flush_pending_cycles != nullptr) << 9 |
                        (g_psx_store_watch & PSX_STORE_WATCH_DMA_AHEAD);
}

void memory_forget_clean_call_targets(void) { std::memset(g_clean_call_targets, 0, sizeof g_clean_call_targets); }

void memory_text_range_set(uint32_t text_image_lo, uint32_t overlay_region_floor) {
    g_text_image_lo = text_image_lo;
    g_overlay_region_floor = overlay_region_floor;
    memory_forget_clean_call_targets();
}

void memory_text_image_changed(void) {
    std::memset(g_psx_text_pages, 0, sizeof g_psx_text_pages);
    const PsxTextImage& t = g_dirty_ram_text_image;
    if (t.data != nullptr && t.end > t.start)
        for (uint32_t page = t.start >> 12; page <= (t.end - 1) >> 12 && page < 2048; ++page)
            g_psx_text_pages[page >> 5] |= 1u << (page & 31);
    psx_full_store_pages_refresh();
}

void psx_full_store_pages_refresh(void) {
    for (uint32_t w = 0; w < 64; ++w) full_store_pages_word(w);
}
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
int g_host_store_depth = 0;

uint32_t g_dirty_ram_low_pages = 0;
uint32_t g_dirty_ram_code_gen = 1;
uint32_t g_clean_call_targets[64];
uint32_t g_dirty_ram_text_diff_bits[64];
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_overlay_code_page_bitmap[64];
uint32_t overlay_page_gen[2048];
uint32_t g_dirty_ram_exec_pc_bitmap[PSX_PC_BITMAP_WORDS + 1];
uint64_t g_dirty_ram_exec_marks_gen = 1;
uint32_t g_dirty_ram_dispatch_pc_bitmap[PSX_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_seg_bitmap[PSX_PC_SEG_MAPS * PSX_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_entry_pc_bitmap[PSX_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_verified_pc_bitmap[PSX_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_marked_page_bitmap[64];

uint8_t kbless_state[PSX_KBLESS_MAX_BODIES];
int g_kbless_armed = -1;
uint32_t g_kbless_low = 0;
uint32_t g_kbless_len = 0;
uint64_t g_kbless_unbless_count = 0;

PsxD44Record g_d44_ring[32];
uint64_t g_d44_seq = 0;

int psx_mod_set_main_ram_8mb(int enable) {
    s_ram_8mb_requested = enable ? 1 : 0;
    return 1;
}

void psx_ram_reset_size_request(void) { s_ram_8mb_requested = 0; }

void psx_ram_apply_size_request(void) {
    if (s_ram_8mb_requested) {
        g_psx_ram_size = 0x800000u;
        g_psx_ram_mask = 0x7FFFFFu;
    } else {
        g_psx_ram_size = 0x200000u;
        g_psx_ram_mask = 0x1FFFFFu;
    }
    memory_forget_clean_call_targets();
}

uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
bool psx_ram_8mb_active(void) { return g_psx_ram_size > 0x200000u; }
uint8_t* memory_get_ram_ptr(void) { return s_ram; }

void memory_ram_restore(size_t at, const uint8_t* in, size_t len) {
    auto word = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
    // One host-store window for all the changed words: no guest code runs
    // between them, and every hook tests its own flag, so the watch word
    // need not be worked out again around each. Equal stretches are skipped
    // a cache line at a time.
    constexpr size_t kStretch = 64;
    const size_t end = at + len;
    bool open = false;
    auto open_window = [&open] {
        if (open) return;
        open = true;
        ++g_host_store_depth;
        psx_store_watch_refresh();
    };
    constexpr uint32_t kNoPage = 0xFFFFFFFFu;
    uint32_t plain_page = kNoPage;
    for (size_t a = at; a + 4 <= end;) {
        // A quiet page's stores make one note between them, the first one's
        // code-page note (which clears what the others would find): its
        // changed words go in as one copy.
        if ((a & 0xFFFu) == 0 && a + 0x1000u <= end) {
            bool guard_value = false;
            const uint32_t n = page_words_changed(uint32_t(a), in + (a - at), &guard_value);
            if (n == 0) {
                a += 0x1000u;
                continue;
            }
            open_window();
            if (host_ram_store_plain(uint32_t(a)) && host_ram_page_quiet(uint32_t(a), guard_value)) {
                g_guest_store_count += n;
                overlay_watch_note_write(uint32_t(a), 4);
                std::memcpy(g_psx_ram + a, in + (a - at), 0x1000u);
                a += 0x1000u;
                continue;
            }
        }
        if (a + kStretch <= end && std::memcmp(g_psx_ram + a, in + (a - at), kStretch) == 0) {
            a += kStretch;
            continue;
        }
        const size_t stop = a + kStretch <= end ? a + kStretch : end;
        for (; a + 4 <= stop; a += 4) {
            const uint32_t v = word(in + (a - at));
            if (word(g_psx_ram + a) == v) continue;
            open_window();
            // A page found plain stays so: its stores' notes change no flag
            // (only an overlay page's would, and that takes the full store).
            if (uint32_t(a >> 12) != plain_page)
                plain_page = host_ram_store_plain(uint32_t(a)) ? uint32_t(a >> 12) : kNoPage;
            if (plain_page != kNoPage) host_ram_store_word(uint32_t(a), v);
            else psx_write_word(uint32_t(a), v);
        }
    }
    if (open) {
        --g_host_store_depth;
        psx_store_watch_refresh();
    }
    if (std::memcmp(g_psx_ram + at, in, len) != 0) std::memcpy(g_psx_ram + at, in, len);
}
uint8_t* memory_get_scratchpad_ptr(void) { return s_scratch; }
const uint8_t* memory_get_bios_ptr(void) { return bios_rom; }
uint64_t memory_bios_load_generation(void) { return s_bios_gen; }
void memory_set_sr_ptr(uint32_t* sr) { g_psx_store_sr_ptr = sr ? sr : &s_sr_none; }

void memory_attach_cpu(CPUState* cpu) {
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
}
uint32_t memory_get_sr(void) { return g_psx_store_sr_ptr ? *g_psx_store_sr_ptr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
uint32_t memory_get_cache_ctrl(void) { return s_cache_ctrl; }
void memory_set_cache_ctrl(uint32_t value) { s_cache_ctrl = value; }

void memory_clear_code_page_bookkeeping(void) {
    g_dirty_ram_low_pages = 0;
    std::memset(g_dirty_ram_text_diff_bits, 0, sizeof g_dirty_ram_text_diff_bits);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_overlay_code_page_bitmap, 0, sizeof g_overlay_code_page_bitmap);
    psx_full_store_pages_refresh();
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    base_zero_pages(g_dirty_ram_exec_pc_bitmap, sizeof g_dirty_ram_exec_pc_bitmap);
    ++g_dirty_ram_exec_marks_gen;
    base_zero_pages(g_dirty_ram_dispatch_pc_bitmap, sizeof g_dirty_ram_dispatch_pc_bitmap);
    base_zero_pages(g_dirty_ram_dispatch_seg_bitmap, sizeof g_dirty_ram_dispatch_seg_bitmap);
    ++g_dirty_ram_code_gen;
}

int memory_init(const char* bios_path) {
    psx_ram_apply_size_request();
    base_zero_pages(s_ram, sizeof s_ram);
    psx_icache_attach_ram(s_ram, g_psx_ram_size);
    // Every runner boots through here: the cache model follows PSX_ICACHE
    // from the first instruction on.
    psx_icache_reset();

    s_entry_valid = 0;
    std::memset(s_entry_record, 0, sizeof s_entry_record);
    std::memset(s_low_shadow, 0, sizeof s_low_shadow);
    std::memset(s_scratch, 0, sizeof s_scratch);
    mmio_reset_registers();
    memory_clear_code_page_bookkeeping();
    base_zero_pages(g_dirty_ram_entry_pc_bitmap, sizeof g_dirty_ram_entry_pc_bitmap);
    base_zero_pages(g_dirty_ram_verified_pc_bitmap, sizeof g_dirty_ram_verified_pc_bitmap);
    std::memset(g_dirty_ram_marked_page_bitmap, 0, sizeof g_dirty_ram_marked_page_bitmap);
    std::memset(kbless_state, 0, sizeof kbless_state);
    g_kbless_armed = -1;
    g_kbless_low = 0;
    g_kbless_len = 0;
    psx_store_watch_refresh();
    psx_kernel_bless_reset();

    if (!bios_path) {
        // Cleared page-wise: a run that never reads the ROM never touches it.
        base_zero_pages(bios_rom, PSX_BIOS_SIZE);
        s_bios_checksum = 0;
        ++s_bios_gen;
        return 0;
    }
    const char* path = bios_path;
    FILE* f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path);
        return -1;
    }
    size_t got = std::fread(bios_rom, 1, PSX_BIOS_SIZE, f);
    std::fclose(f);
    if (got < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got,
                     int(PSX_BIOS_SIZE));
        return -1;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_SIZE; i += 4) sum += ld<4>(bios_rom + i);
    s_bios_checksum = sum;
    ++s_bios_gen;
    return 0;
}

int scph1001_relocated_store(uint32_t pc, uint32_t rom) {
    if (g_debug_last_store_pc != pc) return 0;
    if (psx_bios_image.crc32 != kScph1001Crc) return 0;
    uint32_t ppc = pc & 0x1FFFFFFFu;
    if (ppc > 0x7FFFFCu) return 0;
    return ld<4>(s_ram + ppc) == ld<4>(bios_rom + (rom & 0x7FFFFu));
}

uint32_t psx_read_word_raw(uint32_t addr) { return raw_read<4>(addr); }
uint16_t psx_read_half_raw(uint32_t addr) { return uint16_t(raw_read<2>(addr)); }
uint8_t psx_read_byte_raw(uint32_t addr) { return uint8_t(raw_read<1>(addr)); }

uint32_t psx_read_word(uint32_t addr) { return read_hooks<4>(addr); }
uint16_t psx_read_half(uint32_t addr) { return uint16_t(read_hooks<2>(addr)); }
uint8_t psx_read_byte(uint32_t addr) { return uint8_t(read_hooks<1>(addr)); }
uint32_t psx_guest_read_word(uint32_t addr) { return read_hooks<4>(addr); }
uint16_t psx_guest_read_half(uint32_t addr) { return uint16_t(read_hooks<2>(addr)); }
uint8_t psx_guest_read_byte(uint32_t addr) { return uint8_t(read_hooks<1>(addr)); }

void psx_write_word_raw(uint32_t addr, uint32_t value) { raw_store<4>(addr, value); }
void psx_write_half_raw(uint32_t addr, uint32_t value) { raw_store<2>(addr, value & 0xFFFFu); }
void psx_write_byte_raw(uint32_t addr, uint32_t value) { raw_store<1>(addr, value & 0xFFu); }

void psx_store_ram_but_code_marks(uint32_t p, uint32_t value, uint32_t width, bool marked) {
    ++g_guest_store_count;
    // p is in RAM and off overlay code (psx_store_offset_code gave it): the
    // page's marks are all the store notes.
    const uint32_t page = p >> 12;
    const bool code = marked || ((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u);
    switch (width) {
    case 1: st<1>(s_ram + p, value); break;
    case 2: st<2>(s_ram + p, value); break;
    default: st<4>(s_ram + p, value); break;
    }
    if (code) exec_page_written(page);
}

void psx_write_word(uint32_t addr, uint32_t value) { write_hooks<4>(addr, value); }
void psx_write_half(uint32_t addr, uint32_t value) { write_hooks<2>(addr, value & 0xFFFFu); }
void psx_write_byte(uint32_t addr, uint32_t value) { write_hooks<1>(addr, value & 0xFFu); }

bool psx_dma_ram_run_plain(uint32_t p, uint32_t count) {
    // Only the transfer's own watch bit: no hook, trace or catch-up between
    // the words, and the flags tested as each store tests them.
    if (g_psx_store_watch != PSX_STORE_WATCH_DMA || !dma_executing()) return false;
    if (g_overlay_flush_pending_cycles != nullptr || (g_psx_render_pass_active | g_ls_mode | g_ds_recording) != 0 ||
        g_psx_track_last_store || g_parity_trace_armed || g_card_data_watch_armed || g_kbless_armed > 0)
        return false;
    if (count == 0 || (p & 3u) || (p & g_psx_ram_mask) != p || p >= g_psx_ram_size ||
        count > (g_psx_ram_size - p) / 4u)
        return false;
    // A store into an overlay's code calls the overlay loader.
    for (uint32_t page = p >> 12; page <= (p + 4u * (count - 1u)) >> 12; ++page)
        if ((g_overlay_code_page_bitmap[page >> 5] >> (page & 31)) & 1u) return false;
    return true;
}

}  // extern "C"

namespace {
// One word of a DMA run with the notes its psx_write_word store makes but
// the store count.
inline void dma_run_store_word(uint32_t p, uint32_t v) {
    g_dma_cur_madr = p;
    if (ram_word_guards_drop(p, v)) return;
    if (UNLIKELY(p < 0x10000u)) low_page_note(p);
    ram_store_noted<4>(p, v, true);
    if (UNLIKELY(p <= 15)) low_shadow_copy(p, 4);
}

// n words of a DMA run (kStep 4: upward, -4: downward from p) inside one page
// above the low 64 KiB, with their notes but the store count and the DMA's
// address. What the stores' notes ask of the page (its code marks, the text
// image, the watched word) is looked up once: no note made between the words
// changes it but the page's own first code-page note, made once here too.
// The words still go in order: the guards read RAM as the stores leave it.
// evcb, pgxp: the event-block guard and PGXP are on.
template <int kStep>
inline void dma_run_store_page(uint32_t p, const uint32_t* words, uint32_t n, bool evcb, bool pgxp) {
    const uint32_t page = p >> 12;
    const uint32_t lo = kStep > 0 ? p : p - 4u * (n - 1u);
    const bool text = text_page_pending(page);
    const bool watched = kPsxWatchedRamWord - lo < 4u * n;
    bool code = (g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u;
    if (!(text | watched | code | evcb | pgxp)) {
        if constexpr (kStep > 0) std::memcpy(s_ram + p, words, 4u * n);
        else for (uint32_t i = 0; i < n; ++i) st<4>(s_ram + (p - 4u * i), words[i]);
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t q = p + uint32_t(kStep) * i, v = words[i];
        if (UNLIKELY(v == 0x2000u) && evcb && evcb_guard_drops(q)) continue;
        if (UNLIKELY(q == kPsxWatchedRamWord)) {
            g_dma_cur_madr = q;
            watched_word_note(q, v);
        }
        if (text) text_image_note<4>(q, v);
        if (code) {
            code_page_written(page, q, 4);
            code = false;
        }
        if (pgxp) pgxp_invalidate_word(q);
        st<4>(s_ram + q, v);
    }
}

// A run as psx_dma_ram_run_plain allowed it (from its lowest word), page by
// page; the low 64 KiB, with its guards and low-page notes, a word at a time.
template <int kStep>
void dma_store_ram_run(uint32_t p, const uint32_t* words, uint32_t count) {
    if (count == 0) return;
    g_guest_store_count += count;
    const bool evcb = evcb_protect_enabled(), pgxp = pgxp_active() != 0;
    const uint32_t last = p + uint32_t(kStep) * (count - 1u);
    while (count != 0) {
        const uint32_t in_page = kStep > 0 ? (0x1000u - (p & 0xFFFu)) / 4u : (p & 0xFFFu) / 4u + 1u;
        const uint32_t n = count < in_page ? count : in_page;
        if (p < 0x10000u) {
            for (uint32_t i = 0; i < n; ++i) dma_run_store_word(p + uint32_t(kStep) * i, words[i]);
        } else {
            dma_run_store_page<kStep>(p, words, n, evcb, pgxp);
        }
        p += uint32_t(kStep) * n;
        words += n;
        count -= n;
    }
    g_dma_cur_madr = last;
}
}  // namespace

extern "C" {

void psx_dma_store_ram_run(uint32_t p, const uint32_t* words, uint32_t count) {
    dma_store_ram_run<4>(p, words, count);
}

void psx_dma_store_ram_run_down(uint32_t p, const uint32_t* words, uint32_t count) {
    dma_store_ram_run<-4>(p, words, count);
}

}  // extern "C"

namespace {
// A store the host makes on the guest's behalf: the bus sees it as such.
void host_write(void (*write)(uint32_t, uint32_t), uint32_t addr, uint32_t value) {
    ++g_host_store_depth;
    psx_store_watch_refresh();
    write(addr, value);
    --g_host_store_depth;
    psx_store_watch_refresh();
}
}  // namespace

extern "C" {

void psx_host_write_word(uint32_t addr, uint32_t value) { host_write(psx_write_word, addr, value); }
void psx_host_write_half(uint32_t addr, uint32_t value) { host_write(psx_write_half, addr, value); }
void psx_host_write_byte(uint32_t addr, uint32_t value) { host_write(psx_write_byte, addr, value); }

int psx_peek_word(uint32_t addr, uint32_t* out) {
    if (addr >= 0xC0000000u || (addr & 3)) return 0;
    uint32_t p = addr & 0x1FFFFFFCu;
    uint32_t v;
    if (addr & 0x1F800000u) {
        if (p - 0x1F800000u <= 0x3FCu) v = ld<4>(s_scratch + (p - 0x1F800000u));
        else if (p - 0x1FC00000u <= 0x7FFFCu) v = ld<4>(bios_rom + (p - 0x1FC00000u));
        else return 0;
    } else {
        p &= g_psx_ram_mask;
        if (uint64_t(p) + 4 > g_psx_ram_size) return 0;
        v = ld<4>(s_ram + p);
    }
    if (out) *out = v;
    return 1;
}

uint32_t psx_peek_word_untraced(uint32_t addr) { return raw_read<4>(addr); }

int memory_peek_instruction_word(uint32_t addr, uint32_t* out) {
    if (!out || addr >= 0xC0000000u || (addr & 3)) return 0;
    uint32_t p = addr & 0x1FFFFFFCu;
    if (p < g_psx_ram_size) {
        *out = ld<4>(s_ram + p);
        return 1;
    }
    if ((addr & 0x1FF80000u) == 0x1FC00000u) {
        *out = ld<4>(bios_rom + (p - 0x1FC00000u));
        return 1;
    }
    return 0;
}

void memory_note_game_entry(void) {
    std::memcpy(s_entry_record, s_ram, 16);
    s_entry_valid = 1;
    if (!source_gpu_runtime_active()) std::memset(s_low_shadow, 0, sizeof s_low_shadow);
}

int memory_low_ram_at_entry(uint8_t out[16]) {
    if (!s_entry_valid || !out) return 0;
    std::memcpy(out, s_entry_record, 16);
    return 1;
}

void memory_set_low_ram_view_old(int old_view) { s_low_view_old = old_view ? 1 : 0; }

const uint8_t* memory_low_ram_view(void) { return s_low_view_old ? s_low_shadow : s_ram; }

}  // extern "C"
