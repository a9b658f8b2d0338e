// Diagnostic rings: static storage fed on the emulation thread, read by the
// crash trace and the debug commands. No locks: feeders and readers share
// the emulation thread.
#include "core/memory.h"
#include "debug/diag_rings.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debug/debug_commands.h"
#include "core/exceptions.h"
#include "debug/debug_server.h"
#include "exec/abi/psx_abi.h"
#include "base/env_switches.h"
#include "base/zero_pages.h"

namespace {

struct BiosCallEntry {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
};
struct UnknownCount {
    uint32_t phys;
    uint64_t count;
};
struct BiosCallCount {
    uint32_t table, index;
    uint64_t count;
};
struct WatchRecord {
    uint32_t pc;
    uint64_t cycle;
    uint32_t frame;
    uint32_t tcb;
};

UnknownDispatchEntry s_unknown_ring[kUnknownRingSize];
UnknownCount s_unknown_unique[kUnknownUniqueSlots];
uint64_t s_unknown_total = 0;
int s_unknown_distinct = 0;

BiosCallEntry s_bioscall_ring[kBiosCallRingSize];
BiosCallCount s_bioscall_unique[kBiosCallUniqueSlots];
uint64_t s_bioscall_total = 0;
int s_bioscall_distinct = 0;

ParityEntry* const s_pring = base_map_zeroed_array<ParityEntry>(kParityRingSize);
ParityEntry* const s_rring = base_map_zeroed_array<ParityEntry>(kParityRingSize);
uint64_t s_ptotal = 0;
uint64_t s_rtotal = 0;
uint32_t s_filter_tcb = 0;
uint32_t s_trigger = 0;
int s_epc_offset = 0;
int s_state_offset = 0;
int s_watch_count = 0;
uint32_t s_watch[kParityWatchMax];
WatchRecord s_watch_rec[kParityWatchMax];
int s_pfrozen = 0;
uint32_t s_last_cur_tcb = 0;

DeviceTraceEntry* const s_dring = base_map_zeroed_array<DeviceTraceEntry>(kDeviceRingSize);
uint64_t s_dtotal = 0;
int s_darmed = 0;

uint32_t frame_now() { return uint32_t(s_frame_count); }

void unknown_count(uint32_t phys) {
    uint32_t slot = (phys >> 2) % kUnknownUniqueSlots;
    for (int i = 0; i < kUnknownUniqueSlots; ++i, slot = (slot + 1) % kUnknownUniqueSlots) {
        UnknownCount& c = s_unknown_unique[slot];
        if (c.phys == phys && phys != 0) {
            ++c.count;
            return;
        }
        if (c.phys == 0) {
            // Address 0 cannot be told from a free slot, so it is not counted.
            if (phys == 0) return;
            c.phys = phys;
            c.count = 1;
            ++s_unknown_distinct;
            return;
        }
    }
}

uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }

bool overlaps(uint32_t a_lo, uint32_t a_len, uint32_t b_lo, uint32_t b_len) {
    const uint64_t a0 = phys_of(a_lo), b0 = phys_of(b_lo);
    return a0 < b0 + b_len && b0 < a0 + a_len;
}

// Bounded text block that a list reply is built in.
struct Text {
    char* p = nullptr;
    size_t cap = 0;
    size_t len = 0;
    bool put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= cap) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(p + len, cap - len, fmt, ap);
        va_end(ap);
        if (n < 0 || size_t(n) >= cap - len) {
            p[len] = 0;
            return false;
        }
        len += size_t(n);
        return true;
    }
};

bool open_text(Text& t, size_t size) {
    t.p = static_cast<char*>(malloc(size));
    t.cap = size;
    t.len = 0;
    if (t.p) t.p[0] = 0;
    return t.p != nullptr;
}

void send_text(Text& t) {
    debug_server_send_line(t.p);
    free(t.p);
    t.p = nullptr;
}

constexpr size_t kSmallBlock = 2u << 20;
constexpr size_t kLargeBlock = 12u << 20;

uint64_t min3(uint64_t a, uint64_t b, uint64_t c) {
    uint64_t m = a < b ? a : b;
    return m < c ? m : c;
}

bool ring_word(const char* line, const char* key, uint64_t def, uint64_t* out) {
    char buf[64];
    if (!json_get_str(line, key, buf, sizeof buf)) {
        *out = def;
        return false;
    }
    *out = strtoull(buf, nullptr, 0);
    return true;
}

void put_words(Text& t, const char* key, const uint32_t* v) {
    t.put(",\"%s\":[", key);
    for (int i = 0; i < kParityWatchMax; ++i) t.put("%s\"0x%08X\"", i ? "," : "", v[i]);
    t.put("]");
}

}  // namespace


extern "C" {

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    const uint64_t n = s_unknown_total++;
    s_unknown_ring[n % kUnknownRingSize] = {n, addr, phys, ra, a0, a1, frame_now()};
    unknown_count(phys);
}

int psx_unknown_dispatch_unique(void) { return s_unknown_distinct; }

void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                         uint32_t a2, uint32_t a3, uint32_t ra) {
    BiosCallEntry& e = s_bioscall_ring[s_bioscall_total % kBiosCallRingSize];
    e = {s_bioscall_total, table, index, func, a0, a1, a2, a3, ra,
         g_debug_current_func_addr, frame_now(), uint8_t(psx_get_in_exception() ? 1 : 0)};
    ++s_bioscall_total;
    uint32_t slot = ((index * 433u) ^ (table >> 2)) % kBiosCallUniqueSlots;
    for (int i = 0; i < kBiosCallUniqueSlots; ++i, slot = (slot + 1) % kBiosCallUniqueSlots) {
        BiosCallCount& c = s_bioscall_unique[slot];
        if (c.count == 0) {
            c = {table, index, 1};
            ++s_bioscall_distinct;
            return;
        }
        if (c.table == table && c.index == index) {
            ++c.count;
            return;
        }
    }
}

uint64_t crash_trace_unknown_seq_get(void) { return s_unknown_total; }
UnknownDispatchEntry crash_trace_unknown_get(uint64_t n) { return s_unknown_ring[n % kUnknownRingSize]; }

int ce_profile_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    int n = snprintf(buffer, size,
                     "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,"
                     "\"kb\":%u,\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},"
                     "\"frames\":[",
                     0xFFFFFFFFu, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull);
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = 0;
        return 0;
    }
    const int m = snprintf(buffer + n, size - size_t(n), "]}");
    if (m < 0 || size_t(n + m) >= size) {
        buffer[0] = 0;
        return 0;
    }
    return n + m;
}

void parity_trace_record(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         PsxParityReadFn read, CPUState* cpu) {
    if (!read || !g_parity_trace_armed || s_pfrozen) return;
    const uint32_t ptr = read(cpu, 0x108);
    const uint32_t cur_tcb = ptr ? read(cpu, ptr) : 0;
    s_last_cur_tcb = cur_tcb;
    if (s_filter_tcb != 0 && s_filter_tcb != cur_tcb) return;
    ParityEntry& e = s_pring[s_ptotal % kParityRingSize];
    memset(&e, 0, sizeof e);
    e.seq = s_ptotal;
    e.frame = frame_now();
    e.cycle = psx_get_cycle_count();
    e.kind = uint32_t(kind);
    e.cur_tcb = cur_tcb;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    e.target = target;
    if (s_filter_tcb) {
        e.epc = read(cpu, s_filter_tcb + uint32_t(s_epc_offset));
        e.state = read(cpu, s_filter_tcb + uint32_t(s_state_offset));
    }
    for (int i = 0; i < kParityWatchMax; ++i) {
        if (i < s_watch_count && s_watch[i]) e.w[i] = read(cpu, s_watch[i]);
        e.wwpc[i] = s_watch_rec[i].pc;
        e.wwcy[i] = s_watch_rec[i].cycle;
        e.wwf[i] = s_watch_rec[i].frame;
        e.wwt[i] = s_watch_rec[i].tcb;
    }
    ++s_ptotal;
    if (s_trigger != 0 && target == s_trigger) {
        e.kind = 6;
        s_pfrozen = 1;
    }
}

void parity_trace_record_dispatch(CPUState* cpu, uint32_t target, ParityReadFn reader) {
    if (!cpu) return;
    parity_trace_record(0, target, cpu->gpr[31], cpu->gpr[29], target, reader, cpu);
}

void parity_trace_note_write(uint32_t address, int size, uint32_t pc) {
    if (!g_parity_trace_armed || s_pfrozen) return;
    const uint32_t len = size > 0 ? uint32_t(size) : 1u;
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i] || !overlaps(s_watch[i], 4, address, len)) continue;
        s_watch_rec[i] = {pc, psx_get_cycle_count(), frame_now(), s_last_cur_tcb};
    }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    if (!g_parity_trace_armed || s_pfrozen) return;
    for (int i = 0; i < s_watch_count; ++i) {
        if (!s_watch[i] || !overlaps(s_watch[i], 4, address, 4)) continue;
        ParityEntry& e = s_rring[s_rtotal % kParityRingSize];
        memset(&e, 0, sizeof e);
        e.seq = s_rtotal;
        e.frame = frame_now();
        e.cycle = psx_get_cycle_count();
        e.pc = pc;
        e.epc = address;
        e.target = value;
        e.w[i] = value;
        e.wwpc[i] = s_watch_rec[i].pc;
        e.wwcy[i] = s_watch_rec[i].cycle;
        e.wwf[i] = s_watch_rec[i].frame;
        e.wwt[i] = s_watch_rec[i].tcb;
        ++s_rtotal;
        return;
    }
}

void parity_trace_config(uint32_t filter_tcb, uint32_t trigger, int epc_offset, int state_offset,
                         const uint32_t* watch_addresses, int watch_count) {
    s_filter_tcb = filter_tcb;
    s_trigger = trigger;
    s_epc_offset = epc_offset;
    s_state_offset = state_offset;
    if (watch_count < 0) watch_count = 0;
    if (watch_count > kParityWatchMax) watch_count = kParityWatchMax;
    if (!watch_addresses) watch_count = 0;
    s_watch_count = watch_count;
    for (int i = 0; i < kParityWatchMax; ++i) s_watch[i] = i < watch_count ? watch_addresses[i] : 0;
    memset(s_watch_rec, 0, sizeof s_watch_rec);
    s_rtotal = 0;
}

void parity_trace_arm(int on) { parity_trace_set_armed(on); }
void device_trace_arm(int on) { s_darmed = on != 0 ? 1 : 0; }

void parity_trace_reset(void) {
    s_ptotal = 0;
    s_rtotal = 0;
    s_pfrozen = 0;
    base_zero_pages(s_pring, kParityRingSize * sizeof(ParityEntry));
    base_zero_pages(s_rring, kParityRingSize * sizeof(ParityEntry));
    memset(s_watch_rec, 0, sizeof s_watch_rec);
    s_last_cur_tcb = 0;
}

void device_trace_reset(void) {
    s_dtotal = 0;
    base_zero_pages(s_dring, kDeviceRingSize * sizeof(DeviceTraceEntry));
}

int parity_trace_is_frozen(void) { return s_pfrozen; }
uint64_t parity_trace_total(void) { return s_ptotal; }
uint64_t parity_trace_reads_total(void) { return s_rtotal; }
int device_trace_is_armed(void) { return s_darmed; }
uint64_t device_trace_total(void) { return s_dtotal; }

const char* parity_kind_str(uint32_t kind) {
    static const char* const names[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind <= 6 ? names[kind] : "?";
}

const char* device_source_str(uint32_t source) {
    static const char* const names[] = {"vblank", "gpu",    "cdrom", "dma",  "timer0", "timer1",
                                        "timer2", "sio0",   "sio1",  "spu",  "pio"};
    return source <= 10 ? names[source] : "?";
}

void device_trace_note(uint32_t source, uint32_t detail) {
    if (!s_darmed) return;
    s_dring[s_dtotal % kDeviceRingSize] = {s_dtotal, psx_get_cycle_count(), frame_now(), source, detail};
    ++s_dtotal;
}

uint32_t parity_trace_get(ParityEntry* out, uint32_t n) {
    if (!out || n == 0) return 0;
    const uint64_t k = min3(n, s_ptotal, kParityRingSize);
    for (uint64_t i = 0; i < k; ++i) out[i] = s_pring[(s_ptotal - k + i) % kParityRingSize];
    return uint32_t(k);
}

uint32_t parity_trace_reads_get(ParityEntry* out, uint32_t n) {
    if (!out || n == 0) return 0;
    const uint64_t k = min3(n, s_rtotal, kParityRingSize);
    for (uint64_t i = 0; i < k; ++i) out[i] = s_rring[(s_rtotal - k + i) % kParityRingSize];
    return uint32_t(k);
}

uint32_t device_trace_get(DeviceTraceEntry* out, uint32_t n) {
    if (!out || n == 0) return 0;
    const uint64_t k = min3(n, s_dtotal, kDeviceRingSize);
    for (uint64_t i = 0; i < k; ++i) out[i] = s_dring[(s_dtotal - k + i) % kDeviceRingSize];
    return uint32_t(k);
}

void diag_rings_arm_from_env(void) {
    const bool parity = base_env_on("PSX_PARITY_TRACE");
    if (parity) {
        const uint32_t tcb = uint32_t(base_env_int("PSX_PARITY_TCB", 0, UINT32_MAX).value_or(0xA000E35Cu));
        const uint32_t trigger = uint32_t(base_env_int("PSX_PARITY_TRIGGER", 0, UINT32_MAX).value_or(0x800CD3F8u));
        uint32_t watch[kParityWatchMax] = {};
        const int count = diag_parse_parity_watch(base_env("PSX_PARITY_WATCH"), watch);
        parity_trace_config(tcb, trigger, 136, 0, watch, count);
        parity_trace_arm(1);
        printf("kestrix: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
    }
    if (parity || base_env_on("PSX_DEVTRACE")) {
        device_trace_arm(1);
        printf("kestrix: device-event trace ARMED\n");
    }
    fflush(stdout);
}

int diag_parse_parity_watch(const char* list, uint32_t out[6]) {
    if (!list || !*list) {
        const uint32_t defaults[kParityWatchMax] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                                    0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        memcpy(out, defaults, sizeof defaults);
        return kParityWatchMax;
    }
    int count = 0;
    const char* p = list;
    while (count < kParityWatchMax) {
        const char* comma = strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : strlen(p);
        // An item of blanks only is as empty as one with nothing in it.
        size_t first = 0;
        while (first < len && (p[first] == ' ' || p[first] == '\t')) ++first;
        if (first < len) {
            char item[64];
            const size_t n = len < sizeof item - 1 ? len : sizeof item - 1;
            memcpy(item, p, n);
            item[n] = 0;
            out[count++] = uint32_t(strtoul(item, nullptr, 0));
        }
        if (!comma) break;
        p = comma + 1;
    }
    return count;
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Commands.

void cmd_unknown_dispatch_log(int id, const char* line) {
    const long tail = json_get_int(line, "tail", 0);
    Text t;
    if (!open_text(t, kSmallBlock)) {
        send_error(id, "oom");
        return;
    }
    if (tail > 0) {
        const uint64_t n = min3(uint64_t(tail), kUnknownRingSize, s_unknown_total);
        t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id,
              (unsigned long long)s_unknown_total, s_unknown_distinct, int(n));
        bool first = true;
        for (uint64_t i = s_unknown_total - n; i < s_unknown_total; ++i) {
            if (t.len > kSmallBlock - 256) break;
            const UnknownDispatchEntry& e = s_unknown_ring[i % kUnknownRingSize];
            t.put("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
                  first ? "" : ",", (unsigned long long)e.seq, e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
            first = false;
        }
        t.put("]}\n");
        send_text(t);
        return;
    }
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id,
          (unsigned long long)s_unknown_total, s_unknown_distinct);
    for (int k = 0; k < 200; ++k) {
        if (t.len > kSmallBlock - 128) break;
        int best = -1;
        for (int s = 0; s < kUnknownUniqueSlots; ++s) {
            const UnknownCount& c = s_unknown_unique[s];
            if (c.phys != 0 && c.count > 0 && (best < 0 || c.count > s_unknown_unique[best].count)) best = s;
        }
        if (best < 0) break;
        t.put("%s{\"phys\":\"0x%08X\",\"count\":%llu}", k ? "," : "", s_unknown_unique[best].phys,
              (unsigned long long)s_unknown_unique[best].count);
        s_unknown_unique[best].count = 0;
    }
    t.put("]}\n");
    // From here on the counts cover only what the ring still holds.
    memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_distinct = 0;
    const uint64_t n = min3(s_unknown_total, kUnknownRingSize, UINT64_MAX);
    for (uint64_t i = s_unknown_total - n; i < s_unknown_total; ++i)
        unknown_count(s_unknown_ring[i % kUnknownRingSize].phys);
    send_text(t);
}

void cmd_bioscall_dump(int id, const char* line) {
    const long tail = json_get_int(line, "tail", 0);
    const long index = json_get_int(line, "index", -1);
    uint64_t table = 0;
    const bool by_table = ring_word(line, "table", 0, &table);
    const auto pass = [&](uint32_t tab, uint32_t idx) {
        if (index >= 0 && uint32_t(index) != idx) return false;
        if (by_table && uint32_t(table) != tab) return false;
        return true;
    };
    Text t;
    if (!open_text(t, kSmallBlock)) {
        send_error(id, "oom");
        return;
    }
    bool first = true;
    if (tail > 0) {
        const uint64_t n = min3(uint64_t(tail), kBiosCallRingSize, s_bioscall_total);
        t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
              (unsigned long long)s_bioscall_total, int(n));
        for (uint64_t i = s_bioscall_total - n; i < s_bioscall_total; ++i) {
            if (t.len > kSmallBlock - 512) break;
            const BiosCallEntry& e = s_bioscall_ring[i % kBiosCallRingSize];
            if (!pass(e.table, e.index)) continue;
            t.put("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                  first ? "" : ",", (unsigned long long)e.seq, e.table, e.index, e.func, e.a0, e.a1, e.a2,
                  e.a3, e.ra, e.current_func, unsigned(e.in_exc), e.frame);
            first = false;
        }
    } else {
        t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
              (unsigned long long)s_bioscall_total, s_bioscall_distinct);
        for (int s = 0; s < kBiosCallUniqueSlots; ++s) {
            if (t.len > kSmallBlock - 256) break;
            const BiosCallCount& c = s_bioscall_unique[s];
            if (c.count == 0 || !pass(c.table, c.index)) continue;
            t.put("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", c.table,
                  c.index, (unsigned long long)c.count);
            first = false;
        }
    }
    t.put("]}\n");
    send_text(t);
}

void cmd_parity_dump(int id, const char* line) {
    long count = json_get_int(line, "count", kParityRingSize);
    if (count < 1) count = 1;
    if (count > kParityRingSize) count = kParityRingSize;
    const bool transitions = json_get_int(line, "transitions", 0) != 0;
    ParityEntry* e = static_cast<ParityEntry*>(malloc(sizeof(ParityEntry) * size_t(count)));
    Text t;
    if (!e || !open_text(t, kLargeBlock)) {
        free(e);
        send_error(id, "oom");
        return;
    }
    const uint32_t n = parity_trace_get(e, uint32_t(count));
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
          (unsigned long long)s_ptotal, g_parity_trace_armed, s_pfrozen, n);
    uint32_t emitted = 0, run = 1;
    for (uint32_t i = 0; i < n; ++i) {
        if (t.len > kLargeBlock - 2048) break;
        const ParityEntry& a = e[i];
        if (transitions && a.kind == 0 && i + 1 < n) {
            const ParityEntry& b = e[i + 1];
            if (b.kind == 0 && a.epc == b.epc && a.state == b.state && memcmp(a.w, b.w, sizeof a.w) == 0) {
                ++run;
                continue;
            }
        }
        const uint32_t reps = a.kind == 0 ? run : 1;
        run = 1;
        t.put("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
              "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
              "\"target\":\"0x%08X\"",
              emitted ? "," : "", (unsigned long long)a.seq, a.frame, (unsigned long long)a.cycle, reps,
              parity_kind_str(a.kind), a.cur_tcb, a.pc, a.ra, a.sp, a.epc, a.state, a.target);
        put_words(t, "w", a.w);
        put_words(t, "wwpc", a.wwpc);
        t.put(",\"wwcy\":[");
        for (int k = 0; k < kParityWatchMax; ++k) t.put("%s%llu", k ? "," : "", (unsigned long long)a.wwcy[k]);
        t.put("],\"wwf\":[");
        for (int k = 0; k < kParityWatchMax; ++k) t.put("%s%u", k ? "," : "", a.wwf[k]);
        t.put("]");
        put_words(t, "wwt", a.wwt);
        t.put("}");
        ++emitted;
    }
    t.put("],\"emitted\":%u}\n", emitted);
    free(e);
    send_text(t);
}

void cmd_parity_ctl(int id, const char* line) {
    if (json_get_int(line, "reset", 0) != 0) parity_trace_reset();
    const long arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(int(arm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id,
                          g_parity_trace_armed, s_pfrozen, (unsigned long long)s_ptotal);
}

void cmd_devtrace_dump(int id, const char* line) {
    long count = json_get_int(line, "count", 65536);
    if (count < 1) count = 1;
    if (count > kDeviceRingSize) count = kDeviceRingSize;
    uint64_t lo = 0, hi = UINT64_MAX;
    ring_word(line, "cyc_lo", 0, &lo);
    ring_word(line, "cyc_hi", UINT64_MAX, &hi);
    const long src = json_get_int(line, "src", -1);
    DeviceTraceEntry* e = static_cast<DeviceTraceEntry*>(malloc(sizeof(DeviceTraceEntry) * size_t(count)));
    Text t;
    if (!e || !open_text(t, kLargeBlock)) {
        free(e);
        send_error(id, "oom");
        return;
    }
    const uint32_t n = device_trace_get(e, uint32_t(count));
    t.put("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
          (unsigned long long)s_dtotal, s_darmed, n);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (t.len > kLargeBlock - 256) break;
        const DeviceTraceEntry& d = e[i];
        if (d.cycle < lo || d.cycle >= hi) continue;
        if (src >= 0 && d.srcn != uint32_t(src)) continue;
        t.put("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
              emitted ? "," : "", (unsigned long long)d.seq, (unsigned long long)d.cycle, d.frame, d.srcn,
              device_source_str(d.srcn), d.detail);
        ++emitted;
    }
    t.put("],\"emitted\":%u}\n", emitted);
    free(e);
    send_text(t);
}

void cmd_devtrace_ctl(int id, const char* line) {
    if (json_get_int(line, "reset", 0) != 0) device_trace_reset();
    const long arm = json_get_int(line, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(int(arm));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, s_darmed,
                          (unsigned long long)s_dtotal);
}

void cmd_ce_profile(int id, const char*) {
    char ce[512];
    ce_profile_json(ce, sizeof ce);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, ce);
}
