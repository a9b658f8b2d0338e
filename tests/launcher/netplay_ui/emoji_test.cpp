// Emoji scanning over any bytes, the flag sheet and its box filter, and the
// sprite registry behind the display and plain forms of a text.
#include "launcher/netplay_ui/emoji.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/png_write.h"
#include "support/temp_dir.h"

namespace emoji_test {

// Regional indicators for two letters, as UTF-8.
std::string flag(char a, char b) {
    return std::string{'\xF0', '\x9F', '\x87', char(0xA6 + (a - 'A')), '\xF0', '\x9F', '\x87', char(0xA6 + (b - 'A'))};
}

// A sheet of 26 x 26 cells of cw x ch; `paint` colours the pixels of a cell.
struct Sheet {
    int cw, ch;
    std::vector<uint8_t> rgba;
    Sheet(int cell_w, int cell_h) : cw(cell_w), ch(cell_h), rgba(size_t(cell_w) * 26 * cell_h * 26 * 4, 0) {}
    void pixel(char first, char second, int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        const size_t px = size_t((first - 'A') * ch + y) * size_t(cw * 26) + size_t((second - 'A') * cw + x);
        uint8_t* p = &rgba[px * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = a;
    }
    std::string write(const kxtest::TempDir& dir, const char* name) const {
        const std::string path = (dir / name).string();
        EXPECT_TRUE(test_write_png_rgba(path, cw * 26, ch * 26, rgba));
        return path;
    }
};

// 520 x 390: "US" has an opaque red left half and a transparent right half.
std::string write_us_sheet(const kxtest::TempDir& dir) {
    Sheet s(20, 15);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 10; ++x) s.pixel('U', 'S', x, y, 255, 0, 0, 255);
    return s.write(dir, "flags.png");
}

// Keeps the process-wide registry, counters and sheet as other tests left them.
class EmojiRegistry : public testing::Test {
protected:
    void SetUp() override {
        sprites_ = emoji_sprites();
        index_ = emoji_sprite_index();
        counters_ = emoji_counters();
        emoji_sprites().clear();
        emoji_sprite_index().clear();
        emoji_counters() = EmojiCounters{};
        emoji_test_forget_flags();
    }
    void TearDown() override {
        emoji_sprites() = sprites_;
        emoji_sprite_index() = index_;
        emoji_counters() = counters_;
        emoji_test_forget_flags();
        emoji_test_set_renderer(nullptr);
        font_rebuild_requested = false;
    }
    std::string display(const std::string& text, size_t size = 256) {
        std::vector<char> out(size, 'x');
        emoji_display(text.c_str(), out.data(), out.size());
        return out.data();
    }

    kxtest::TempDir dir_;

private:
    std::vector<EmojiSprite> sprites_;
    std::unordered_map<std::string, int> index_;
    EmojiCounters counters_;
};

TEST(EmojiScan, RunsInAnyBytes) {
    const std::string thumbs = "\xF0\x9F\x91\x8D", man = "\xF0\x9F\x91\xA8", woman = "\xF0\x9F\x91\xA9";
    const std::string zwj = "\xE2\x80\x8D", fe0f = "\xEF\xB8\x8F", keycap = "\xE2\x83\xA3";
    const std::string heart = "\xE2\x9D\xA4", black_flag = "\xF0\x9F\x8F\xB4";
    const std::string tag_g = "\xF3\xA0\x81\xA7", tag_b = "\xF3\xA0\x81\xA2", cancel = "\xF3\xA0\x81\xBF";
    const struct {
        const char* name;
        std::string text;
        bool found;
        size_t start, length;
    } cases[] = {
        {"a digit alone", "1", false, 0, 0},
        {"keycap", "1" + keycap, true, 0, 4},
        {"keycap with FE0F", "1" + fe0f + keycap, true, 0, 7},
        {"digit and FE0F without keycap", "#" + fe0f + "x", false, 0, 0},
        {"heart alone is text", heart, false, 0, 0},
        {"heart with FE0F", heart + fe0f, true, 0, 6},
        {"copyright with FE0F", "\xC2\xA9" + fe0f, true, 0, 5},
        {"one regional indicator", "a" + flag('U', 'S').substr(0, 4), true, 1, 4},
        {"a skin tone belongs to its base", thumbs + "\xF0\x9F\x8F\xBD", true, 0, 8},
        {"a skin tone alone takes no second", "\xF0\x9F\x8F\xBB\xF0\x9F\x8F\xBC", true, 0, 4},
        {"two joined by U+200D are one run", man + zwj + woman + "!", true, 0, 11},
        {"a trailing U+200D is left out", "ok " + thumbs + zwj, true, 3, 4},
        {"U+200D before text is left out", thumbs + zwj + "a", true, 0, 4},
        {"closed tag sequence", black_flag + tag_g + tag_b + cancel, true, 0, 16},
        {"unclosed tags are left out", black_flag + tag_g + tag_b + "x", true, 0, 4},
        {"tags at the end are left out", black_flag + tag_g, true, 0, 4},
        {"a bad byte reads as one", "\xFF" + thumbs, true, 1, 4},
        {"a cut sequence before an emoji", "\xF0\x9F\x98" + thumbs, true, 3, 4},
        {"a cut sequence at the end", "abc\xF0\x9F\x98", false, 0, 0},
        {"continuation bytes only", "\x80\x80\xBF", false, 0, 0},
        {"plain text", "hello world", false, 0, 0},
    };
    for (const auto& c : cases) {
        size_t start = 99, length = 99;
        const int found = didezo_emoji_scan(c.text.data(), c.text.size(), 0, &start, &length);
        EXPECT_EQ(found, c.found ? 1 : 0) << c.name;
        if (!c.found || !found) continue;
        EXPECT_EQ(start, c.start) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
    // Three regional indicators: a pair, then a single.
    const std::string three = flag('U', 'S') + flag('D', 'E').substr(0, 4);
    EXPECT_EQ(scan_element(three.data(), three.size()), 8u);
    EXPECT_EQ(scan_element(three.data() + 8, 4), 4u);
    uint32_t cp = 1;
    EXPECT_EQ(utf8_decode("", 0, &cp), 0u);
    EXPECT_EQ(utf8_decode("\xC3", 1, &cp), 1u);
    EXPECT_EQ(cp, 0xFFFDu);
    EXPECT_EQ(didezo_emoji_scan(nullptr, 4, 0, nullptr, nullptr), 0);
}

TEST_F(EmojiRegistry, FlagCodeTakesExactlyOnePair) {
    const std::string us = flag('U', 'S');
    const struct {
        const char* name;
        std::string bytes;
        int ok;
    } cases[] = {
        {"a pair", us, 1},
        {"cut", us.substr(0, 7), 0},
        {"one byte more", us + "a", 0},
        {"below A", std::string("\xF0\x9F\x87\xA5") + us.substr(4), 0},
        {"above Z", us.substr(0, 4) + "\xF0\x9F\x87\xC0", 0},
        {"another prefix", std::string("\xF0\x9F\x88\xA6") + us.substr(4), 0},
    };
    for (const auto& c : cases) {
        char a = 0, b = 0;
        EXPECT_EQ(didezo_emoji_flags_code(c.bytes.data(), c.bytes.size(), &a, &b), c.ok) << c.name;
        if (c.ok) { EXPECT_EQ(std::string({a, b}), "US") << c.name; }
    }
}

TEST_F(EmojiRegistry, SheetCellsAndBoxFilter) {
    EXPECT_EQ(didezo_emoji_flags_load(""), 0);
    EXPECT_EQ(didezo_emoji_flags_load((dir_ / "none.png").c_str()), 0);
    ASSERT_EQ(didezo_emoji_flags_load(write_us_sheet(dir_).c_str()), 1);
    EXPECT_EQ(didezo_emoji_flags_available(), 1);
    EXPECT_EQ(didezo_emoji_flags_has('U', 'S'), 1);
    EXPECT_EQ(didezo_emoji_flags_has('u', 's'), 1);
    EXPECT_EQ(didezo_emoji_flags_has('D', 'E'), 0);  // an empty cell
    EXPECT_EQ(didezo_emoji_flags_has('U', '1'), 0);

    DidezoEmojiImage img{};
    ASSERT_EQ(didezo_emoji_flags_render('U', 'S', 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    EXPECT_EQ(img.height, 30);
    const auto at = [&](int x, int y) {
        const uint8_t* p = img.rgba + (size_t(y) * img.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(19, 29), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(at(20, 0), (std::vector<int>{0, 0, 0, 0}));
    didezo_emoji_free(&img);
    EXPECT_EQ(img.rgba, nullptr);

    // Height 5: 7 columns; column 3 covers source columns 8..10, two red and
    // one clear: the colour stays red, the alpha is two thirds.
    ASSERT_EQ(didezo_emoji_flags_render('U', 'S', 5, &img), 1);
    EXPECT_EQ(img.width, 7);
    EXPECT_EQ(at(3, 2), (std::vector<int>{255, 0, 0, 170}));
    didezo_emoji_free(&img);

    // The same through the emoji renderer, by its bytes.
    const std::string us = flag('U', 'S');
    ASSERT_EQ(didezo_emoji_render(us.data(), us.size(), 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    didezo_emoji_free(&img);
    EXPECT_EQ(didezo_emoji_render(us.data(), us.size(), 0, &img), 0);
    EXPECT_EQ(didezo_emoji_render("\xF0\x9F\x98\x80", 4, 30, &img), 0);  // no rasteriser for the rest
    EXPECT_EQ(img.rgba, nullptr);

    // A sheet of another shape is refused and the one loaded stays.
    Sheet bad(1, 1);
    bad.rgba.assign(size_t(500) * 500 * 4, 255);
    ASSERT_TRUE(test_write_png_rgba((dir_ / "bad.png").string(), 500, 500, bad.rgba));
    EXPECT_EQ(didezo_emoji_flags_load((dir_ / "bad.png").c_str()), 0);
    EXPECT_EQ(didezo_emoji_flags_has('U', 'S'), 1);
    ASSERT_EQ(didezo_emoji_flags_render('U', 'S', 30, &img), 1);
    EXPECT_EQ(img.width, 40);
    didezo_emoji_free(&img);

    EXPECT_STREQ(didezo_emoji_backend_name(), "none");
    EXPECT_STREQ(didezo_emoji_freetype_name(), "none");
    EXPECT_EQ(didezo_emoji_backend_available(), 0);
}

TEST_F(EmojiRegistry, DisplayRegistersSpritesAndRestoreTurnsThemBack) {
    ASSERT_EQ(didezo_emoji_flags_load(write_us_sheet(dir_).c_str()), 1);
    const std::string smile = "\xF0\x9F\x98\x80";
    const std::string text = "hi " + flag('U', 'S') + " and " + smile + "!";

    // Before the fonts are built every text stays as it is.
    EXPECT_EQ(display(text), text);
    EXPECT_TRUE(emoji_sprites().empty());

    emoji_counters().size = 30;
    const std::string shown = display(text);
    ASSERT_EQ(emoji_sprites().size(), 2u);
    const EmojiSprite& us = emoji_sprites()[0];
    EXPECT_EQ(us.codepoint, kEmojiCodepointBase);
    EXPECT_TRUE(us.ready);
    EXPECT_EQ(us.width, 40);
    EXPECT_EQ(emoji_counters().bytes, size_t(40) * 30 * 4);
    EXPECT_FALSE(emoji_sprites()[1].ready);  // nothing draws a face here: it stays text
    EXPECT_TRUE(font_rebuild_requested);
    EXPECT_EQ(shown, "hi \xF3\xB0\x80\x80 and " + smile + "!");

    // Met again: the same code point, nothing new to draw.
    font_rebuild_requested = false;
    EXPECT_EQ(display(text), shown);
    EXPECT_EQ(emoji_sprites().size(), 2u);
    EXPECT_FALSE(font_rebuild_requested);

    char plain[kEmojiRestoreSize];
    emoji_restore(shown.c_str(), plain);
    EXPECT_EQ(plain, text);
    // A plane-15 code point no sprite has is kept.
    emoji_restore("\xF3\xB0\x80\x85", plain);
    EXPECT_STREQ(plain, "\xF3\xB0\x80\x85");

    // A code point that does not fit before the last byte stops the text.
    EXPECT_EQ(display(text, 6), "hi ");
    EXPECT_EQ(display(text, 8), "hi \xF3\xB0\x80\x80");
    EXPECT_EQ(display("abcdef", 4), "abc");
    char none[4] = "xyz";
    emoji_display(nullptr, none, sizeof none);
    EXPECT_STREQ(none, "");
}

TEST_F(EmojiRegistry, FullRegistryShowsNewEmojiAsText) {
    ASSERT_EQ(didezo_emoji_flags_load(write_us_sheet(dir_).c_str()), 1);
    emoji_counters().size = 30;
    const std::string us = flag('U', 'S');
    const struct {
        const char* name;
        int sprites;
        size_t bytes;
    } cases[] = {
        {"1024 sprites", kEmojiMaxSprites, 0},
        {"8 MiB of pixels", 0, kEmojiMaxBytes},
    };
    for (const auto& c : cases) {
        emoji_sprites().assign(size_t(c.sprites), EmojiSprite{});
        emoji_sprite_index().clear();
        emoji_counters().bytes = c.bytes;
        EXPECT_EQ(display(us), us) << c.name;
        EXPECT_EQ(emoji_sprites().size(), size_t(c.sprites)) << c.name;
    }
}

}  // namespace emoji_test
