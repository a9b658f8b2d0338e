// Native text: the catalog, the strict UTF-8 decoder, the glyph encoder and
// the font composer.
#include "mods/text/native_text.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {
using namespace KestrixV4;
using nlohmann::json;

const std::string kSha(64, 'a');

json entry_json(const std::string& id, const std::string& translation = "Bonjour") {
    return {{"id", id}, {"original", "\xE3\x81\x82"}, {"translation", translation}, {"source_sha256", kSha}};
}
std::string catalog(const std::vector<json>& entries, const json& language = "fr") {
    return json{{"schema", 1}, {"language", language}, {"entries", json(entries)}}.dump();
}

TEST(NativeTextCatalog, Loads) {
    NativeTextCatalog cat;
    std::string error;
    const std::string doc = catalog({entry_json("a"), entry_json("b", "")});
    for (const char* lang : {"fr", ""}) {
        EXPECT_TRUE(cat.load(doc, lang, error)) << lang << ": " << error;
        EXPECT_EQ(error, "");
        ASSERT_NE(cat.find("b"), nullptr);
        EXPECT_EQ(cat.find("a")->translation, "Bonjour");
        EXPECT_EQ(cat.find("c"), nullptr);
    }
    EXPECT_TRUE(cat.load(catalog({entry_json(std::string(160, 'i'))}), "fr", error)) << error;
}

TEST(NativeTextCatalog, Refusals) {
    json no_translation = entry_json("t");
    no_translation.erase("translation");
    json upper_sha = entry_json("s");
    upper_sha["source_sha256"] = std::string(64, 'A');
    // The JSON reader refuses broken UTF-8 itself; an escaped NUL reaches the check.
    json bad_original = entry_json("u");
    bad_original["original"] = std::string("a\0", 2);
    const std::string shape = "Expected native-text schema 1 and the selected language";
    struct Case {
        const char* name;
        std::string doc, language, error;
    } cases[] = {
        {"other language", catalog({entry_json("a")}), "de", shape},
        {"schema 2", json{{"schema", 2}, {"language", "fr"}, {"entries", json::array()}}.dump(), "fr", shape},
        {"empty language", catalog({}, ""), "", shape},
        {"root array", "[]", "fr", shape},
        {"duplicate id", catalog({entry_json("a"), entry_json("a")}), "fr", "Invalid or duplicate translation ID: a"},
        {"id of 161 bytes", catalog({entry_json(std::string(161, 'i'))}), "fr",
         "Invalid or duplicate translation ID: " + std::string(161, 'i')},
        {"translation missing", catalog({no_translation}), "fr", "Invalid or duplicate translation ID: t"},
        {"sha in capitals", catalog({upper_sha}), "fr", "Missing source SHA-256: s"},
        {"original not UTF-8", catalog({bad_original}), "fr", "u: Invalid UTF-8 text"},
        {"too large", std::string((8u << 20) + 1, ' '), "fr", "Translation catalog exceeds 8 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativeTextCatalog cat;
        std::string error;
        ASSERT_TRUE(cat.load(catalog({entry_json("keep")}), "fr", error));
        EXPECT_FALSE(cat.load(c.doc, c.language, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(cat.find("keep"), nullptr);
    }
    NativeTextCatalog cat;
    std::string error;
    EXPECT_FALSE(cat.load("{\"schema\":", "fr", error));
    EXPECT_FALSE(error.empty());  // the parser's own words
}

TEST(NativeTextUtf8, DecodesStrictly) {
    struct Case {
        std::string text;
        std::vector<uint32_t> cps;
        const char* error;
    } cases[] = {
        {"a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80", {0x61, 0xE9, 0x3042, 0x1F600}, ""},
        {"\xC0\x80", {}, "Invalid UTF-8 text"},
        {std::string("a\0", 2), {}, "Invalid UTF-8 text"},
        {"\xF5\x80\x80\x80", {}, "Invalid UTF-8 text"},
        {"\xE0\x80\x80", {}, "Invalid Unicode scalar"},
        {"\xED\xA0\x80", {}, "Invalid Unicode scalar"},
        {"\xF4\x90\x80\x80", {}, "Invalid Unicode scalar"},
        {"a\xE3", {}, "Truncated UTF-8 text"},
        {"\xC3\x41", {}, "Invalid UTF-8 continuation"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> cps = {7};
        std::string error = "old";
        EXPECT_EQ(native_text_utf8(c.text, cps, error), c.error[0] == 0) << c.error;
        EXPECT_EQ(cps, c.cps);
        EXPECT_EQ(error, c.error);
    }
}

TEST(NativeTextEncode, WrapsLinesAndPages) {
    const std::map<uint32_t, uint16_t> map = {{'a', 1}, {'b', 2}, {'c', 3}, {'d', 4}, {'e', 5}, {'f', 6}};
    NativeTextLayout layout;
    layout.line_width = 5;
    layout.page_lines = 2;
    layout.space_code = 0x20;
    layout.line_end_bits = 0x100;
    layout.page_end_bits = 0x200;
    layout.message_end_bits = 0x400;
    layout.glyph_bits = 0x1000;
    layout.style_bits = 0x2000;
    constexpr uint16_t G = 0x3000, L = 0x100, P = 0x200, M = 0x400;
    struct Case {
        const char* text;
        std::vector<uint16_t> glyphs;
        const char* error;
    } cases[] = {
        {"ab cd ef", {G | 1, G | 2, G | 0x20, G | 3, G | 4 | L, G | 5, G | 6 | P | M}, ""},
        {"ab\ncd\nef", {G | 1, G | 2 | L, G | 3, G | 4 | P, G | 5, G | 6 | P | M}, ""},
        {"a\fb", {G | 1 | P, G | 2 | P | M}, ""},
        {" a", {G | 1 | P | M}, ""},
        {"a\n\nb", {}, "Empty translated line/page"},
        {"\na", {}, "Empty translated line/page"},
        {"ab\n", {}, "Translation ends with an empty line/page"},
        {"a abcdef", {}, "A translated word exceeds the native line width"},
        {"abcdef", {}, "A translated word exceeds the native line width"},
        {"a\xC3\xA9", {}, "Unsupported native glyph U+00E9"},
        {"", {}, "Empty translated message"},
        {"\xC0", {}, "Invalid UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint16_t> glyphs = {9};
        std::string error;
        EXPECT_EQ(native_text_encode(c.text, map, layout, glyphs, error), c.error[0] == 0);
        EXPECT_EQ(glyphs, c.glyphs);
        EXPECT_EQ(error, c.error);
    }
    layout.page_lines = 129;
    std::vector<uint16_t> glyphs;
    std::string error;
    EXPECT_FALSE(native_text_encode("a", map, layout, glyphs, error));
    EXPECT_EQ(error, "Invalid native text layout");
    // More than 32768 glyphs do not fit the game's buffer.
    layout.page_lines = 128;
    layout.line_width = 1024;
    std::string big;
    for (int i = 0; i < 33; ++i) big += std::string(1023, 'a') + "\n";
    EXPECT_FALSE(native_text_encode(big, map, layout, glyphs, error));
    EXPECT_EQ(error, "Translated message exceeds native buffer limit");
}

// Two 16 x 16 cells side by side.
struct Atlas {
    NativeFontAtlas a;
    Atlas(uint32_t cw = 16, uint32_t ch = 16) {
        a.width = cw * 2;
        a.height = ch;
        a.cell_width = cw;
        a.cell_height = ch;
        a.pixels.assign(a.width * a.height / 2, 0);
    }
    void set(uint32_t x, uint32_t y, uint8_t v) {
        const uint32_t k = y * a.width + x;
        uint8_t& b = a.pixels[k / 2];
        b = k % 2 ? uint8_t((b & 0x0F) | v << 4) : uint8_t((b & 0xF0) | v);
    }
    uint8_t get(uint32_t x, uint32_t y) const {
        const uint32_t k = y * a.width + x;
        return k % 2 ? a.pixels[k / 2] >> 4 : a.pixels[k / 2] & 0x0F;
    }
    // Non-zero pixels of cell 1 as (x, y, value).
    std::vector<std::array<int, 3>> dest() const {
        std::vector<std::array<int, 3>> out;
        for (uint32_t y = 0; y < a.cell_height; ++y)
            for (uint32_t x = 0; x < a.cell_width; ++x)
                if (uint8_t v = get(a.cell_width + x, y)) out.push_back({int(x), int(y), int(v)});
        return out;
    }
};

TEST(NativeFontCompose, Marks) {
    std::string error;
    {
        Atlas t;
        t.set(0, 0, 3);
        ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark::inverted, error)) << error;
        EXPECT_EQ(t.dest(), (std::vector<std::array<int, 3>>{{15, 15, 3}}));
        EXPECT_EQ(t.get(0, 0), 3);  // the source stays
    }
    {
        // Top row 1: moved down by 2, the accent in rows 0 and 1.
        Atlas t;
        t.set(5, 1, 2);
        t.set(6, 1, 2);
        t.set(5, 4, 7);
        ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark::acute, error)) << error;
        EXPECT_EQ(t.dest(), (std::vector<std::array<int, 3>>{
                                {8, 0, 2}, {9, 0, 2}, {7, 1, 2}, {8, 1, 2}, {5, 3, 2}, {6, 3, 2}, {5, 6, 7}}));
    }
    {
        Atlas t;
        t.set(4, 5, 1);
        ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark(99), error)) << error;  // a diaeresis
        EXPECT_EQ(t.dest(), (std::vector<std::array<int, 3>>{{6, 2, 1}, {7, 2, 1}, {10, 2, 1}, {11, 2, 1}, {4, 5, 1}}));
    }
    {
        Atlas t;
        t.set(4, 5, 1);
        ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark::cedilla, error)) << error;
        EXPECT_EQ(t.dest(), (std::vector<std::array<int, 3>>{{4, 5, 1}, {8, 6, 1}, {9, 7, 1}, {7, 8, 1}, {8, 8, 1}}));
    }
    {
        // Cleared top rows leave out the source's own accent.
        Atlas t;
        t.set(4, 0, 1);
        t.set(4, 6, 1);
        ASSERT_TRUE(native_font_compose(t.a, 0, 1, NativeGlyphMark::grave, error, 2)) << error;
        EXPECT_EQ(t.dest(), (std::vector<std::array<int, 3>>{{6, 3, 1}, {7, 3, 1}, {7, 4, 1}, {8, 4, 1}, {4, 6, 1}}));
    }
}

TEST(NativeFontCompose, Refusals) {
    struct Case {
        const char* name;
        uint32_t cw, ch;
        std::vector<std::array<int, 3>> pixels;
        uint16_t src, dst;
        NativeGlyphMark mark;
        uint32_t clear;
        const char* error;
    } cases[] = {
        {"occupied destination", 16, 16, {{4, 5, 1}, {20, 9, 1}}, 0, 1, NativeGlyphMark::acute, 0,
         "Destination glyph cell is occupied"},
        {"blank source", 16, 16, {}, 0, 1, NativeGlyphMark::acute, 0, "Source font glyph is blank"},
        {"blank after clearing", 16, 16, {{4, 0, 1}}, 0, 1, NativeGlyphMark::acute, 1, "Source font glyph is blank"},
        {"same cell", 16, 16, {{4, 5, 1}}, 1, 1, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
        {"cell outside", 16, 16, {{4, 5, 1}}, 0, 2, NativeGlyphMark::acute, 0, "Glyph cell outside native atlas"},
        {"clear every row", 16, 16, {{4, 5, 1}}, 0, 1, NativeGlyphMark::acute, 16, "Glyph cell outside native atlas"},
        {"small cell", 6, 16, {{2, 5, 1}}, 0, 1, NativeGlyphMark::tilde, 0, "Native cell too small for an accent"},
        {"no headroom", 16, 16, {{4, 0, 1}, {4, 13, 1}}, 0, 1, NativeGlyphMark::circumflex, 0,
         "No native-font headroom for accent"},
        {"no room for cedilla", 16, 16, {{4, 13, 1}}, 0, 1, NativeGlyphMark::cedilla, 0,
         "No native-font room for cedilla"},
        {"cells wider than 64", 66, 16, {{4, 5, 1}}, 0, 1, NativeGlyphMark::acute, 0, "Invalid native font atlas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Atlas t(c.cw, c.ch);
        for (const auto& p : c.pixels) t.set(uint32_t(p[0]), uint32_t(p[1]), uint8_t(p[2]));
        const std::vector<uint8_t> before = t.a.pixels;
        std::string error;
        EXPECT_FALSE(native_font_compose(t.a, c.src, c.dst, c.mark, error, c.clear));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(t.a.pixels, before);
    }
    Atlas t;
    t.a.pixels.pop_back();
    std::string error;
    EXPECT_FALSE(native_font_compose(t.a, 0, 1, NativeGlyphMark::acute, error));
    EXPECT_EQ(error, "Invalid native font atlas");
}

}  // namespace
