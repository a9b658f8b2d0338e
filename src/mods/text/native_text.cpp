// Native text catalog, UTF-8 decoder, glyph encoder and font composer.
// Pure functions; nothing here logs or throws out.
#include "mods/text/native_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace KestrixV4 {
namespace {

constexpr size_t kCatalogMaxBytes = 8u << 20;
constexpr size_t kIdMaxBytes = 160;
constexpr size_t kMessageMaxGlyphs = 32768;
constexpr uint32_t kLineWidthMax = 1024, kPageLinesMax = 128, kCellMax = 64;

// A missing member, or one that is not a string, reads as "".
std::string member_str(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_sha256_hex(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool schema_is_one(const nlohmann::json& v) {
    if (!v.is_number()) return false;
    if (v.is_number_float()) return std::trunc(v.get<double>()) == 1.0;
    return v.is_number_unsigned() ? v.get<uint64_t>() == 1 : v.get<int64_t>() == 1;
}

}  // namespace

bool NativeTextCatalog::load(std::string_view json_text, const std::string& language, std::string& error) {
    entries_.clear();
    error.clear();
    if (json_text.size() > kCatalogMaxBytes) {
        error = "Translation catalog exceeds 8 MiB";
        return false;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
    const auto schema = doc.is_object() ? doc.find("schema") : doc.end();
    const auto lang = doc.is_object() ? doc.find("language") : doc.end();
    const auto list = doc.is_object() ? doc.find("entries") : doc.end();
    const bool shape_ok = doc.is_object() && schema != doc.end() && schema_is_one(*schema) && lang != doc.end() &&
                          lang->is_string() && !lang->get_ref<const std::string&>().empty() &&
                          (language.empty() || lang->get_ref<const std::string&>() == language) &&
                          list != doc.end() && list->is_array();
    if (!shape_ok) {
        error = "Expected native-text schema 1 and the selected language";
        return false;
    }
    std::map<std::string, NativeTextEntry> built;
    std::vector<uint32_t> scratch;
    std::string why;
    for (const nlohmann::json& e : *list) {
        NativeTextEntry entry;
        bool valid = e.is_object();
        if (valid) {
            entry.id = member_str(e, "id");
            entry.original = member_str(e, "original");
            entry.translation = member_str(e, "translation");
            entry.source_sha256 = member_str(e, "source_sha256");
            const auto tr = e.find("translation");
            valid = !entry.id.empty() && entry.id.size() <= kIdMaxBytes && !entry.original.empty() &&
                    tr != e.end() && tr->is_string() && built.count(entry.id) == 0;
        }
        if (!valid) {
            error = "Invalid or duplicate translation ID: " + entry.id;
            return false;
        }
        const NativeTextEntry& kept = built.emplace(entry.id, entry).first->second;
        if (!is_sha256_hex(kept.source_sha256)) {
            error = "Missing source SHA-256: " + kept.id;
            return false;
        }
        if (!native_text_utf8(kept.original, scratch, why) || !native_text_utf8(kept.translation, scratch, why)) {
            error = kept.id + ": " + why;
            return false;
        }
    }
    entries_ = std::move(built);
    return true;
}

const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second;
}

bool native_text_utf8(std::string_view text, std::vector<uint32_t>& code_points, std::string& error) {
    code_points.clear();
    error.clear();
    std::vector<uint32_t> out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        size_t len = 0;
        uint32_t value = 0, minimum = 0;
        if (b >= 0x01 && b <= 0x7F) {
            len = 1, value = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2, value = b & 0x1F, minimum = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3, value = b & 0x0F, minimum = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4, value = b & 0x07, minimum = 0x10000;
        } else {
            error = "Invalid UTF-8 text";
            return false;
        }
        if (n - i < len) {
            error = "Truncated UTF-8 text";
            return false;
        }
        for (size_t k = 1; k < len; ++k) {
            const uint8_t c = s[i + k];
            if (c < 0x80 || c > 0xBF) {
                error = "Invalid UTF-8 continuation";
                return false;
            }
            value = value << 6 | (c & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            error = "Invalid Unicode scalar";
            return false;
        }
        out.push_back(value);
        i += len;
    }
    code_points = std::move(out);
    return true;
}

bool native_text_encode(std::string_view text, const std::map<uint32_t, uint16_t>& glyph_map,
                        const NativeTextLayout& layout, std::vector<uint16_t>& glyphs, std::string& error) {
    glyphs.clear();
    error.clear();
    auto fail = [&](std::string why) {
        error = std::move(why);
        return false;
    };
    if (layout.line_width < 1 || layout.line_width > kLineWidthMax || layout.page_lines < 1 ||
        layout.page_lines > kPageLinesMax)
        return fail("Invalid native text layout");
    std::vector<uint32_t> cps;
    std::string why;
    if (!native_text_utf8(text, cps, why)) return fail(why);
    if (cps.empty()) return fail("Empty translated message");

    std::vector<uint16_t> out;
    uint32_t n = 0, l = 0;
    auto end_page = [&] {
        out.back() |= layout.page_end_bits;
        l = 0;
        n = 0;
    };
    auto end_line = [&] {
        if (++l >= layout.page_lines) return end_page();
        out.back() |= layout.line_end_bits;
        n = 0;
    };
    auto emit = [&](uint16_t code) {
        out.push_back(uint16_t(code | layout.glyph_bits | layout.style_bits));
        ++n;
        return out.size() <= kMessageMaxGlyphs;
    };
    for (size_t i = 0; i < cps.size(); ++i) {
        const uint32_t cp = cps[i];
        if (cp == 0x0A || cp == 0x0C) {
            if (out.empty() || n == 0) return fail("Empty translated line/page");
            if (cp == 0x0C) end_page();
            else end_line();
        } else if (cp == 0x20) {
            uint32_t w = 0;
            for (size_t k = i + 1; k < cps.size() && cps[k] != 0x0A && cps[k] != 0x0C && cps[k] != 0x20; ++k) ++w;
            if (w > layout.line_width) return fail("A translated word exceeds the native line width");
            if (n == 0) continue;
            if (uint64_t(n) + 1 + w > layout.line_width) {
                end_line();
            } else if (!emit(layout.space_code)) {
                return fail("Translated message exceeds native buffer limit");
            }
        } else {
            if (n >= layout.line_width) return fail("A translated word exceeds the native line width");
            auto it = glyph_map.find(cp);
            if (it == glyph_map.end()) {
                char name[16];
                std::snprintf(name, sizeof name, "U+%04X", cp);
                return fail(std::string("Unsupported native glyph ") + name);
            }
            if (!emit(it->second)) return fail("Translated message exceeds native buffer limit");
        }
    }
    if (out.empty() || n == 0) return fail("Translation ends with an empty line/page");
    out.back() |= uint16_t(layout.page_end_bits | layout.message_end_bits);
    glyphs = std::move(out);
    return true;
}

bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t destination_cell,
                         NativeGlyphMark mark, std::string& error, uint32_t clear_top_rows) {
    error.clear();
    auto fail = [&](const char* why) {
        error = why;
        return false;
    };
    const uint32_t aw = atlas.width, ah = atlas.height, cw = atlas.cell_width, ch = atlas.cell_height;
    if (aw == 0 || ah == 0 || cw == 0 || ch == 0 || aw % 2 != 0 || aw % cw != 0 || ah % ch != 0 || cw > kCellMax ||
        ch > kCellMax || atlas.pixels.size() != uint64_t(aw) * ah / 2)
        return fail("Invalid native font atlas");
    const uint32_t columns = aw / cw, cells = columns * (ah / ch);
    if (source_cell >= cells || destination_cell >= cells || source_cell == destination_cell ||
        clear_top_rows >= ch)
        return fail("Glyph cell outside native atlas");

    auto get = [&](uint32_t x, uint32_t y) -> uint8_t {
        const uint64_t k = uint64_t(y) * aw + x;
        const uint8_t b = atlas.pixels[size_t(k / 2)];
        return k % 2 ? b >> 4 : b & 0x0F;
    };
    const uint32_t sx = (source_cell % columns) * cw, sy = (source_cell / columns) * ch;
    const uint32_t dx = (destination_cell % columns) * cw, dy = (destination_cell / columns) * ch;

    std::vector<uint8_t> cell(size_t(cw) * ch, 0);
    auto at = [&](uint32_t x, uint32_t y) -> uint8_t& { return cell[size_t(y) * cw + x]; };
    uint32_t hist[16] = {};
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            if (get(dx + x, dy + y) != 0) return fail("Destination glyph cell is occupied");
            const uint8_t v = get(sx + x, sy + y);
            at(x, y) = v;
            if (v) ++hist[v];
        }
    for (uint32_t y = 0; y < clear_top_rows; ++y)
        for (uint32_t x = 0; x < cw; ++x) at(x, y) = 0;
    int top = -1, bottom = -1;
    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x)
            if (at(x, y)) {
                if (top < 0) top = int(y);
                bottom = int(y);
                break;
            }
    if (top < 0) return fail("Source font glyph is blank");

    uint8_t colour = 1;
    for (uint8_t v = 2; v < 16; ++v)
        if (hist[v] > hist[colour]) colour = v;
    const int cx = int(cw / 2);
    auto set = [&](int x, int y) { at(uint32_t(x), uint32_t(y)) = colour; };

    if (mark == NativeGlyphMark::inverted) {
        std::reverse(cell.begin(), cell.end());
    } else if (mark == NativeGlyphMark::cedilla) {
        if (cw < 8 || ch < 12 || bottom + 3 >= int(ch)) return fail("No native-font room for cedilla");
        set(cx, bottom + 1);
        set(cx + 1, bottom + 2);
        set(cx, bottom + 3);
        set(cx - 1, bottom + 3);
    } else {
        if (cw < 8 || ch < 12) return fail("Native cell too small for an accent");
        const int s = top <= 3 ? 3 - top : 0;
        if (bottom + s >= int(ch)) return fail("No native-font headroom for accent");
        if (top <= 2) {
            for (int y = int(ch) - 1; y >= 0; --y)
                for (uint32_t x = 0; x < cw; ++x) at(x, uint32_t(y)) = y >= s ? at(x, uint32_t(y - s)) : 0;
            top += s;
        }
        const int r = top - 3;
        switch (mark) {
        case NativeGlyphMark::acute:
            set(cx, r), set(cx + 1, r), set(cx - 1, r + 1), set(cx, r + 1);
            break;
        case NativeGlyphMark::tilde:
            set(cx - 1, r), set(cx, r), set(cx + 3, r);
            set(cx - 2, r + 1), set(cx + 1, r + 1), set(cx + 2, r + 1);
            break;
        case NativeGlyphMark::grave:
            set(cx - 2, r), set(cx - 1, r), set(cx - 1, r + 1), set(cx, r + 1);
            break;
        case NativeGlyphMark::circumflex:
            set(cx, r), set(cx + 1, r), set(cx - 1, r + 1), set(cx + 2, r + 1);
            break;
        default:  // diaeresis, and any value not named
            set(cx - 2, r), set(cx - 1, r), set(cx + 2, r), set(cx + 3, r);
            break;
        }
    }

    for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) {
            const uint64_t k = uint64_t(dy + y) * aw + dx + x;
            uint8_t& b = atlas.pixels[size_t(k / 2)];
            b = k % 2 ? uint8_t((b & 0x0F) | at(x, y) << 4) : uint8_t((b & 0xF0) | at(x, y));
        }
    return true;
}

}  // namespace KestrixV4

// Nothing in the program calls these; title code and plugins do. The program
// is linked with this table kept, so the routines are in it and exported.
extern "C" {
extern const void* const kx_native_text_exports[];
const void* const kx_native_text_exports[] = {
    reinterpret_cast<const void*>(&KestrixV4::native_text_utf8),
    reinterpret_cast<const void*>(&KestrixV4::native_text_encode),
    reinterpret_cast<const void*>(&KestrixV4::native_font_compose),
};
}
