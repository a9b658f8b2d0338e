// The capture file's format: the code of executed pages as base64 with
// their executed, dispatch-entry and seed addresses, and the FNV-1a value
// that names a capture in the history. Pure functions; any thread.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/overlay_capture_internal.h"

namespace {

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

bool word_marked(const uint32_t* map, uint32_t word_index) { return (map[word_index >> 5] >> (word_index & 31)) & 1u; }

void append_b64(std::string& out, const uint8_t* p, size_t n) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.reserve(out.size() + (n + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        const char q[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
        out.append(q, 4);
    }
    if (i < n) {
        const uint32_t v = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0u);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

void append_address(std::string& out, uint32_t a, bool first) {
    char text[16];
    std::snprintf(text, sizeof text, "%s\"0x%08X\"", first ? "" : ", ", a);
    out += text;
}

// "[...]" of the words in [w0, w1) marked in map (and in also, when given),
// each OR tag.
void append_list(std::string& out, const uint32_t* map, const uint32_t* also, uint32_t w0, uint32_t w1,
                 uint32_t tag) {
    out += '[';
    bool first = true;
    for (uint32_t w = w0; w < w1; ++w) {
        if (!word_marked(map, w) || (also && !word_marked(also, w))) continue;
        append_address(out, (w * 4) | tag, first);
        first = false;
    }
    out += ']';
}

bool run_has_marks(const OverlayCaptureSource& src, uint32_t w0, uint32_t w1) {
    for (uint32_t w = w0; w < w1; w += 32) {
        const uint32_t i = w >> 5;
        if (src.exec[i] || src.dispatch[i]) return true;
    }
    return false;
}

void write_entry(std::string& out, const OverlayCaptureSource& src, uint32_t start, uint32_t run_bytes, bool& first) {
    const uint32_t w0 = start / 4, w1 = (start + run_bytes) / 4;
    if (!run_has_marks(src, w0, w1)) return;
    const uint32_t guard = uint64_t(start) + run_bytes + 4 <= src.ram_size ? 4u : 0u;
    const uint32_t size = run_bytes + guard;
    char head[256];
    std::snprintf(head, sizeof head,
                  "%s  {\n    \"schema\": \"kestrix overlay capture v3\",\n    \"load_addr\": \"0x%08X\",\n"
                  "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                  first ? "" : ",\n", (start & g_psx_ram_mask & 0x7FF000u) | 0x80000000u, size, guard);
    first = false;
    out += head;
    append_b64(out, src.ram + start, size);
    out += "\",\n    \"executed_pcs\": ";
    append_list(out, src.exec, nullptr, w0, w1, 0x80000000u);
    out += ",\n    \"dispatch_entry_pcs\": ";
    append_list(out, src.dispatch, nullptr, w0, w1, 0x80000000u);
    out += ",\n    \"dispatch_entry_segments\": {\"kuseg\": ";
    append_list(out, src.dispatch, src.seg[0], w0, w1, 0);
    out += ", \"kseg0\": ";
    append_list(out, src.dispatch, src.seg[1], w0, w1, 0x80000000u);
    out += ", \"kseg1\": ";
    append_list(out, src.dispatch, src.seg[2], w0, w1, 0xA0000000u);
    out += "},\n    \"function_entry_pcs\": [],\n    \"seeds\": ";
    append_list(out, src.dispatch, nullptr, w0, w1, 0x80000000u);
    out += "\n  }";
}

void write_json_window(std::string& out, const OverlayCaptureSource& src, uint32_t p0, uint32_t p1, bool& first) {
    uint32_t p = p0;
    while (p < p1) {
        if (!((src.pages[p >> 5] >> (p & 31)) & 1u)) {
            ++p;
            continue;
        }
        const uint32_t run = p;
        while (p < p1 && ((src.pages[p >> 5] >> (p & 31)) & 1u)) ++p;
        write_entry(out, src, run * kOverlayCapturePageBytes, (p - run) * kOverlayCapturePageBytes, first);
    }
}

}  // namespace

std::string overlay_capture_text(const OverlayCaptureSource& src) {
    const uint32_t total = std::min(src.page_words * 32, src.ram_size / kOverlayCapturePageBytes);
    const uint32_t floor_page = std::min(g_overlay_region_floor / kOverlayCapturePageBytes, total);
    std::string out = "[\n";
    bool first = true;
    write_json_window(out, src, 0, std::min(16u, total), first);
    write_json_window(out, src, 16, floor_page, first);
    write_json_window(out, src, std::max(16u, floor_page), total, first);
    out += "\n]\n";
    return out;
}

uint64_t overlay_capture_fnv1a(const std::string& bytes) {
    uint64_t h = kFnvBasis;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

