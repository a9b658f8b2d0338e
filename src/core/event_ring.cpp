// Device event ring. A fixed power-of-two ring in static storage: recording
// is a handful of stores with no capacity branch, so it stays on in every run.
#include "core/event_ring.h"

#include <cstdio>
#include <cstring>

#include "base/zero_pages.h"
#include "core/diag.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_state.h"
#include "core/exec_services.h"

namespace {

constexpr uint64_t kMask = PSX_EVENT_RING_CAPACITY - 1;
static_assert((PSX_EVENT_RING_CAPACITY & kMask) == 0, "ring capacity is a power of two");

// Three megabytes filled an entry at a time: on 4 KiB pages a long run takes
// a fault every 85 events, so the ring asks for huge pages and is aligned
// and sized for them.
struct alignas(kBaseHugePageBytes) Ring {
    PsxEventRingEntry e[PSX_EVENT_RING_CAPACITY];
};
Ring s_ring_store;
PsxEventRingEntry* const s_ring = s_ring_store.e;
[[maybe_unused]] const bool s_ring_huge = (base_prefer_huge_pages(&s_ring_store, sizeof s_ring_store), true);
uint64_t s_total = 0;

const char* kind_name(uint32_t kind) {
    static const char* const names[] = {"NONE",         "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE",
                                        "ISTAT_CHANGE", "DMA_KICK",    "DMA_DONE", "MODE",
                                        "DMA_SCHED",    "ENQ",         "DEQ"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "NONE";
}

const char* mode_name(uint32_t mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

uint64_t first_held(uint64_t total, uint64_t n) { return total > n ? total - n : 0; }

}  // namespace

extern "C" {

int g_exec_phase = 0;

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
    const uint64_t seq = s_total++;
    PsxEventRingEntry& e = s_ring[seq & kMask];
    e.seq = seq;
    e.cycle = psx_cycle_count;
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.ovl = overlay_loader_get_inprogress();
    e.istat = i_stat;
    e.imask = i_mask;
    e.aux = aux;
    e.kind = uint16_t(kind);
    e.mode = overlay_loader_native_inprogress() ? 2 : dirty_ram_interp_is_active() ? 3 : 1;
    e.detail = uint8_t(detail);
}

void event_ring_record(uint32_t kind, uint32_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void) {
    s_total = 0;
    base_zero_pages(&s_ring_store, sizeof s_ring_store);
}

uint64_t event_ring_total(void) { return s_total; }

const PsxEventRingEntry* event_ring_entry(uint64_t seq) { return &s_ring[seq & kMask]; }

int event_ring_entry_text(const PsxEventRingEntry* e, char* buf, size_t size) {
    if (!e || !buf || size == 0) return 0;
    const size_t cap = size < 512 ? size : 512;
    const int n = std::snprintf(buf, cap,
                                "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                                "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                                "\"detail\":%u,\"aux\":\"0x%08X\"}",
                                static_cast<unsigned long long>(e->seq), static_cast<unsigned long long>(e->cycle),
                                kind_name(e->kind), mode_name(e->mode), e->pc, e->func, e->ovl, e->istat, e->imask,
                                unsigned(e->detail), e->aux);
    if (n < 0) return 0;
    return size_t(n) < cap ? n : int(cap - 1);
}

long event_ring_dump_stream(FILE* out) {
    if (!out) return -1;
    long written = 0;
    std::fputc('[', out);
    char line[512];
    for (uint64_t seq = first_held(s_total, PSX_EVENT_RING_CAPACITY); seq < s_total; ++seq) {
        event_ring_entry_text(&s_ring[seq & kMask], line, sizeof line);
        if (written) std::fputs(",\n", out);
        std::fputs(line, out);
        ++written;
    }
    std::fputs("]\n", out);
    return std::ferror(out) ? -1 : written;
}

size_t event_ring_dump_json(char* buf, size_t size, int max_count) {
    if (!buf || size == 0) return 0;
    uint64_t n = max_count <= 0 ? 256 : uint64_t(max_count);
    if (n > PSX_EVENT_RING_CAPACITY) n = PSX_EVENT_RING_CAPACITY;  // older slots were overwritten
    size_t len = 0;
    auto put = [&](const char* text, size_t count) {
        const size_t room = size - 1 - len;
        if (count > room) count = room;
        std::memcpy(buf + len, text, count);
        len += count;
        buf[len] = 0;
    };
    char line[512];
    int k = std::snprintf(line, sizeof line, "{\"total\":%llu,\"events\":[", static_cast<unsigned long long>(s_total));
    put(line, size_t(k));
    bool first = true;
    for (uint64_t seq = first_held(s_total, n); seq < s_total; ++seq) {
        if (size < 600 || len >= size - 600) break;
        if (!first) put(",", 1);
        first = false;
        k = event_ring_entry_text(&s_ring[seq & kMask], line, sizeof line);
        put(line, size_t(k));
    }
    put("]}", 2);
    return len;
}

}  // extern "C"
