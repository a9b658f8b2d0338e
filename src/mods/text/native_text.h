// Native text: for title code and plugins that translate a game through its
// own text system (16-bit glyph codes drawn from a 4-bit font atlas). A
// catalog of translated messages, a strict UTF-8 decoder, an encoder with
// word wrap and line, page and end marks, and a composer of accented glyphs.
// Pure functions of their arguments: any thread, no files, no state.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace KestrixV4 {

struct NativeTextEntry {
    std::string id;
    std::string original;
    std::string translation;
    std::string source_sha256;
};

class NativeTextCatalog {
public:
    // Replaces the content from a JSON catalog for `language` (empty: any);
    // on failure the catalog is empty and `error` says why.
    bool load(std::string_view json_text, const std::string& language, std::string& error);
    const NativeTextEntry* find(const std::string& id) const;

private:
    std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
    uint32_t line_width = 0;
    uint32_t page_lines = 0;
    uint16_t space_code = 0;
    uint16_t line_end_bits = 0;
    uint16_t page_end_bits = 0;
    uint16_t message_end_bits = 0;
    uint16_t glyph_bits = 0;
    uint16_t style_bits = 0;
};

// Pixels are 4-bit palette indices, two per byte, the even pixel in the low
// nibble; index 0 is empty. Cells are numbered row by row.
struct NativeFontAtlas {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t cell_width = 0;
    uint32_t cell_height = 0;
    std::vector<uint8_t> pixels;
};

// Any other value draws a diaeresis.
enum class NativeGlyphMark : int32_t {
    acute = 0,
    tilde = 1,
    diaeresis = 2,
    inverted = 3,
    grave = 4,
    circumflex = 5,
    cedilla = 6,
};

bool native_text_utf8(std::string_view text, std::vector<uint32_t>& code_points, std::string& error);
bool native_text_encode(std::string_view text, const std::map<uint32_t, uint16_t>& glyph_map,
                        const NativeTextLayout& layout, std::vector<uint16_t>& glyphs, std::string& error);
// Draws `source_cell` with `mark` into the empty `destination_cell`; the
// first `clear_top_rows` rows of the source are left out.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source_cell, uint16_t destination_cell,
                         NativeGlyphMark mark, std::string& error, uint32_t clear_top_rows = 0);

}  // namespace KestrixV4
