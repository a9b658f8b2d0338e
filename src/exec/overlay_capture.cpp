// Overlay capture: the CD-ROM load records, the DMA hooks that hand pages
// about to be overwritten to the preserve writer, and direct writes of the
// current coverage. Emulation thread. (Writer threads:
// overlay_capture_writers.cpp; the file format: overlay_capture_file.cpp;
// the store and its history: overlay_capture_history.cpp.)
#include "exec/overlay_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/checksum.h"
#include "core/code_pages.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/host_span.h"
#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_capture_internal.h"

namespace {

constexpr int kLoadCap = 4096;

struct DmaLoad {
    uint32_t dest;
    std::vector<uint8_t> data;
};

bool s_enabled;
bool s_latch;
std::vector<DmaLoad> s_loads;
std::unordered_map<uint32_t, size_t> s_load_index;

}  // namespace

bool overlay_capture_latched() { return s_latch; }

uint64_t overlay_capture_write_current(uint32_t first, uint32_t end, bool widen, const char* reason) {
    if (!s_latch) return 0;
    std::vector<uint32_t> pages(dirty_ram_get_bitmap_word_count());
    overlay_capture_executed_pages(pages.data(), uint32_t(pages.size()), g_dirty_ram_exec_pc_bitmap, g_psx_ram_size,
                                   first, end, widen);
    const OverlayCaptureSource src{memory_get_ram_ptr(),
                                   g_psx_ram_size,
                                   g_dirty_ram_dispatch_pc_bitmap,
                                   {g_dirty_ram_dispatch_seg_bitmap,
                                    g_dirty_ram_dispatch_seg_bitmap + PSX_PC_BITMAP_WORDS,
                                    g_dirty_ram_dispatch_seg_bitmap + 2 * PSX_PC_BITMAP_WORDS},
                                   g_dirty_ram_exec_pc_bitmap,
                                   pages.data(),
                                   uint32_t(pages.size())};
    return overlay_capture_commit(src, reason, overlay_capture_next_sequence());
}

// --- configuration --------------------------------------------------------------

int overlay_capture_set_path(const char* path) {
    const size_t len = path ? std::strlen(path) : 0;
    if (len > kOverlayCapturePathMax) {
        std::fprintf(stderr, "kestrix: overlay capture path is too long (%zu bytes)\n", len);
        return 0;
    }
    overlay_capture_store_set_path(path);
    overlay_capture_prepare_spare();
    overlay_capture_preserve_writer_start();
    return 1;
}

int overlay_capture_set_out_dir(const char* folder) {
    const std::string path = std::string(folder ? folder : ".") + "/overlay_captures.json";
    return overlay_capture_set_path(path.c_str());
}

extern "C" int overlay_capture_init(const char* folder) { return overlay_capture_set_out_dir(folder); }

void overlay_capture_set_enabled(int on) { s_enabled = on != 0; }

// --- hooks ----------------------------------------------------------------------

extern "C" void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes) {
    if (length == 0 || !s_enabled || !bytes) return;
    if (!s_latch) {
        if (!fntrace_is_game_started()) return;
        s_latch = true;
    }
    const uint64_t span = host_span_begin();
    try {
        const auto it = s_load_index.find(address);
        if (it != s_load_index.end()) {
            DmaLoad& load = s_loads[it->second];
            if (load.data.size() != length || std::memcmp(load.data.data(), bytes, length) != 0)
                load.data.assign(bytes, bytes + length);
        } else if (s_loads.size() < size_t(kLoadCap)) {
            s_loads.push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
            s_load_index[address] = s_loads.size() - 1;
        }
    } catch (const std::bad_alloc&) {
    }
    host_span_end(7, span, 0);
}

extern "C" void overlay_capture_before_dma(uint32_t address, uint32_t length) {
    if (length == 0 || !s_enabled || !s_latch) return;
    const uint32_t ram_size = g_psx_ram_size;
    const uint32_t o = address & g_psx_ram_mask & 0x7FFFFFu;
    if (o >= ram_size) return;
    const uint64_t span = host_span_begin();
    const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(o) + length, ram_size) - 1);
    const uint32_t first_page = o / kOverlayCapturePageBytes, last_page = last / kOverlayCapturePageBytes;
    const uint32_t w0 = first_page * kOverlayCaptureWordsPerPage, w1 = (last_page + 1) * kOverlayCaptureWordsPerPage;
    bool marked = false;
    for (uint32_t w = w0; w < w1 && !marked; ++w) marked = g_dirty_ram_exec_pc_bitmap[w] != 0;
    if (!marked) return;
    const uint32_t first = first_page * kOverlayCapturePageBytes, end = (last_page + 1) * kOverlayCapturePageBytes;
    overlay_capture_preserve(first, end);
    overlay_capture_clear_coverage_words(w0, w1);
    for (uint32_t p = first_page; p <= last_page; ++p) g_dirty_ram_exec_page_bitmap[p >> 5] &= ~(1u << (p & 31));
    host_span_end(8, span, 0);
}

uint64_t overlay_capture_write_json() {
    return overlay_capture_write_current(0, g_psx_ram_size, false, "shutdown-or-manual");
}

// --- queries --------------------------------------------------------------------

int overlay_capture_count() { return int(s_loads.size()); }

uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size) {
    std::vector<uint8_t> buf;
    try {
        buf.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const DmaLoad& load : s_loads) {
        if (load.dest < address || uint64_t(load.dest) >= uint64_t(address) + size) continue;
        const uint32_t off = load.dest - address;
        const size_t n = std::min<size_t>(load.data.size(), size - off);
        std::memcpy(buf.data() + off, load.data.data(), n);
    }
    return crc32_compute(buf.data(), buf.size());
}

OverlayCaptureSnapshot* overlay_capture_snapshot_all() { return overlay_capture_snapshot_create(0, g_psx_ram_size); }
void overlay_capture_snapshot_free(OverlayCaptureSnapshot* snapshot) { overlay_capture_snapshot_release(snapshot); }

void overlay_capture_reset_for_tests() {
    overlay_capture_writers_reset_for_tests();
    overlay_capture_store_reset_for_tests();
    s_enabled = s_latch = false;
    s_loads.clear();
    s_load_index.clear();
}
