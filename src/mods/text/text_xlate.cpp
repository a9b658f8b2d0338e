// In-game translation of Shift-JIS text. Start-up loads the tables; the
// dispatch hook, the upload hook and the debug report run on the emulation
// thread. g_mtx guards the language, the folder, the tables and the capture
// table; the two flags, the pending counts and the counters are atomics the
// hook reads without it.
#include "mods/text/text_xlate.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "config/toml_file.h"
#include "core/code_pages.h"
#include "core/kernel_bless.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/mod_hooks.h"
#include "gpu/gpu_router.h"
#include "mods/mod_session.h"
#include "mods/title_mod_settings.h"
#include "base/env_switches.h"

namespace {

constexpr uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr uint8_t kTermNone = 0, kTermNul = 1, kTermFfff = 2;
constexpr size_t kScanMax = 512;
// A scratch copy sits this far below the caller's stack pointer.
constexpr uint32_t kScratchBelowSp = 0x900;
// A register this close above a recent scratch copy points into it.
constexpr uint32_t kScratchGuard = 515;
constexpr uint32_t kRingSize = 32;
constexpr uint64_t kPassEvery = 512;
constexpr size_t kCaptureMax = 60000;
constexpr size_t kCaptureBytes = 96;
constexpr uint64_t kTableFileMaxBytes = 64ull << 20;

struct TableEntry {
    std::string text;
    uint8_t term = kTermNul;
};
struct GlyphLabel {
    uint32_t addr = 0, width = 0;
    std::vector<uint8_t> src;
    std::string text;
    bool patched = false;
};
struct MsgInplace {
    uint32_t addr = 0;
    std::vector<uint8_t> src;
    std::string text;
    uint8_t term = kTermNul;
    bool patched = false;
};
struct VramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> src, replacement;
    uint64_t applied = 0;
};
struct NulSep {
    uint32_t addr = 0;
    bool patched = false;
};
struct CapRec {
    uint64_t hash = 0;
    uint8_t bytes[kCaptureBytes] = {};
    uint8_t stored_len = 0;
    uint16_t len = 0;
    uint32_t addr = 0, pc = 0, ra = 0;
    uint64_t count = 0;
    uint8_t term = kTermNul;
    bool xl = false;
};

std::mutex g_mtx;
std::string s_language = "en";
std::filesystem::path s_folder;
std::unordered_map<uint64_t, TableEntry> s_table;
std::vector<GlyphLabel> s_glyphs;
std::vector<VramPatch> s_vpatches;
std::vector<MsgInplace> s_msgs;
std::vector<NulSep> s_seps;
std::unordered_map<uint64_t, CapRec> s_captures;

std::atomic<uint8_t> s_capture{0}, s_apply{0};
// Both switches, with the dispatch's gate that stands for them. Under g_mtx.
void set_switches(uint8_t capture, uint8_t apply) {
    s_capture = capture;
    s_apply = apply;
    psx_mod_text_notes_set(capture | apply);
}
std::atomic<int32_t> s_glyph_pending{0}, s_msg_pending{0}, s_sep_pending{0}, s_vpatch_count{0};
std::atomic<uint64_t> s_calls{0}, s_hits{0};
// Emulation thread only, like the hook that fills it.
uint32_t s_ring[kRingSize] = {};
std::atomic<uint32_t> s_ring_index{0};
// -1 until first needed; then 0 or 1.
int8_t s_le_output = -1, s_allow_nul = -1;

// Guest RAM: the segment bits are ignored and the rest must lie below 8 MiB.
inline bool in_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
inline uint32_t ram_off(uint32_t a) { return a & 0x1FFFFFFFu & g_psx_ram_mask; }
inline bool in_window(uint32_t a) { return (a & 0x800000u) == 0; }
// [addr, addr + length) lies in RAM without leaving the 8 MiB window on the
// way: a huge width would otherwise wrap into the next segment's RAM.
inline bool span_in_ram(uint32_t addr, uint64_t length) {
    return length != 0 && in_ram(addr) && (addr & 0x7FFFFFu) + length <= 0x800000u;
}
inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

void ram_put(uint8_t* ram, uint32_t addr, uint8_t b) {
    if (!in_ram(addr)) return;
    const uint32_t off = ram_off(addr);
    ram[off] = b;
    psx_kernel_bless_note_range(off, 1);
}

// Host patches of game text count as the text image's own bytes.
void bless_written(uint8_t* ram, uint32_t addr, uint32_t length) {
    if (!in_ram(addr) || length == 0) return;
    const uint32_t off = ram_off(addr);
    const uint32_t room = g_psx_ram_mask + 1 - off;
    dirty_ram_text_bless(off, ram + off, length < room ? length : room);
}

bool ram_matches(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (ram[ram_off(addr + uint32_t(i))] != bytes[i]) return false;
    return true;
}

// Translated text is decoded leniently: a byte that does not start a one-,
// two- or three-byte sequence with enough bytes left stands for a space.
template <class F>
void for_each_char(const std::string& text, F&& emit) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b0 = s[i];
        if (b0 < 0x80) {
            emit(uint32_t(b0));
            i += 1;
        } else if ((b0 & 0xE0) == 0xC0 && i + 1 < n) {
            emit((uint32_t(b0 & 0x1F) << 6) | (s[i + 1] & 0x3F));
            i += 2;
        } else if ((b0 & 0xF0) == 0xE0 && i + 2 < n) {
            emit((uint32_t(b0 & 0x0F) << 12) | (uint32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F));
            i += 3;
        } else {
            emit(0x20u);
            i += 1;
        }
    }
}

uint16_t fold_to_sjis(uint32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    else if (cp == 0x3000) cp = 0x20;
    else if (cp >= 127) cp = 0x20;
    return fw_sjis_for_ascii(cp);
}

// ---- Loading ----------------------------------------------------------

uint8_t term_kind(const std::string& v) {
    if (v == "ffff" || v == "FFFF") return kTermFfff;
    if (v == "none") return kTermNone;
    return kTermNul;
}

// A key of the wrong type reads as its default.
int64_t read_int(const toml::value& t, const char* key, int64_t def) {
    if (!t.contains(key)) return def;
    const toml::value& v = t.at(key);
    return v.is_integer() ? v.as_integer() : def;
}
bool read_str(const toml::value& t, const std::string& key, std::string& out) {
    if (!t.contains(key)) return false;
    const toml::value& v = t.at(key);
    if (!v.is_string()) return false;
    out = v.as_string().str;
    return true;
}

// The language key wins when present, even empty; else "en".
bool read_text(const toml::value& t, std::string& out) {
    out.clear();
    if (t.contains(s_language)) {
        read_str(t, s_language, out);
    } else {
        read_str(t, "en", out);
    }
    return !out.empty();
}

const toml::array* array_of(const toml::value& doc, const char* key) {
    if (!doc.contains(key)) return nullptr;
    const toml::value& v = doc.at(key);
    return v.is_array() ? &v.as_array() : nullptr;
}

struct LoadCounts {
    size_t entries = 0;
};

void load_entries(const toml::value& doc, LoadCounts& counts) {
    const toml::array* arr = array_of(doc, "entry");
    if (!arr) return;
    for (const toml::value& e : *arr) {
        (void)e.as_table();  // an element that is not a table abandons the file
        std::string hex;
        if (!read_str(e, "src_hex", hex)) continue;
        std::vector<uint8_t> src = hex_to_bytes(hex);
        if (src.empty()) continue;
        std::string text;
        if (!read_text(e, text)) continue;
        std::string term_text = "nul";
        read_str(e, "term", term_text);
        const uint8_t term = term_kind(term_text);
        const uint32_t ram_addr = uint32_t(read_int(e, "ram_addr", 0));
        if (ram_addr != 0) s_msgs.push_back({ram_addr, src, text, term, false});
        s_table[text_xlate_hash(src.data(), src.size())] = {std::move(text), term};
        ++counts.entries;
    }
}

void load_glyph_labels(const toml::value& doc) {
    const toml::array* arr = array_of(doc, "glyph_label");
    if (!arr) return;
    for (const toml::value& e : *arr) {
        (void)e.as_table();
        std::string hex, text;
        if (!e.contains("addr") || !read_str(e, "src_hex", hex)) continue;
        const uint32_t addr = uint32_t(read_int(e, "addr", 0));
        std::vector<uint8_t> src = hex_to_bytes(hex);
        if (addr == 0 || src.empty() || !read_text(e, text)) continue;
        const uint32_t width = uint32_t(read_int(e, "width", int64_t(src.size())));
        if (width == 0 || width < src.size()) continue;
        s_glyphs.push_back({addr, width, std::move(src), std::move(text), false});
    }
}

void load_vram_patches(const toml::value& doc) {
    const toml::array* arr = array_of(doc, "vram_patch");
    if (!arr) return;
    for (const toml::value& e : *arr) {
        (void)e.as_table();
        std::string src_hex, rep_hex;
        if (!e.contains("src_hex")) continue;
        read_str(e, "src_hex", src_hex);
        const int64_t x = read_int(e, "x", -1), y = read_int(e, "y", -1);
        const int64_t w = read_int(e, "w", 0), h = read_int(e, "h", 0);
        // Subtracted, not added: a huge size would wrap the sum into range.
        if (x < 0 || y < 0 || w < 1 || h < 1 || w > 1024 - x || h > 512 - y) continue;
        const std::string own_key = s_language + "_hex";
        read_str(e, e.contains(own_key) ? own_key : std::string("en_hex"), rep_hex);
        VramPatch p;
        p.x = int32_t(x), p.y = int32_t(y), p.w = int32_t(w), p.h = int32_t(h);
        p.src = hex_to_halfwords(src_hex);
        p.replacement = hex_to_halfwords(rep_hex);
        const size_t n = size_t(w * h);
        if (p.src.size() != n || p.replacement.size() != n) continue;
        s_vpatches.push_back(std::move(p));
    }
}

void load_separators(const toml::value& doc) {
    const toml::array* arr = array_of(doc, "msg_sep");
    if (!arr) return;
    for (const toml::value& e : *arr) {
        (void)e.as_table();
        if (!e.contains("addr")) continue;
        const uint32_t addr = uint32_t(read_int(e, "addr", 0));
        if (addr != 0) s_seps.push_back({addr, false});
    }
}

// Caller holds g_mtx.
void load_tables_locked() {
    s_table.clear();
    s_glyphs.clear();
    s_vpatches.clear();
    s_msgs.clear();
    s_seps.clear();
    s_glyph_pending = 0;
    s_msg_pending = 0;
    s_sep_pending = 0;
    s_vpatch_count = 0;
    for (auto& [hash, rec] : s_captures) rec.xl = false;

    std::error_code ec;
    if (s_folder.empty() || !std::filesystem::exists(s_folder, ec)) {
        set_switches(s_capture.load(), 0);
        return;
    }
    const bool native = s_language.empty() || s_language == "jp" || s_language == "off";
    LoadCounts counts;
    size_t files = 0;
    for (std::filesystem::directory_iterator it(s_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        std::error_code fec;
        if (!it->is_regular_file(fec) || path.extension() != ".toml") continue;
        try {
            std::string text;
            if (!base_read_file(path, text, nullptr, kTableFileMaxBytes)) continue;
            const toml::value doc = KestrixV4::toml_file_parse(std::move(text), path);
            (void)doc.as_table();
            load_entries(doc, counts);
            if (!native) {
                load_glyph_labels(doc);
                load_vram_patches(doc);
                load_separators(doc);
            }
            ++files;
        } catch (const std::exception&) {
            // What the file gave before the fault stays; the file is not counted.
        }
    }
    s_glyph_pending = int32_t(s_glyphs.size());
    s_msg_pending = int32_t(s_msgs.size());
    s_sep_pending = int32_t(s_seps.size());
    s_vpatch_count = int32_t(s_vpatches.size());
    const bool any = !s_table.empty() || !s_glyphs.empty() || !s_vpatches.empty() || !s_msgs.empty() ||
                     !s_seps.empty();
    set_switches(s_capture.load(), uint8_t(!native && any));
    for (auto& [hash, rec] : s_captures) rec.xl = s_table.count(hash) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 counts.entries, s_glyphs.size(), s_vpatches.size(), s_msgs.size(), files, s_folder.c_str(),
                 s_language.c_str(), s_apply.load() ? "on" : "off");
}

// ---- RAM passes -------------------------------------------------------

void glyph_labels_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (GlyphLabel& g : s_glyphs) {
        if (g.patched) continue;
        if (!span_in_ram(g.addr, g.width) || !ram_matches(ram, g.addr, g.src)) {
            ++pending;
            continue;
        }
        const uint32_t w = g.width & ~1u;
        std::vector<uint8_t> out;
        out.reserve(w);
        for_each_char(g.text, [&](uint32_t cp) {
            if (out.size() + 2 > w) return;
            const uint16_t code = fold_to_sjis(cp);
            out.push_back(uint8_t(code));
            out.push_back(uint8_t(code >> 8));
        });
        while (out.size() + 2 <= w) {
            out.push_back(0x40);
            out.push_back(0x81);
        }
        if (out.empty()) {
            ++pending;
            continue;
        }
        for (size_t i = 0; i < out.size(); ++i) ram_put(ram, g.addr + uint32_t(i), out[i]);
        bless_written(ram, g.addr, uint32_t(out.size()));
        g.patched = true;
    }
    s_glyph_pending = pending;
}

void msg_inplace_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (MsgInplace& m : s_msgs) {
        if (m.patched) continue;
        const uint32_t n = uint32_t(m.src.size());
        if (!span_in_ram(m.addr, n) || !ram_matches(ram, m.addr, m.src)) {
            ++pending;
            continue;
        }
        std::vector<uint16_t> units;
        for_each_char(m.text, [&](uint32_t cp) {
            if (cp == 0x0D) units.push_back(0xFC10);
            else if (cp == 0x0C) units.push_back(0xFC30);
            else if (cp == 0x0A) units.push_back(0xFFFE);
            else units.push_back(fold_to_sjis(cp));
        });
        while (units.size() * 2 > n) units.pop_back();
        if (units.empty()) {
            m.patched = true;
            continue;
        }
        if (m.term != kTermNone)
            while ((units.size() + 1) * 2 <= n) units.push_back(0x8140);
        const uint32_t len = uint32_t(units.size() * 2);
        for (size_t i = 0; i < units.size(); ++i) {
            ram_put(ram, m.addr + uint32_t(2 * i), uint8_t(units[i]));
            ram_put(ram, m.addr + uint32_t(2 * i + 1), uint8_t(units[i] >> 8));
        }
        if (m.term == kTermNul) {
            ram_put(ram, m.addr + len, 0x00);
        } else if (m.term == kTermFfff && in_ram(m.addr + len + 1)) {
            ram_put(ram, m.addr + len, 0xFF);
            ram_put(ram, m.addr + len + 1, 0xFF);
        }
        bless_written(ram, m.addr, len + 2);
        m.patched = true;
    }
    s_msg_pending = pending;
}

void msg_seps_patch_locked(uint8_t* ram) {
    int32_t pending = 0;
    for (NulSep& s : s_seps) {
        if (s.patched) continue;
        if (!in_ram(s.addr) || !in_ram(s.addr + 1) || ram[ram_off(s.addr)] != 0x40 ||
            ram[ram_off(s.addr + 1)] != 0x81) {
            ++pending;
            continue;
        }
        ram_put(ram, s.addr, 0xFF);
        ram_put(ram, s.addr + 1, 0xFF);
        bless_written(ram, s.addr, 2);
        s.patched = true;
    }
    s_sep_pending = pending;
}

// Caller holds g_mtx.
uint32_t vram_patches_apply_locked(int32_t x, int32_t y, int32_t w, int32_t h, bool force) {
    uint32_t written = 0;
    for (VramPatch& p : s_vpatches) {
        if (!force && (p.x < x || p.y < y || int64_t(p.x) + p.w > int64_t(x) + w ||
                       int64_t(p.y) + p.h > int64_t(y) + h))
            continue;
        bool match = true;
        for (int32_t r = 0; r < p.h && match; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[size_t(r) * size_t(p.w) + size_t(c)]) {
                    match = false;
                    break;
                }
        if (!match) continue;
        for (int32_t r = 0; r < p.h; ++r)
            for (int32_t c = 0; c < p.w; ++c)
                gr_vram_write(p.x + c, p.y + r, p.replacement[size_t(r) * size_t(p.w) + size_t(c)]);
        ++p.applied;
        ++written;
    }
    return written;
}

// ---- Recognition, capture and substitution -----------------------------

struct Scanned {
    uint8_t bytes[kScanMax];
    uint32_t length = 0;
    uint8_t term = kTermNul;
};

bool near_recent_scratch(uint32_t v) {
    for (uint32_t s : s_ring)
        if (s != 0 && v - s <= kScratchGuard) return true;
    return false;
}

// True when v points at a string that looks like text.
bool recognise(const uint8_t* ram, uint32_t v, Scanned& out) {
    if (!in_ram(v)) return false;
    const uint8_t first = ram[ram_off(v)];
    if (!((first >= 0x20 && first <= 0x7E) || (first >= 0xA1 && first <= 0xDF) || sj_lead(first))) return false;
    if (near_recent_scratch(v)) return false;
    uint32_t chars = 0, doubles = 0, p = 0;
    bool ended = false;
    while (p < kScanMax) {
        const uint32_t a = v + p;
        if (!in_window(a)) {
            out.term = kTermNul;
            ended = true;
            break;
        }
        const uint8_t b = ram[ram_off(a)];
        const bool next_in = in_window(a + 1);
        const uint8_t next = next_in ? ram[ram_off(a + 1)] : 0;
        if (b == 0xFF && next_in && next == 0xFF) {
            out.term = kTermFfff;
            ended = true;
            break;
        }
        if (b == 0x00) {
            out.term = kTermNul;
            ended = true;
            break;
        }
        if (sj_lead(b) && sj_trail(next) && p <= kScanMax - 2) {
            out.bytes[p] = b;
            out.bytes[p + 1] = next;
            p += 2;
            ++chars;
            ++doubles;
            continue;
        }
        out.bytes[p++] = b;
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++chars;
    }
    if (!ended || p == 0) return false;
    out.length = p;
    return doubles >= 2 || chars >= 3;
}

bool looks_japanese(const uint8_t* b, uint32_t n) {
    uint32_t m = 0, c = 0, k = 0;
    for (uint32_t i = 0; i + 2 <= n;) {
        if (sj_lead(b[i]) && sj_trail(b[i + 1])) {
            const uint8_t lead = b[i];
            ++m;
            if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
                ++c;
            if (lead == 0x83 || (lead == 0x82 && b[i + 1] > 0x4E)) ++k;
            i += 2;
        } else {
            i += 1;
        }
    }
    return k >= 2 && m >= 1 && 5 * c >= 4 * m && 4 * c >= n;
}

void capture(const uint8_t* ram, const Scanned& s, uint32_t addr, uint32_t pc, uint32_t ra, uint64_t hash) {
    // The byte before must end another string, else this is the tail of one.
    const uint32_t prev = addr - 1;
    if (in_ram(prev)) {
        const uint8_t b = ram[ram_off(prev)];
        const bool after_ffff = b == 0xFF && in_ram(addr - 2) && ram[ram_off(addr - 2)] == 0xFF;
        if (b != 0x00 && !after_ffff) return;
    }
    if (s.length < 4 || !looks_japanese(s.bytes, s.length)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = s_captures.find(hash);
    if (it != s_captures.end()) {
        CapRec& r = it->second;
        ++r.count;
        r.addr = addr, r.pc = pc, r.ra = ra;
        return;
    }
    if (s_captures.size() >= kCaptureMax) return;
    CapRec r;
    r.hash = hash;
    r.len = uint16_t(s.length);
    r.stored_len = uint8_t(s.length < kCaptureBytes ? s.length : kCaptureBytes);
    std::memcpy(r.bytes, s.bytes, r.stored_len);
    r.addr = addr, r.pc = pc, r.ra = ra;
    r.count = 1;
    r.term = s.term;
    r.xl = s_table.count(hash) != 0;
    s_captures.emplace(hash, r);
}

void substitute(CPUState* cpu, int reg, uint8_t* ram, const Scanned& s, uint64_t hash) {
    TableEntry entry;
    {
        std::lock_guard<std::mutex> lock(g_mtx);
        auto it = s_table.find(hash);
        if (it == s_table.end()) return;
        entry = it->second;
    }
    if (s_allow_nul < 0) s_allow_nul = int8_t(base_env_on("PSX_XLATE_ALLOW_NUL"));
    if (!(s.term == kTermFfff || s_allow_nul || sj_clean_text(s.bytes, s.length))) return;
    if (entry.text.empty()) return;
    const uint8_t t = entry.term == kTermNul ? s.term : entry.term;

    uint8_t out[kScanMax + 2];
    size_t n = 0;
    bool too_long = false;
    auto put2 = [&](uint8_t a, uint8_t b) {
        if (n + 2 > kScanMax) {
            too_long = true;
            return;
        }
        out[n++] = a;
        out[n++] = b;
    };
    for_each_char(entry.text, [&](uint32_t cp) {
        if (s_le_output < 0) s_le_output = int8_t(base_env_on("PSX_XLATE_LE"));
        if (cp == 0x0D) {
            put2(0x10, 0xFC);
        } else if (cp == 0x0C) {
            put2(0x30, 0xFC);
        } else if (cp == 0x0A) {
            if (t == kTermFfff) put2(0xFE, 0xFF);
        } else {
            const uint16_t code = fold_to_sjis(cp);
            if (s_le_output) put2(uint8_t(code), uint8_t(code >> 8));
            else put2(uint8_t(code >> 8), uint8_t(code));
        }
    });
    if (too_long || n == 0) return;
    const uint32_t sp = cpu->gpr[29];
    if (sp < 0x80001000u) return;
    const uint32_t dst = (sp & ~7u) - kScratchBelowSp;
    if (!in_ram(dst) || ((dst + uint32_t(n) + 2) & 0x01800000u) != 0) return;
    for (size_t i = 0; i < n; ++i) ram_put(ram, dst + uint32_t(i), out[i]);
    if (t == kTermFfff) {
        ram_put(ram, dst + uint32_t(n), 0xFF);
        ram_put(ram, dst + uint32_t(n) + 1, 0xFF);
    } else {
        ram_put(ram, dst + uint32_t(n), 0x00);
    }
    s_ring[s_ring_index.fetch_add(1, std::memory_order_relaxed) % kRingSize] = dst;
    cpu->gpr[reg] = dst;
    s_hits.fetch_add(1, std::memory_order_relaxed);
}

// ---- Debug answer -----------------------------------------------------

// Writes pieces into the room left; counts what each piece produced.
struct Out {
    char* buf;
    size_t size;
    size_t pos = 0;
    int64_t produced = 0;

    size_t left() const { return size - pos; }
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + pos, left(), fmt, ap);
        va_end(ap);
        if (n <= 0) return;
        produced += n;
        const size_t room = left() - 1;
        pos += size_t(n) < room ? size_t(n) : room;
    }
};

std::string json_string(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void capture_list(Out& o, bool only_untranslated) {
    o.put("[");
    bool first = true;
    for (const auto& [hash, r] : s_captures) {
        if (only_untranslated && r.xl) continue;
        if (o.left() < 512) break;
        o.put("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
              "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
              first ? "" : ",", (unsigned long long)hash, r.addr, r.pc, r.ra, unsigned(r.len),
              (unsigned long long)r.count, r.term == kTermFfff ? "ffff" : "nul", r.xl ? "true" : "false");
        first = false;
        for (uint8_t i = 0; i < r.stored_len && o.left() > 4; ++i) o.put("%02x", r.bytes[i]);
        o.put("\"}");
    }
    o.put("]");
}

}  // namespace

// ---- Helpers ----------------------------------------------------------

std::vector<uint8_t> hex_to_bytes(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> hex_to_halfwords(std::string_view text) {
    const std::vector<uint8_t> b = hex_to_bytes(text);
    std::vector<uint16_t> out;
    if (b.empty() || b.size() % 2 != 0) return out;
    out.reserve(b.size() / 2);
    for (size_t i = 0; i < b.size(); i += 2) out.push_back(uint16_t(b[i] | b[i + 1] << 8));
    return out;
}

uint64_t text_xlate_hash(const uint8_t* bytes, size_t length) {
    uint64_t h = kHashBasis;
    for (size_t i = 0; i < length; ++i) {
        h ^= bytes[i];
        h *= kHashPrime;
    }
    return h;
}

uint16_t fw_sjis_for_ascii(uint32_t code) {
    if (code >= '0' && code <= '9') return uint16_t(code + 0x821F);
    if (code >= 'A' && code <= 'Z') return uint16_t(code + 0x821F);
    if (code >= 'a' && code <= 'z') return uint16_t(code + 0x8220);
    switch (code) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

bool sj_clean_text(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length;) {
        const uint8_t b = bytes[i];
        if (sj_lead(b) && i + 1 < length && sj_trail(bytes[i + 1])) {
            i += 2;
            continue;
        }
        if (b < 0x20 && b != 0x0A && b != 0x10) return false;
        ++i;
    }
    return true;
}

// ---- Entry points -----------------------------------------------------

void text_xlate_init(const std::filesystem::path& title_root, const std::string& language) {
    std::lock_guard<std::mutex> lock(g_mtx);
    const char* env = base_env("PSX_LANG");
    if (env && *env) s_language = env;
    else if (!language.empty()) s_language = language;
    if (!title_root.empty()) s_folder = title_root / "translations";
    if (base_env_is_set("PSX_XLATE_CAPTURE")) set_switches(base_env_on("PSX_XLATE_CAPTURE") ? 1 : 0, s_apply.load());
    load_tables_locked();
}

void text_xlate_set_language(const std::string& language) {
    const char* env = base_env("PSX_LANG");
    const std::string wanted = env && *env ? std::string(env) : language;
    std::lock_guard<std::mutex> lock(g_mtx);
    if (wanted == s_language) return;
    s_language = wanted;
    load_tables_locked();
}

namespace {
// Kept out of line so that the common case (both switches off) pays no
// frame for the scan buffer.
__attribute__((noinline)) void dispatch_slow(CPUState* cpu, uint32_t target, uint8_t capture_on, uint8_t apply) {
    uint8_t* ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint64_t n = s_calls.fetch_add(1, std::memory_order_relaxed);
    if (apply && n % kPassEvery == 0) {
        if (s_glyph_pending.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            glyph_labels_patch_locked(ram);
        }
        if (s_msg_pending.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_inplace_patch_locked(ram);
        }
        if (s_sep_pending.load(std::memory_order_relaxed) > 0) {
            std::lock_guard<std::mutex> lock(g_mtx);
            msg_seps_patch_locked(ram);
        }
    }
    Scanned s;
    for (int reg = 4; reg <= 7; ++reg) {
        const uint32_t v = cpu->gpr[reg];
        if (!recognise(ram, v, s)) continue;
        const uint64_t hash = text_xlate_hash(s.bytes, s.length);
        if (capture_on) capture(ram, s, v, target, cpu->gpr[31], hash);
        if (apply) substitute(cpu, reg, ram, s, hash);
    }
}
}  // namespace

void text_xlate_on_dispatch(CPUState* cpu, uint32_t target) {
    const uint8_t capture_on = s_capture.load(std::memory_order_relaxed);
    const uint8_t apply = s_apply.load(std::memory_order_relaxed);
    if (capture_on | apply) dispatch_slow(cpu, target, capture_on, apply);
}

void text_xlate_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (s_vpatch_count.load(std::memory_order_relaxed) <= 0 || !s_apply.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

int32_t text_xlate_debug_json(const char* sub, char* buffer, size_t size) {
    if (!buffer || size < 1) return 0;
    buffer[0] = 0;
    const std::string which = sub ? sub : "stats";
    Out o{buffer, size};
    std::lock_guard<std::mutex> lock(g_mtx);
    if (which == "stats") {
        size_t glyph_patched = 0, msg_patched = 0;
        uint64_t vram_applied = 0;
        for (const GlyphLabel& g : s_glyphs) glyph_patched += g.patched;
        for (const MsgInplace& m : s_msgs) msg_patched += m.patched;
        for (const VramPatch& p : s_vpatches) vram_applied += p.applied;
        o.put("{\"lang\":%s,\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
              "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
              "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
              "\"msg_inplace_pending\":%d}",
              json_string(s_language).c_str(), s_apply.load() ? "true" : "false",
              s_capture.load() ? "true" : "false", s_table.size(), s_captures.size(),
              (unsigned long long)s_calls.load(), (unsigned long long)s_hits.load(), s_glyphs.size(), glyph_patched,
              int(s_glyph_pending.load()), s_vpatches.size(), (unsigned long long)vram_applied, s_msgs.size(),
              msg_patched, int(s_msg_pending.load()));
    } else if (which == "reload") {
        load_tables_locked();
        o.put("{\"reloaded\":true,\"entries\":%zu}", s_table.size());
    } else if (which == "vpatch") {
        const uint32_t now = s_apply.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
        o.put("{\"applied_now\":%d,\"patches\":[", int(now));
        bool first = true;
        for (const VramPatch& p : s_vpatches) {
            if (o.left() < 160) break;
            o.put("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
                  (unsigned long long)p.applied);
            first = false;
        }
        o.put("]}");
    } else if (which == "glyph") {
        o.put("[");
        bool first = true;
        for (const GlyphLabel& g : s_glyphs) {
            if (o.left() < 256) break;
            o.put("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":%s}", first ? "" : ",", g.addr, g.width,
                  g.patched ? "true" : "false", json_string(g.text).c_str());
            first = false;
        }
        o.put("]");
    } else {
        capture_list(o, which == "todo");
    }
    return int32_t(o.produced > INT32_MAX ? INT32_MAX : o.produced);
}

void text_xlate_reset_for_tests() {
    std::lock_guard<std::mutex> lock(g_mtx);
    s_language = "en";
    s_folder.clear();
    s_table.clear();
    s_glyphs.clear();
    s_vpatches.clear();
    s_msgs.clear();
    s_seps.clear();
    s_captures.clear();
    set_switches(0, 0);
    s_glyph_pending = s_msg_pending = s_sep_pending = s_vpatch_count = 0;
    s_calls = 0;
    s_hits = 0;
    std::memset(s_ring, 0, sizeof s_ring);
    s_ring_index = 0;
    s_le_output = -1;
    s_allow_nul = -1;
}
