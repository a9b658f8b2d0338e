// In-game translation: table loading, substitution at guest calls, the RAM
// and VRAM patches, capture and the "xlate" report, on main RAM and the
// software renderer's VRAM.
#include "mods/text/text_xlate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/exec_services.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/mod_hooks.h"
#include "gpu/gpu_router.h"
#include "mods/mod_session.h"
#include "mods/title_mod_settings.h"
#include "render/sw/sw_raster.h"
#include "support/config_fixtures.h"

namespace {
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr const char* kEnvs[] = {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_ALLOW_NUL", "PSX_XLATE_LE"};
constexpr uint32_t kSp = 0x801FFF00u;
constexpr uint32_t kScratch = (kSp & ~7u) - 0x900u;

class TextXlate : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* e : kEnvs) unsetenv(e);
        text_xlate_reset_for_tests();
        ram_ = memory_get_ram_ptr();
        saved_mask_ = g_psx_ram_mask;
        g_psx_ram_mask = 0x1FFFFFu;
        std::memset(ram_, 0, 0x200000);
        // The patches read and write VRAM through the software renderer.
        static std::vector<uint16_t> vram(1024 * 512);
        std::fill(vram.begin(), vram.end(), 0);
        sw_renderer_init(vram.data());
    }
    void TearDown() override {
        text_xlate_reset_for_tests();
        for (const char* e : kEnvs) unsetenv(e);
        std::memset(ram_, 0, 0x200000);
        g_psx_ram_mask = saved_mask_;
    }

    // Writes the tables as translations/t.toml, loads them, returns the summary.
    std::string load(const std::string& toml, const char* lang = "fr") {
        if (!toml.empty()) dir_.write("translations/t.toml", toml);
        if (lang) setenv("PSX_LANG", lang, 1);
        ::testing::internal::CaptureStderr();
        text_xlate_init(dir_.path(), "en");
        return ::testing::internal::GetCapturedStderr();
    }
    std::string summary(size_t entries, size_t glyphs, size_t vram, size_t msgs, size_t files, const char* lang,
                        bool apply) const {
        return "[xlate] loaded " + std::to_string(entries) + " entries + " + std::to_string(glyphs) +
               " glyph-labels + " + std::to_string(vram) + " vram-patches + " + std::to_string(msgs) +
               " msg-inplace from " + std::to_string(files) + " file(s) in " +
               (dir_.path() / "translations").string() + " (lang=" + lang + " apply=" + (apply ? "on" : "off") +
               ")\n";
    }

    void put(uint32_t addr, const Bytes& b) {
        for (size_t i = 0; i < b.size(); ++i) ram_[(addr + i) & 0x1FFFFFu] = b[i];
    }
    Bytes get(uint32_t addr, size_t n) const {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = ram_[(addr + i) & 0x1FFFFFu];
        return b;
    }
    CPUState call(uint32_t a0, uint32_t sp = kSp, uint32_t target = 0x80010000u, uint32_t ra = 0x80020000u) {
        CPUState cpu{};
        cpu.gpr[4] = a0;
        cpu.gpr[29] = sp;
        cpu.gpr[31] = ra;
        text_xlate_on_dispatch(&cpu, target);
        return cpu;
    }
    // Runs calls until the next RAM pass (one call in 512) has run.
    void run_pass() {
        const uint64_t calls = stats()["calls"];
        CPUState cpu{};
        for (uint64_t n = calls; n == calls || n % 512 != 1; ++n) text_xlate_on_dispatch(&cpu, 0);
    }
    json report(const char* sub) {
        std::vector<char> buf(1 << 20);
        const int32_t n = text_xlate_debug_json(sub, buf.data(), buf.size());
        EXPECT_EQ(size_t(n), std::strlen(buf.data()));
        return json::parse(buf.data());
    }
    json stats() { return report("stats"); }

    kxtest::TempDir dir_;
    uint8_t* ram_ = nullptr;
    uint32_t saved_mask_ = 0;
};

std::string entry(const std::string& hex, const std::string& text, const std::string& extra = "") {
    return "[[entry]]\nsrc_hex = \"" + hex + "\"\nfr = \"" + text + "\"\n" + extra;
}

// ---- Loading ----

TEST_F(TextXlate, SummaryLineAndLanguageChoice) {
    EXPECT_EQ(load(entry("82A082A2", "Hi")), summary(1, 0, 0, 0, 1, "fr", true));
    EXPECT_EQ(stats()["lang"], "fr");
    // The environment's language wins over the run's: nothing reloads.
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("de");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stats()["lang"], "fr");
}

TEST_F(TextXlate, NativeLanguageLoadsEntriesOnly) {
    const std::string toml = "[[entry]]\nsrc_hex = \"82A082A2\"\nen = \"Hi\"\nram_addr = 0x1000\n"
                             "[[glyph_label]]\naddr = 0x2000\nsrc_hex = \"8140\"\nen = \"A\"\n"
                             "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
                             "[[msg_sep]]\naddr = 0x3000\n";
    EXPECT_EQ(load(toml, "jp"), summary(1, 0, 0, 1, 1, "jp", false));
    unsetenv("PSX_LANG");
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), summary(1, 0, 0, 1, 1, "", false));
    ::testing::internal::CaptureStderr();
    text_xlate_set_language("es");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), summary(1, 1, 1, 1, 1, "es", true));
}

// Dispatch skips the text note while the gate is shut: the gate must open
// with capture or translation and shut only when both are off.
TEST_F(TextXlate, TheDispatchGateFollowsCaptureAndTranslation) {
    EXPECT_EQ(g_psx_mod_text_notes, 0);
    struct Step {
        const char* name;
        const char* capture;  // PSX_XLATE_CAPTURE, null: unset
        const char* lang;
        bool capture_on, apply_on;
    } const steps[] = {
        {"translation", nullptr, "fr", false, true},
        {"native language", nullptr, "jp", false, false},
        {"capture, native", "1", "jp", true, false},
        {"capture and translation", "1", "fr", true, true},
        {"capture switched off", "0", "fr", false, true},
        {"all off", "0", "jp", false, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        if (st.capture) setenv("PSX_XLATE_CAPTURE", st.capture, 1);
        else unsetenv("PSX_XLATE_CAPTURE");
        load(entry("82A082A2", "Hi"), st.lang);
        const json s = stats();
        EXPECT_EQ(s["capture"], st.capture_on);
        EXPECT_EQ(s["apply"], st.apply_on);
        EXPECT_EQ(g_psx_mod_text_notes != 0, st.capture_on || st.apply_on);
    }
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load(entry("82A082A2", "Hi"), "fr");
    text_xlate_reset_for_tests();
    EXPECT_EQ(g_psx_mod_text_notes, 0);
}

TEST_F(TextXlate, FilesAndElementsThatAreLeftOut) {
    struct Case {
        const char* name;
        std::string toml;
        size_t entries, glyphs, vram, msgs, files;
    } cases[] = {
        {"syntax error mid-file", entry("8140", "a") + "[[entry]\nsrc_hex = 1\n" + entry("8141", "b"), 0, 0, 0, 0, 0},
        {"third entry an integer", "entry = [{src_hex = \"8140\", fr = \"a\"}, {src_hex = \"8141\", fr = \"b\"}, 3]\n",
         2, 0, 0, 0, 0},
        {"language key wins even empty", "[[entry]]\nsrc_hex = \"8140\"\nfr = \"\"\nen = \"a\"\n", 0, 0, 0, 0, 1},
        {"en when the language key is absent", "[[entry]]\nsrc_hex = \"8140\"\nen = \"a\"\n", 1, 0, 0, 0, 1},
        {"bad hex gives nothing", entry("zz81", "a"), 0, 0, 0, 0, 1},
        {"ram_addr makes an in-place message too", entry("8140", "a", "ram_addr = 0x80010000\n"), 1, 0, 0, 1, 1},
        {"glyph label checks",
         "[[glyph_label]]\naddr = 0x1000\nsrc_hex = \"81408140\"\nfr = \"a\"\nwidth = 3\n"  // narrower than src
         "[[glyph_label]]\naddr = 1.5\nsrc_hex = \"8140\"\nfr = \"a\"\n"                    // float address
         "[[glyph_label]]\naddr = 0x1000\nsrc_hex = \"8140\"\nfr = \"a\"\n",
         0, 1, 0, 0, 1},
        {"vram patch needs both pixel sets",
         "[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\n"
         "[[vram_patch]]\nx = 1023\ny = 0\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nfr_hex = \"03000400\"\n"
         "[[vram_patch]]\nx = 0\ny = 511\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nen_hex = \"03000400\"\n",
         0, 0, 1, 0, 1},
        {"vram patch sizes that would wrap past the screen",
         "[[vram_patch]]\nx = 4611686018427387904\ny = 0\nw = 4611686018427387905\nh = 4\n"
         "src_hex = \"0100020003000400\"\nfr_hex = \"0500060007000800\"\n"
         "[[vram_patch]]\nx = 0\ny = 4611686018427387904\nw = 4\nh = 4611686018427387905\n"
         "src_hex = \"0100020003000400\"\nfr_hex = \"0500060007000800\"\n",
         0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        EXPECT_EQ(load(c.toml), summary(c.entries, c.glyphs, c.vram, c.msgs, c.files, "fr", c.entries + c.glyphs +
                                                                                               c.vram + c.msgs > 0));
    }
    // Capital extensions are not table files; a missing folder is silent.
    std::filesystem::remove(dir_.path() / "translations/t.toml");
    dir_.write("translations/u.TOML", entry("8140", "a"));
    EXPECT_EQ(load(""), summary(0, 0, 0, 0, 0, "fr", false));
    std::filesystem::remove_all(dir_.path() / "translations");
    EXPECT_EQ(load(""), "");
}

TEST_F(TextXlate, HexHashAndCharacterHelpers) {
    EXPECT_EQ(hex_to_bytes("8140 8141"), (Bytes{0x81, 0x40}));
    EXPECT_EQ(hex_to_bytes("aBc"), (Bytes{0xAB}));
    EXPECT_EQ(hex_to_halfwords("4081"), (std::vector<uint16_t>{0x8140}));
    EXPECT_TRUE(hex_to_halfwords("408120").empty());
    EXPECT_EQ(text_xlate_hash(nullptr, 0), 0x14650FB0739D0383ull);
    const uint8_t a = 'A';
    EXPECT_EQ(text_xlate_hash(&a, 1), (0x14650FB0739D0383ull ^ 0x41) * 0x100000001B3ull);
    EXPECT_EQ(fw_sjis_for_ascii('#'), 0x8140);
    EXPECT_EQ(fw_sjis_for_ascii('5'), 0x8254);
    EXPECT_EQ(fw_sjis_for_ascii('z'), 0x829A);
    EXPECT_EQ(fw_sjis_for_ascii('@'), 0x8197);
    const uint8_t bell[] = {0x82, 0xA0, 0x07};
    const uint8_t pair_07[] = {0x82, 0x07, 0x0A, 0x10};  // 0x07 is no second byte
    const uint8_t lf[] = {0x82, 0xA0, 0x0A, 0x10, 'a'};
    EXPECT_FALSE(sj_clean_text(bell, sizeof bell));
    EXPECT_FALSE(sj_clean_text(pair_07, sizeof pair_07));
    EXPECT_TRUE(sj_clean_text(lf, sizeof lf));
}

// ---- Substitution at guest calls ----

TEST_F(TextXlate, RecognitionNeedsThreeCharactersOrTwoPairs) {
    load(entry("4142", "x") + entry("414243", "y"));
    put(0x80100000u, {'A', 'B', 0});
    EXPECT_EQ(call(0x80100000u).gpr[4], 0x80100000u);
    put(0x80100000u, {'A', 'B', 'C', 0});
    EXPECT_EQ(call(0x80100000u).gpr[4], kScratch);
    EXPECT_EQ(get(kScratch, 3), (Bytes{0x82, 0x99, 0}));
}

TEST_F(TextXlate, PairsEndedByFfffAndTheScratchGuard) {
    load(entry("82A082A2", "A\\nb"));
    const Bytes src = {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF};
    put(0x80100000u, src);
    // A stack pointer off the 8-byte grid is rounded down first.
    const CPUState cpu = call(0x80100000u, kSp + 5);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(get(kScratch, 8), (Bytes{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x82, 0xFF, 0xFF}));
    EXPECT_EQ(get(0x80100000u, 6), src);  // the source stays
    // Up to 515 bytes above the copy the register is left alone.
    put(kScratch + 515, src);
    EXPECT_EQ(call(kScratch + 515, 0x80180000u).gpr[4], kScratch + 515);
    put(kScratch + 516, src);
    EXPECT_EQ(call(kScratch + 516, 0x80180000u).gpr[4], 0x80180000u - 0x900u);
    EXPECT_EQ(stats()["hits"], 2);
}

TEST_F(TextXlate, TerminatorKinds) {
    struct Case {
        const char* term;
        uint8_t source_end;
        Bytes written_end;
    } cases[] = {
        {"FFFF", 0x00, {0xFF, 0xFF}}, {"ffff", 0x00, {0xFF, 0xFF}}, {"nul", 0x00, {0x00, 0xAA}},
        {"NUL", 0xFF, {0xFF, 0xFF}},  {"nul", 0xFF, {0xFF, 0xFF}},  {"none", 0xFF, {0x00, 0xAA}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.term) + (c.source_end ? " ffff source" : " nul source"));
        text_xlate_reset_for_tests();
        std::memset(ram_, 0xAA, 0x200000);
        load(entry("82A082A2", "a", std::string("term = \"") + c.term + "\"\n"));
        put(0x80100000u, {0x82, 0xA0, 0x82, 0xA2, c.source_end, c.source_end});
        ASSERT_EQ(call(0x80100000u).gpr[4], kScratch);
        EXPECT_EQ(get(kScratch + 2, 2), c.written_end);
    }
}

TEST_F(TextXlate, ControlBytesNeedAllowNulUnlessEndedByFfff) {
    load(entry("82A00782A2", "ok"));
    put(0x80100000u, {0x82, 0xA0, 0x07, 0x82, 0xA2, 0x00});
    EXPECT_EQ(call(0x80100000u).gpr[4], 0x80100000u);
    put(0x80100000u, {0x82, 0xA0, 0x07, 0x82, 0xA2, 0xFF, 0xFF});
    EXPECT_EQ(call(0x80100000u).gpr[4], kScratch);

    text_xlate_reset_for_tests();
    setenv("PSX_XLATE_ALLOW_NUL", "1", 1);
    load(entry("82A00782A2", "ok"));
    put(0x80100000u, {0x82, 0xA0, 0x07, 0x82, 0xA2, 0x00});
    EXPECT_EQ(call(0x80100000u).gpr[4], kScratch);
}

TEST_F(TextXlate, CopiesThatCannotBeWritten) {
    const std::string long_text(257, 'a');
    load(entry("82A082A2", "oka") + entry("82A082A4", long_text));
    put(0x80100000u, {0x82, 0xA0, 0x82, 0xA2, 0x00});
    put(0x80100010u, {0x82, 0xA0, 0x82, 0xA4, 0x00});
    EXPECT_EQ(call(0x80100000u, 0x80000FF8u).gpr[4], 0x80100000u);  // stack below 0x80001000
    // A copy whose terminator would cross the 8 MiB mark.
    EXPECT_EQ(call(0x80100000u, 0x807FFFF8u + 0x900u).gpr[4], 0x80100000u);
    EXPECT_EQ(call(0x80100000u, 0x807FFFF0u + 0x900u).gpr[4], 0x807FFFF0u);
    EXPECT_EQ(call(0x80100010u).gpr[4], 0x80100010u);  // 514 bytes converted
    EXPECT_EQ(call(0x80100000u).gpr[4], kScratch);
}

TEST_F(TextXlate, CharacterConversion) {
    struct Case {
        const char* name;
        const char* text;
        const char* le;
        Bytes out;
    } cases[] = {
        {"number sign is a space", "#", nullptr, {0x81, 0x40}},
        {"full-width five", "\xEF\xBC\x95", nullptr, {0x82, 0x54}},
        {"ideographic space and accents", "\xE3\x80\x80\xC3\xA9", nullptr, {0x81, 0x40, 0x81, 0x40}},
        {"carriage return and form feed", "\r\f", nullptr, {0x10, 0xFC, 0x30, 0xFC}},
        {"line feed dropped for nul", "a\nb", nullptr, {0x82, 0x81, 0x82, 0x82}},
        {"little-endian output", "a", "1", {0x81, 0x82}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        if (c.le) setenv("PSX_XLATE_LE", c.le, 1);
        else unsetenv("PSX_XLATE_LE");
        const std::string escaped = json(std::string(c.text)).dump();
        load("[[entry]]\nsrc_hex = \"82A082A2\"\nfr = " + escaped + "\n");
        put(0x80100000u, {0x82, 0xA0, 0x82, 0xA2, 0x00});
        ASSERT_EQ(call(0x80100000u).gpr[4], kScratch);
        EXPECT_EQ(get(kScratch, c.out.size() + 1), [&] {
            Bytes b = c.out;
            b.push_back(0);
            return b;
        }());
    }
}

// ---- RAM patches, one call in 512 ----

TEST_F(TextXlate, RamPassesWriteOnceTheirSourceAppears) {
    const std::string toml =
        "[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"8140\"\nwidth = 7\nfr = \"Items\"\n"
        "[[entry]]\nsrc_hex = \"81408140\"\nfr = \"Yes\"\nram_addr = 0x80050010\n"
        "[[msg_sep]]\naddr = 0x80050020\n";
    // The text image learns each written range.
    std::vector<uint8_t> image(0x40, 0xEE);
    dirty_ram_register_text_image(0x50000u, image.data(), uint32_t(image.size()));
    load(toml);
    std::memset(ram_ + 0x50000, 0xEE, 0x40);
    run_pass();
    json s = stats();
    EXPECT_EQ(s["glyph_pending"], 1);
    EXPECT_EQ(s["msg_inplace_pending"], 1);

    put(0x80050000u, {0x81, 0x40});
    put(0x80050010u, {0x81, 0x40, 0x81, 0x40});
    put(0x80050020u, {0x40, 0x81});
    run_pass();
    EXPECT_EQ(get(0x80050000u, 7), (Bytes{0x68, 0x82, 0x94, 0x82, 0x85, 0x82, 0xEE}));
    EXPECT_EQ(get(0x80050010u, 6), (Bytes{0x78, 0x82, 0x85, 0x82, 0x00, 0xEE}));
    EXPECT_EQ(get(0x80050020u, 2), (Bytes{0xFF, 0xFF}));
    const uint8_t* img = g_dirty_ram_text_image.data;
    EXPECT_EQ(Bytes(img, img + 6), get(0x80050000u, 6));
    EXPECT_EQ(Bytes(img + 0x10, img + 0x16), get(0x80050010u, 6));
    EXPECT_EQ(Bytes(img + 0x20, img + 0x22), get(0x80050020u, 2));
    dirty_ram_unregister_text_image();
    s = stats();
    EXPECT_EQ(s["glyph_patched"], 1);
    EXPECT_EQ(s["glyph_pending"], 0);
    EXPECT_EQ(s["msg_inplace_patched"], 1);

    // Patched once per load: the same bytes again are left alone.
    put(0x80050000u, {0x81, 0x40});
    run_pass();
    EXPECT_EQ(get(0x80050000u, 2), (Bytes{0x81, 0x40}));
}

TEST_F(TextXlate, LabelsReachingPastRamStayPending) {
    // Its last byte would be RAM again only by wrapping into the next segment.
    load("[[glyph_label]]\naddr = 0x80000010\nsrc_hex = \"8140\"\nwidth = 0x20000000\nfr = \"A\"\n");
    put(0x80000010u, {0x81, 0x40});
    run_pass();
    EXPECT_EQ(get(0x80000010u, 2), (Bytes{0x81, 0x40}));
    EXPECT_EQ(stats()["glyph_pending"], 1);
}

TEST_F(TextXlate, InPlaceMessageTerminatorsAndPadding) {
    struct Case {
        const char* name;
        const char* text;
        const char* term;
        Bytes written;
    } cases[] = {
        {"ffff pads with spaces", "Y", "ffff", {0x78, 0x82, 0x40, 0x81, 0xFF, 0xFF, 0xEE}},
        {"none writes no terminator", "Y", "none", {0x78, 0x82, 0x81, 0x40, 0xEE, 0xEE, 0xEE}},
        {"line break unit", "\\nY", "nul", {0xFE, 0xFF, 0x78, 0x82, 0x00, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        std::memset(ram_ + 0x50000, 0xEE, 0x40);
        load(std::string("[[entry]]\nsrc_hex = \"81408140\"\nram_addr = 0x80050000\nfr = \"") + c.text +
             "\"\nterm = \"" + c.term + "\"\n");
        put(0x80050000u, {0x81, 0x40, 0x81, 0x40});
        run_pass();
        EXPECT_EQ(get(0x80050000u, 7), c.written);
    }
}

TEST_F(TextXlate, VramPatchesNeedTheWholeRectangleAndTheirPixels) {
    load("[[vram_patch]]\nx = 10\ny = 20\nw = 2\nh = 1\nsrc_hex = \"01000200\"\nfr_hex = \"03000400\"\n");
    gr_vram_write(10, 20, 1);
    gr_vram_write(11, 20, 2);
    text_xlate_vram_upload(0, 0, 11, 30);  // covers one column of it
    EXPECT_EQ(gr_vram_read(10, 20), 1);
    text_xlate_vram_upload(10, 20, 2, 1);
    EXPECT_EQ(gr_vram_read(10, 20), 3);
    EXPECT_EQ(gr_vram_read(11, 20), 4);
    text_xlate_vram_upload(0, 0, 1024, 512);  // the pixels differ now
    gr_vram_write(10, 20, 1);
    gr_vram_write(11, 20, 2);
    text_xlate_vram_upload(0, 0, 1024, 512);
    EXPECT_EQ(gr_vram_read(11, 20), 4);
    EXPECT_EQ(stats()["vram_applied"], 2);
    gr_vram_write(10, 20, 0);
    gr_vram_write(11, 20, 0);
}

// ---- Capture and the report ----

TEST_F(TextXlate, CaptureTakesStartsOfJapaneseStrings) {
    struct Case {
        const char* name;
        Bytes before, text;
        bool captured;
    } cases[] = {
        {"after 0x00", {0x00}, {0x82, 0xA0, 0x82, 0xA2}, true},
        {"after FF FF", {0xFF, 0xFF}, {0x82, 0xA0, 0x82, 0xA2}, true},
        {"after a kanji's second byte", {0x88, 0x9F}, {0x82, 0xA0, 0x82, 0xA2}, false},
        {"three bytes", {0x00}, {0x82, 0xA0, 0x41}, false},
        {"two kanji", {0x00}, {0x88, 0x9F, 0x88, 0xA0}, false},
        {"katakana", {0x00}, {0x83, 0x41, 0x83, 0x42, 0x88, 0x9F}, true},
    };
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text_xlate_reset_for_tests();
        load("");
        Bytes b = c.before;
        b.insert(b.end(), c.text.begin(), c.text.end());
        b.push_back(0);
        put(0x80100000u, b);
        call(0x80100000u + uint32_t(c.before.size()));
        EXPECT_EQ(stats()["distinct_captured"], c.captured ? 1 : 0);
    }
}

TEST_F(TextXlate, CaptureRecordsAndTheirReport) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load(entry("8140", "x"));
    Bytes kana;
    for (int i = 0; i < 100; ++i) kana.insert(kana.end(), {0x82, uint8_t(0xA0 + i % 80)});
    put(0x80100001u, kana);
    call(0x80100001u, kSp, 0x80011111u, 0x80022222u);
    put(0x80100101u, {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF});
    call(0x80100101u, kSp, 1, 2);
    put(0x80100201u, {0x82, 0xA0, 0x82, 0xA2, 0x00});
    call(0x80100201u, kSp, 3, 4);

    json all = report("all");
    ASSERT_EQ(all.size(), 2u);
    for (const json& r : all) {
        if (r["len"] == 200) {
            EXPECT_EQ(r["hex"].get<std::string>().size(), 192u);
            EXPECT_EQ(r["pc"], "80011111");
            EXPECT_EQ(r["ra"], "80022222");
            EXPECT_EQ(r["count"], 1);
            EXPECT_EQ(r["xl"], false);
        } else {
            // A second sighting moves addr, pc and ra; the first bytes and term stay.
            EXPECT_EQ(r["count"], 2);
            EXPECT_EQ(r["addr"], "80100201");
            EXPECT_EQ(r["pc"], "00000003");
            EXPECT_EQ(r["ra"], "00000004");
            EXPECT_EQ(r["term"], "ffff");
            EXPECT_EQ(r["hex"], "82a082a2");
        }
    }
    EXPECT_EQ(report("todo").size(), 2u);
    dir_.write("translations/t.toml", entry("8140", "x") + entry("82A082A2", "Hi"));
    EXPECT_EQ(report("reload"), json::parse(R"({"reloaded":true,"entries":2})"));
    const json todo = report("todo");
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(todo[0]["len"], 200);
}

TEST_F(TextXlate, CaptureStopsAtSixtyThousandStrings) {
    setenv("PSX_XLATE_CAPTURE", "1", 1);
    load("");
    uint32_t n = 0;
    for (uint32_t a = 0xA0; a < 0xF0 && n <= 60000; ++a)
        for (uint32_t b = 0xA0; b < 0xF0 && n <= 60000; ++b)
            for (uint32_t c = 0xA0; c < 0xAA && n <= 60000; ++c, ++n) {
                put(0x80100001u, {0x82, uint8_t(a), 0x82, uint8_t(b), 0x82, uint8_t(c), 0});
                call(0x80100001u);
            }
    EXPECT_EQ(stats()["distinct_captured"], 60000);
    put(0x80100001u, {0x82, 0xA0, 0x82, 0xA0, 0x82, 0xA0, 0});
    call(0x80100001u);
    const json all = report("all");
    EXPECT_LT(all.size(), 60000u);  // the answer is cut at its buffer
    EXPECT_GT(all.size(), 100u);
}

TEST_F(TextXlate, ReportAnswers) {
    // Glyph texts are escaped so the answer stays JSON.
    load("[[glyph_label]]\naddr = 0x80050000\nsrc_hex = \"8140\"\nen = 'Say \"hi\" \\ go'\n"
         "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n",
         "fr\"x");
    EXPECT_EQ(report("glyph"),
              json::parse(R"([{"addr":"80050000","width":2,"patched":false,"en":"Say \"hi\" \\ go"}])"));
    const json s = stats();
    std::vector<std::string> keys;
    for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
    // nlohmann sorts keys; the order of the text itself is checked below.
    EXPECT_EQ(s["lang"], "fr\"x");
    std::vector<char> buf(4096);
    text_xlate_debug_json(nullptr, buf.data(), buf.size());
    const std::string text = buf.data();
    size_t at = 0;
    for (const char* k : {"lang", "apply", "capture", "table_entries", "distinct_captured", "calls", "hits",
                          "glyph_labels", "glyph_patched", "glyph_pending", "vram_patches", "vram_applied",
                          "msg_inplace", "msg_inplace_patched", "msg_inplace_pending"}) {
        const size_t p = text.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    EXPECT_EQ(keys.size(), 15u);

    // vpatch lists the patches; with apply off nothing is written.
    gr_vram_write(1, 2, 1);
    text_xlate_reset_for_tests();
    dir_.write("translations/t.toml", "[[vram_patch]]\nx = 1\ny = 2\nw = 1\nh = 1\nsrc_hex = \"0100\"\n"
                                      "fr_hex = \"0200\"\n");
    load("", "fr");
    EXPECT_EQ(report("vpatch"), json::parse(R"({"applied_now":1,"patches":[{"x":1,"y":2,"w":1,"h":1,"applied":1}]})"));
    gr_vram_write(1, 2, 1);
    load("", "off");
    EXPECT_EQ(report("vpatch"), json::parse(R"({"applied_now":0,"patches":[]})"));
    gr_vram_write(1, 2, 0);

    // Small buffers: always NUL-terminated, the count says what was produced.
    char tiny[8];
    const int32_t n = text_xlate_debug_json("stats", tiny, sizeof tiny);
    EXPECT_GT(n, 8);
    EXPECT_EQ(std::strlen(tiny), 7u);
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", tiny, 0), 0);
}

}  // namespace
