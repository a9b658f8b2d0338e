// Memory, register and read-trace commands of the debug server. Every access
// goes through the guest bus, so addresses mean what they mean to the guest;
// writes are host stores. Emulation thread only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "core/debug_hooks.h"
#include "exec/abi/cpu_state.h"
#include "gpu/gpu_vram.h"
#include "core/frame_counter.h"

namespace {

constexpr int kWatchSlots = 8;
constexpr int kTraceRanges = 8;
constexpr uint32_t kTraceCapacity = 262144;
constexpr size_t kBulkMaxDigits = 2048;

struct WatchSlot {
    uint32_t addr;
    uint8_t value;
    uint32_t active;
};

struct TraceRange {
    uint32_t lo;
    uint32_t hi;
};

// One access as the trace buffers would hold it.
struct TraceRecord {
    uint64_t seq;
    uint32_t addr;
    uint32_t value;
    uint32_t pc;
    uint32_t frame;
};

WatchSlot s_watchpoints[kWatchSlots];
TraceRange s_rtrace_ranges[kTraceRanges];
int s_rtrace_count = 0;
TraceRecord* s_rtrace_buf = nullptr;
TraceRecord* s_mmio_buf = nullptr;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Finds the first "key" and steps over blanks, ':' and blanks; null when the
// key is absent or anything else stands in the way.
const char* strict_value(const char* line, const char* key) {
    char quoted[16];
    snprintf(quoted, sizeof quoted, "\"%s\"", key);
    const char* p = strstr(line, quoted);
    if (!p) return nullptr;
    p += strlen(quoted);
    while (is_blank(*p)) ++p;
    if (*p != ':') return nullptr;
    ++p;
    while (is_blank(*p)) ++p;
    return p;
}

// A quoted text without control characters or backslashes; *len its length.
const char* strict_quoted(const char* v, size_t* len) {
    if (!v || *v != '"') return nullptr;
    ++v;
    size_t n = 0;
    for (;; ++n) {
        const unsigned char c = static_cast<unsigned char>(v[n]);
        if (c == '"') break;
        if (c == 0 || c < 0x20 || c == '\\') return nullptr;
    }
    *len = n;
    return v;
}

void send_trace_dump(int id) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}", id);
}

}  // namespace

// Writes the bytes of a write_bulk request; null on success, else why not.
// Nothing is written unless every check passes.
const char* debug_bulk_write(const char* line) {
    if (!line) return "missing or invalid hex string";
    size_t hex_len = 0;
    const char* hex = strict_quoted(strict_value(line, "hex"), &hex_len);
    if (!hex) return "missing or invalid hex string";

    uint32_t addr = 0;
    const char* av = strict_value(line, "addr");
    size_t alen = 0;
    if (const char* text = strict_quoted(av, &alen)) {
        if (alen > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            text += 2;
            alen -= 2;
        }
        if (alen < 1 || alen > 8) return "bad addr";
        for (size_t i = 0; i < alen; ++i) {
            const int d = hex_digit(text[i]);
            if (d < 0) return "bad addr";
            addr = (addr << 4) | uint32_t(d);
        }
    } else {
        if (!av || !(*av >= '0' && *av <= '9')) return "missing or invalid addr";
        uint64_t v = 0;
        const char* p = av;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + uint64_t(*p - '0');
            if (v > 0xFFFFFFFFull) return "bad addr";
            ++p;
        }
        if (av[0] == '0' && p - av > 1) return "bad addr";
        if (!(is_blank(*p) || *p == ',' || *p == '}')) return "bad addr";
        addr = uint32_t(v);
    }

    if (hex_len < 1 || hex_len > kBulkMaxDigits || (hex_len & 1)) return "hex must contain 1 to 1024 complete bytes";
    const uint64_t count = hex_len / 2;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const uint64_t offset = phys & g_psx_ram_mask;
    if ((phys & 0x1F800000u) != 0 || offset + count > g_psx_ram_size) return "write outside contiguous main RAM";

    uint8_t bytes[kBulkMaxDigits / 2];
    for (size_t i = 0; i < count; ++i) {
        const int hi = hex_digit(hex[2 * i]);
        const int lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return "bad hex";
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    for (size_t i = 0; i < count; ++i) psx_host_write_byte(addr + uint32_t(i), bytes[i]);
    return nullptr;
}

void debug_memory_init() {
    memset(s_watchpoints, 0, sizeof s_watchpoints);
    s_rtrace_count = 0;
    s_rtrace_ranges[s_rtrace_count++] = TraceRange{0x1F801800u, 0x1F801804u};
    s_rtrace_ranges[s_rtrace_count++] = TraceRange{0x1F801070u, 0x1F801078u};
    if (!s_rtrace_buf) s_rtrace_buf = static_cast<TraceRecord*>(calloc(kTraceCapacity, sizeof(TraceRecord)));
    if (!s_mmio_buf) s_mmio_buf = static_cast<TraceRecord*>(calloc(kTraceCapacity, sizeof(TraceRecord)));
}

void cmd_get_registers(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return send_error(id, "no cpu");
    char gpr[32 * 13 + 8];
    size_t pos = 0;
    append_word_array(gpr, sizeof gpr, &pos, cpu->gpr, 32);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":%s,\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
        id, (unsigned long long)s_frame_count, gpr, cpu->hi, cpu->lo, cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE],
        cpu->cop0[PSX_COP0_EPC], i_stat, i_mask, cpu->pc);
}

void cmd_read_ram(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    long len = json_get_int(line, "len", 1);
    if (len < 1) len = 1;
    if (uint64_t(len) > g_psx_ram_size) len = long(g_psx_ram_size);
    if (len < 1) len = 1;
    const size_t cap = size_t(len) * 2 + 256;
    char* out = static_cast<char*>(malloc(cap));
    if (!out) return send_error(id, "alloc failed");
    int n = snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%ld,\"hex\":\"", id, addr, len);
    size_t pos = size_t(n);
    static const char kDigits[] = "0123456789abcdef";
    for (long i = 0; i < len; ++i) {
        const uint8_t b = psx_read_byte(addr + uint32_t(i));
        out[pos++] = kDigits[b >> 4];
        out[pos++] = kDigits[b & 15];
    }
    memcpy(out + pos, "\"}", 3);
    debug_server_send_line(out);
    free(out);
}

void cmd_mem_words(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    long count = json_get_int(line, "count", 16);
    if (count < 1) count = 1;
    if (count > 256) count = 256;
    const size_t cap = size_t(count) * 32 + 256;
    char* out = static_cast<char*>(malloc(cap));
    uint32_t* words = static_cast<uint32_t*>(malloc(size_t(count) * sizeof(uint32_t)));
    if (!out || !words) {
        free(out);
        free(words);
        return send_error(id, "oom");
    }
    for (long i = 0; i < count; ++i) words[i] = psx_read_word(addr + uint32_t(i) * 4u);
    size_t pos = size_t(snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr));
    append_word_array(out, cap - 2, &pos, words, size_t(count));
    memcpy(out + pos, "}", 2);
    debug_server_send_line(out);
    free(out);
    free(words);
}

void cmd_write_ram(int id, const char* line) {
    uint32_t addr = 0;
    uint32_t val = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    if (!debug_hex_field(line, "val", &val)) return send_error(id, "missing val");
    psx_host_write_byte(addr, val & 0xFFu);
    send_ok(id);
}

void cmd_write_bulk(int id, const char* line) {
    if (const char* error = debug_bulk_write(line)) return send_error(id, error);
    send_ok(id);
}

void cmd_vram_peek(int id, const char* line) {
    // Far-off coordinates all read as outside VRAM; the clamp keeps x + w
    // and y + h from overflowing.
    constexpr long kFar = 1L << 32;
    auto coordinate = [&](const char* key) {
        const long v = json_get_int(line, key, 0);
        return v < -kFar ? -kFar : v > kFar ? kFar : v;
    };
    const long x = coordinate("x");
    const long y = coordinate("y");
    long w = json_get_int(line, "w", 8);
    long h = json_get_int(line, "h", 1);
    w = w < 1 ? 1 : w > 128 ? 128 : w;
    h = h < 1 ? 1 : h > 128 ? 128 : h;
    const size_t cap = size_t(w * h) * 4 + 256;
    char* out = static_cast<char*>(malloc(cap));
    if (!out) return send_error(id, "alloc failed");
    size_t pos = size_t(snprintf(out, cap, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id,
                                 int(x), int(y), int(w), int(h)));
    for (long r = 0; r < h; ++r) {
        for (long c = 0; c < w; ++c) {
            // Coordinates left of or above VRAM read as outside it.
            const int64_t px = int64_t(x) + c;
            const int64_t py = int64_t(y) + r;
            const uint16_t v = (px < 0 || py < 0 || px > UINT32_MAX || py > UINT32_MAX)
                                   ? 0
                                   : gpu_vram_peek(uint32_t(px), uint32_t(py));
            pos += size_t(snprintf(out + pos, cap - pos, "%04x", v));
        }
    }
    memcpy(out + pos, "\"}", 3);
    debug_server_send_line(out);
    free(out);
}

void cmd_watch(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    for (int i = 0; i < kWatchSlots; ++i) {
        if (s_watchpoints[i].active) continue;
        s_watchpoints[i] = WatchSlot{addr, psx_read_byte(addr), 1};
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    send_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char* line) {
    uint32_t addr = 0;
    if (!debug_hex_field(line, "addr", &addr)) return send_error(id, "missing addr");
    for (WatchSlot& w : s_watchpoints) {
        if (w.active && w.addr == addr) {
            w.active = 0;
            return send_ok(id);
        }
    }
    send_error(id, "watchpoint not found");
}

void cmd_rtrace_arm(int id, const char* line) {
    if (s_rtrace_count >= kTraceRanges) return send_error(id, "max ranges reached");
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (!debug_hex_field(line, "lo", &lo)) return send_error(id, "missing lo");
    if (!debug_hex_field(line, "hi", &hi)) return send_error(id, "missing hi");
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    const int slot = s_rtrace_count++;
    s_rtrace_ranges[slot] = TraceRange{lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_rtrace_ranges(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_rtrace_count);
    for (int i = 0; i < s_rtrace_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_rtrace_ranges[i].lo,
                              s_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":%u,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":%d}", id,
        kTraceCapacity, s_rtrace_count);
}

void cmd_rtrace_dump(int id, const char*) {
    if (!s_rtrace_buf) return send_error(id, "rtrace not initialized");
    send_trace_dump(id);
}

void cmd_rtrace_clear(int id, const char*) {
    if (s_rtrace_buf) memset(s_rtrace_buf, 0, size_t(kTraceCapacity) * sizeof(TraceRecord));
    send_ok(id);
}

void cmd_mmio_dump(int id, const char*) {
    if (!s_mmio_buf) return send_error(id, "mmio trace not initialized");
    send_trace_dump(id);
}

void cmd_mmio_clear(int id, const char*) {
    if (s_mmio_buf) memset(s_mmio_buf, 0, size_t(kTraceCapacity) * sizeof(TraceRecord));
    send_ok(id);
}
