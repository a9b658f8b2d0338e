// MDEC decoder: registers, commands, block decode and colour conversion
// against hand-computed pixels, the DMA ends and the activity queries.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/mdec.h"
#include "devices/mdec_internal.h"
#include "exec/abi/cpu_state.h"
#include "mdec_ports.h"

namespace {

constexpr uint16_t kEnd = 0xFE00;
constexpr uint32_t kDepth4 = 0u << 27, kDepth8 = 1u << 27, kDepth24 = 2u << 27, kDepth15 = 3u << 27;
constexpr uint32_t kSigned = 1u << 26, kBit15 = 1u << 25;

// A block's DC word; scale 1 unless told, since scale 0 doubles the DC.
uint16_t dc(int v, int scale = 1) { return uint16_t((scale << 10) | (v & 0x3FF)); }

// Received scale rows: row 0 flat, rows 1-7 the usual cosine rows.
std::vector<uint16_t> scale_table(uint16_t row0 = 0x5A82) {
    std::vector<uint16_t> t(64, 0);
    const int16_t cos_rows[7][4] = {
        {0x7D8A, 0x6A6D, 0x471C, 0x18F8}, {0x7641, 0x30FB, -0x30FB, -0x7641},
        {0x6A6D, -0x18F8, -0x7D8A, -0x471C}, {0x5A82, -0x5A82, -0x5A82, 0x5A82},
        {0x471C, -0x7D8A, 0x18F8, 0x6A6D}, {0x30FB, -0x7641, 0x7641, -0x30FB},
        {0x18F8, -0x471C, 0x6A6D, -0x7D8A}};
    for (int x = 0; x < 8; ++x) {
        t[x] = row0;
        // Odd rows are antisymmetric, even rows symmetric.
        for (int k = 1; k < 8; ++k) {
            const int16_t c = cos_rows[k - 1][x < 4 ? x : 7 - x];
            t[8 * k + x] = uint16_t(x < 4 || (k & 1) == 0 ? c : int16_t(-c));
        }
    }
    return t;
}

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 1000000;
        mdec_init();
    }
    void TearDown() override { mdec_shutdown(); }

    static void send_halfwords(const std::vector<uint16_t>& h) {
        for (size_t i = 0; i < h.size(); i += 2)
            mdec_write(kMdecData, h[i] | uint32_t(i + 1 < h.size() ? h[i + 1] : 0) << 16);
    }
    static void set_scale(const std::vector<uint16_t>& t) {
        mdec_write(kMdecData, 0x60000000u);
        send_halfwords(t);
    }
    static void set_quant(const std::vector<uint8_t>& bytes, bool chroma) {
        mdec_write(kMdecData, 0x40000000u | (chroma ? 1u : 0u));
        std::vector<uint16_t> h(bytes.size() / 2);
        for (size_t i = 0; i < h.size(); ++i) h[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
        send_halfwords(h);
    }
    static void decode(uint32_t flags, std::vector<uint16_t> h) {
        if (h.size() & 1) h.push_back(kEnd);
        mdec_write(kMdecData, 0x20000000u | flags | uint32_t(h.size() / 2));
        send_halfwords(h);
    }
    static std::vector<uint8_t> drain() {
        std::vector<uint8_t> out;
        while (mdec_dma_read_ready()) {
            const uint32_t w = mdec_read(kMdecData);
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
        }
        return out;
    }
    static MdecDebugState st() {
        MdecDebugState d;
        mdec_debug_get_state(&d);
        return d;
    }
};

TEST_F(MdecTest, StatusAfterInitAndCommandWordCounts) {
    EXPECT_EQ(mdec_read(kMdecStatus), 0x8604FFFFu);
    mdec_write(kMdecStatus, 0x60000000u);  // both DMA requests enabled
    EXPECT_EQ(mdec_read(kMdecStatus) & 0x18000000u, 0x10000000u);  // input wanted, no output

    struct Case {
        uint32_t cmd;
        uint32_t expected;
        uint32_t status_low;  // missing words minus one
    } cases[] = {
        {0x20000005u, 10, 4}, {0x40000000u, 32, 15}, {0x40000001u, 64, 31}, {0x60000000u, 64, 31},
        {0x00000000u, 0, 0xFFFF}, {0x80000003u, 0, 0xFFFF}, {0x20000000u, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        mdec_write(kMdecStatus, 0x80000000u);
        mdec_write(kMdecData, c.cmd);
        EXPECT_EQ(st().expected_halfwords, c.expected);
        EXPECT_EQ(st().busy, c.expected ? 1u : 0u);
        EXPECT_EQ(mdec_read(kMdecStatus) & 0xFFFFu, c.status_low);
        EXPECT_EQ((mdec_read(kMdecStatus) >> 29) & 1u, c.expected ? 1u : 0u);
        EXPECT_FALSE(mdec_dma_read_ready());
    }
    // One word in, the count drops.
    mdec_write(kMdecData, 0x20000005u);
    mdec_write(kMdecData, 0);
    EXPECT_EQ(mdec_read(kMdecStatus) & 0xFFFFu, 3u);
    // A reset keeps the tables but forgets the command and sets depth 3.
    mdec_write(kMdecStatus, 0x80000000u);
    EXPECT_EQ(mdec_read(kMdecStatus), 0x8604FFFFu);
    EXPECT_EQ(st().command, 0u);
}

// Monochrome blocks with a flat first scale row: DC 500 gives 62 everywhere.
TEST_F(MdecTest, MonochromeBlocksHandComputed) {
    set_scale(scale_table());
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint16_t> in;
        std::vector<uint8_t> first_row;  // bytes of the first output row
        uint32_t bytes;
        uint32_t stop_reason = 1;
    } cases[] = {
        {"8-bit unsigned", kDepth8, {dc(500), kEnd}, std::vector<uint8_t>(8, 0xBE), 64},
        {"8-bit signed", kDepth8 | kSigned, {dc(500), kEnd}, std::vector<uint8_t>(8, 0x3E), 64},
        {"8-bit negative", kDepth8, {dc(-500), kEnd}, std::vector<uint8_t>(8, 0x42), 64},
        {"4-bit", kDepth4, {dc(500), kEnd}, std::vector<uint8_t>(4, 0xCC), 32},
        {"4-bit signed", kDepth4 | kSigned, {dc(500), kEnd}, std::vector<uint8_t>(4, 0x44), 32},
        {"4-bit negative", kDepth4, {dc(-500), kEnd}, std::vector<uint8_t>(4, 0x44), 32},
        // First AC term (zig-zag 1) lands in column 1: the row follows the cosine.
        {"AC term in column 1, input runs out", kDepth8 | kSigned, {dc(0, 1), 0x01F4},
         {0x0B, 0x09, 0x06, 0x02, 0xFE, 0xFA, 0xF7, 0xF5}, 64},
        // Padding before the DC word is skipped.
        {"padding skipped", kDepth8, {kEnd, kEnd, dc(500), kEnd}, std::vector<uint8_t>(8, 0xBE), 64},
        // Scale 0 doubles the DC and stores in linear order: index 2 is
        // column 2 of row 0, so every row reads 7 6 5 5 5 5 6 7. The run past
        // 63 ends the block and the padding after it starts none.
        {"scale 0 keeps linear order", kDepth4, {0x0360, 0x0432, 0xF400, kEnd}, {0x67, 0x55, 0x55, 0x76},
         32, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        decode(c.flags, c.in);
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), c.bytes);
        const size_t row = c.first_row.size();
        for (size_t r = 0; r < 8; ++r)
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + long(r * row), out.begin() + long((r + 1) * row)), c.first_row)
                << "row " << r;
        EXPECT_EQ(st().decode_blocks, 1u);
        EXPECT_EQ(st().decode_stop_reason, c.stop_reason);
    }
    EXPECT_EQ(mdec_color_age_cycles(), -1);  // monochrome is not a colour decode
}

// A full luma block under the usual tables, as a console decoded it to 8
// bits: every coefficient in play, so the rounding of both the
// dequantisation and the first pass shows.
TEST_F(MdecTest, FullLumaBlockAsTheConsoleDecodesIt) {
    const std::vector<uint8_t> quant = {
        0x02, 0x10, 0x10, 0x13, 0x10, 0x13, 0x16, 0x16, 0x16, 0x16, 0x16, 0x16, 0x1a, 0x18, 0x1a, 0x1b,
        0x1b, 0x1b, 0x1a, 0x1a, 0x1a, 0x1a, 0x1b, 0x1b, 0x1b, 0x1d, 0x1d, 0x1d, 0x22, 0x22, 0x22, 0x1d,
        0x1d, 0x1d, 0x1b, 0x1b, 0x1d, 0x1d, 0x20, 0x20, 0x22, 0x22, 0x25, 0x26, 0x25, 0x23, 0x23, 0x22,
        0x23, 0x26, 0x26, 0x28, 0x28, 0x28, 0x30, 0x30, 0x2e, 0x2e, 0x38, 0x38, 0x3a, 0x45, 0x45, 0x53};
    std::vector<uint8_t> both = quant;
    both.insert(both.end(), quant.begin(), quant.end());
    set_quant(both, true);
    // The cosine table as the console's libraries send it: entries rounded
    // down, so the negative ones are one further from zero.
    set_scale({0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82,
               0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707, 0xB8E3, 0x9592, 0x8275,
               0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641,
               0x6A6D, 0xE707, 0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592,
               0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D, 0x5A82,
               0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3,
               0x30FB, 0x89BE, 0x7641, 0xCF04, 0xCF04, 0x7641, 0x89BE, 0x30FB,
               0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707});
    decode(kDepth8, {0x041E, 0x0074, 0x00BD, 0x0393, 0x0024, 0x032B, 0x0015, 0x03F9, 0x03E9, 0x03DA, 0x03EE,
                     0x03FE, 0x002B, 0x003F, 0x03C0, 0x03FE, 0x03BE, 0x03FE, 0x03CA, 0x03FD, 0x03F3, 0x03F3,
                     0x03FD, 0x0007, 0x03D7, 0x0000, 0x03E0, 0x03F5, 0x0005, 0x0002, 0x03EC, 0x0007, 0x000C,
                     0x0008, 0x03FE, 0x03F7, 0x03FF, 0x03F9, 0x0001, 0x03DD, 0x03D8, 0x0009, 0x0016, 0x0001,
                     0x0013, 0x03CA, 0x0004, 0x03FA, 0x03FC, 0x03FE, 0x0000, 0x0009, 0x000F, 0x0006, 0x03FE,
                     0x03FC, 0x03F2, 0x03FA, 0x03F6, 0x0008, 0x03FA, 0x0015, 0x0001, 0x03F5});
    const std::vector<uint8_t> console = {
        0x00, 0xff, 0xff, 0x00, 0xff, 0xff, 0x04, 0x00, 0xc9, 0xec, 0xef, 0xed, 0xef, 0xfc, 0xf2, 0x00,
        0xd5, 0xdb, 0xfa, 0xe8, 0xfe, 0xe8, 0xff, 0x00, 0xb7, 0xf3, 0xec, 0xef, 0xeb, 0xff, 0xe3, 0x00,
        0x00, 0xfb, 0xff, 0xf5, 0xf2, 0xff, 0x03, 0x00, 0x00, 0x05, 0xff, 0xfc, 0xff, 0x08, 0x1a, 0x00,
        0x0f, 0x28, 0x1e, 0xff, 0x05, 0x2a, 0x23, 0x00, 0x10, 0x38, 0x40, 0x29, 0x32, 0x32, 0x16, 0x0f};
    EXPECT_EQ(drain(), console);
}

TEST_F(MdecTest, ClampWrapAndRunPastTheEnd) {
    set_quant(std::vector<uint8_t>(64, 4), false);
    // 16383 through two passes of 2896 reaches 128: clamped to 127.
    set_scale(scale_table());
    decode(kDepth8 | kSigned, {dc(500), kEnd});
    EXPECT_EQ(drain(), std::vector<uint8_t>(64, 0x7F));
    // With 4095 it reaches 256, whose low 9 bits are -256: clamped to -128.
    set_scale(scale_table(0x7FF8));
    decode(kDepth8 | kSigned, {dc(500), kEnd});
    EXPECT_EQ(drain(), std::vector<uint8_t>(64, 0x80));

    // A run past index 63 ends the block; the next halfword starts the next.
    set_quant(std::vector<uint8_t>(64, 1), false);
    set_scale(scale_table());
    decode(kDepth8, {dc(500), 0xFC00, dc(-500), kEnd});
    const std::vector<uint8_t> out = drain();
    ASSERT_EQ(out.size(), 128u);
    EXPECT_EQ(out[0], 0xBE);
    EXPECT_EQ(out[64], 0x42);
    EXPECT_EQ(st().decode_blocks, 2u);
    EXPECT_EQ(st().decode_input_pos, 4u);
}

// Cr carries one AC term (columns 11, 9, 6, 2, -2, -6, -9, -11), Cb is zero,
// and each luma block has its own flat value.
std::vector<uint16_t> macroblock(bool pad_inside) {
    std::vector<uint16_t> h = {dc(0, 1), 0x01F4, kEnd, dc(0), kEnd};
    if (pad_inside) h.push_back(kEnd);
    for (int y : {500, -500, 0, 10}) {
        h.push_back(dc(y));
        h.push_back(kEnd);
    }
    return h;
}

TEST_F(MdecTest, ColourMacroblock24And15Bit) {
    set_scale(scale_table());
    const int y_of[4] = {62, -62, 0, 1};
    const int dr[8] = {15, 13, 8, 3, -3, -8, -13, -15};
    const int dg[8] = {-8, -6, -4, -1, 1, 4, 6, 8};
    auto px = [&](int i, int j, int d) {
        const int y = y_of[(i >= 8 ? 2 : 0) + (j >= 8 ? 1 : 0)];
        const int d_r = d == 0 ? dr[j >> 1] : d == 1 ? dg[j >> 1] : 0;
        return uint8_t(y + d_r + 128);
    };
    decode(kDepth24, macroblock(true));
    std::vector<uint8_t> out = drain();
    ASSERT_EQ(out.size(), 768u);
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[size_t((i * 16 + j) * 3 + c)], px(i, j, c)) << i << "," << j << "," << c;
    EXPECT_EQ(st().decode_macroblocks, 1u);
    EXPECT_EQ(st().decode_blocks, 6u);
    EXPECT_EQ(st().decode_stop_reason, 1u);

    // Trailing padding: the next macroblock's Cr cannot start.
    decode(kDepth15 | kSigned | kBit15, macroblock(false));
    out = drain();
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(st().decode_stop_reason, 2u);
    auto five = [](uint8_t v) { return std::min(31u, ((v & 0xFCu) + 4u) >> 3); };
    for (int i = 0; i < 16; i += 5)
        for (int j = 0; j < 16; j += 3) {
            const uint16_t h = uint16_t(out[size_t(2 * (i * 16 + j))] | out[size_t(2 * (i * 16 + j) + 1)] << 8);
            const uint16_t want = uint16_t((five(px(i, j, 0)) | five(px(i, j, 1)) << 5 | five(px(i, j, 2)) << 10) ^ 0xC210u);
            ASSERT_EQ(h, want) << i << "," << j;
        }
}

TEST_F(MdecTest, ColourConversionSaturatesAndFlipsSign) {
    set_scale(scale_table());
    // Y 62, Cr -62, Cb 62: R 103, G 213, B 172 -> clamped 255.
    std::vector<uint16_t> h = {dc(-500), kEnd, dc(500), kEnd};
    for (int b = 0; b < 4; ++b) {
        h.push_back(dc(500));
        h.push_back(kEnd);
    }
    struct Case {
        uint32_t flags;
        std::vector<uint8_t> pixel;
        uint32_t bytes;
    } cases[] = {
        {kDepth24, {0x67, 0xD5, 0xFF}, 768},
        {kDepth24 | kSigned, {0xE7, 0x55, 0x7F}, 768},
        {kDepth15, {0x6D, 0x7F}, 512},
        {kDepth15 | kBit15, {0x6D, 0xFF}, 512},
        {kDepth15 | kSigned, {0x7D, 0x3D}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        decode(c.flags, h);
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), c.bytes);
        for (size_t p = 0; p < out.size(); p += c.pixel.size())
            ASSERT_EQ(std::vector<uint8_t>(out.begin() + long(p), out.begin() + long(p + c.pixel.size())), c.pixel);
    }
}

TEST_F(MdecTest, ZeroMacroblockIn15Bit) {
    std::vector<uint16_t> h;
    for (int b = 0; b < 6; ++b) {
        h.push_back(0);
        h.push_back(kEnd);
    }
    struct Case {
        uint32_t flags;
        uint16_t want;
    } cases[] = {{kDepth15, 0x4210}, {kDepth15 | kSigned, 0x0000}, {kDepth15 | kBit15, 0xC210},
                 {kDepth15 | kSigned | kBit15, 0x8000}};
    for (const Case& c : cases) {
        decode(c.flags, h);
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), 512u);
        for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, c.want);
    }
}

TEST_F(MdecTest, ZeroLengthDecodeAndShortColourDecode) {
    // The counter lives across power-ons (movie skipping compares it), so
    // count from wherever earlier tests left it.
    const uint32_t count0 = mdec_get_decode_count();
    mdec_write(kMdecData, 0x20000000u | kDepth24);
    EXPECT_EQ(st().busy, 0u);
    EXPECT_FALSE(mdec_dma_read_ready());
    EXPECT_EQ(mdec_get_decode_count(), count0);

    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_EQ(mdec_color_age_cycles(), -1);
    decode(kDepth24, {0, kEnd, 0, kEnd});  // Cr and Cb only
    EXPECT_EQ(st().decode_stop_reason, 4u);
    EXPECT_EQ(st().decode_macroblocks, 0u);
    EXPECT_EQ(st().decode_input_pos, 4u);
    EXPECT_EQ(mdec_get_decode_count(), count0 + 1);
    EXPECT_FALSE(mdec_dma_read_ready());

    EXPECT_EQ(mdec_color_age_cycles(), 0);
    psx_cycle_count += 169344;
    EXPECT_TRUE(mdec_recently_active(0));
    EXPECT_EQ(mdec_color_age_cycles(), 169344);
    psx_cycle_count += 1;
    EXPECT_FALSE(mdec_recently_active(0));
    EXPECT_TRUE(mdec_recently_active(1));
    psx_cycle_count -= 200000;  // a decode in the future
    EXPECT_FALSE(mdec_recently_active(5));
    EXPECT_EQ(mdec_color_age_cycles(), -1);
}

TEST_F(MdecTest, OutputPendingBlocksDmaInputButNotThePort) {
    mdec_write(kMdecStatus, 0x60000000u);
    set_scale(scale_table());
    decode(kDepth8, {dc(500), kEnd});
    EXPECT_FALSE(mdec_dma_write_ready());
    EXPECT_TRUE(mdec_dma_read_ready());
    EXPECT_EQ(mdec_read(kMdecStatus) & 0xF8000000u, 0x48000000u);  // out request, not accepting
    const uint32_t cmd = 0x20000001u | kDepth8;
    EXPECT_EQ(mdec_dma_write_words(&cmd, 1), 0u);
    mdec_write(kMdecData, cmd);  // the port still takes it; its decode discards the output
    EXPECT_FALSE(mdec_dma_read_ready());
    mdec_write(kMdecData, dc(-500) | uint32_t(kEnd) << 16);
    const std::vector<uint8_t> out = drain();
    ASSERT_EQ(out.size(), 64u);
    EXPECT_EQ(out[0], 0x42);
    // Reads past the end return 0 and count.
    EXPECT_EQ(mdec_read(kMdecData), 0u);
    EXPECT_EQ(st().dma_read_underflows, 1u);
    EXPECT_EQ(st().dma_out_words, 16u);
}

TEST_F(MdecTest, DmaWordRunsStopWhenOutputPending) {
    set_scale(scale_table());
    // Two decode commands back to back: the run stops after the first.
    std::vector<uint32_t> words = {0x20000001u | kDepth8, dc(500) | uint32_t(kEnd) << 16,
                                   0x20000001u | kDepth8, dc(-500) | uint32_t(kEnd) << 16};
    EXPECT_EQ(mdec_dma_write_words(words.data(), 4), 2u);
    uint32_t buf[20];
    EXPECT_EQ(mdec_dma_read_words(buf, 20), 16u);
    EXPECT_EQ(buf[0], 0xBEBEBEBEu);
    EXPECT_EQ(mdec_dma_write_words(words.data() + 2, 2), 2u);
    EXPECT_EQ(mdec_dma_read_words(buf, 3), 3u);
    EXPECT_EQ(buf[0], 0x42424242u);
    // A partial run keeps its place in the parameters.
    mdec_dma_read_words(buf, 20);
    const uint32_t cmd = 0x20000002u | kDepth8;
    const uint32_t p[2] = {dc(500) | uint32_t(kEnd) << 16, uint32_t(kEnd) | uint32_t(kEnd) << 16};
    EXPECT_EQ(mdec_dma_write_words(&cmd, 1), 1u);
    EXPECT_EQ(mdec_dma_write_words(p, 1), 1u);
    EXPECT_EQ(st().input_count, 2u);
    EXPECT_EQ(mdec_dma_write_words(p + 1, 1), 1u);
    EXPECT_EQ(mdec_dma_read_words(buf, 20), 16u);
    EXPECT_EQ(buf[15], 0xBEBEBEBEu);
    mdec_debug_dma_in_end(0, 7);
    EXPECT_EQ(st().dma_in_words, 7u);
}

TEST_F(MdecTest, OddByteOutputEndsWithZeroHighBytes) {
    // Not reachable by a decode (outputs are whole words), but a snapshot
    // may carry any size; tested through the snapshot path.
    std::vector<uint8_t> sec(mdec_snapshot_bytes());
    mdec_snapshot_write(sec.data());
    sec[328] = 6;  // n = 6 output bytes
    for (int i = 0; i < 6; ++i) sec.push_back(uint8_t(0x11 * (i + 1)));
    ASSERT_TRUE(mdec_snapshot_read(sec.data(), sec.size()));
    EXPECT_EQ(mdec_read(kMdecData), 0x44332211u);
    EXPECT_EQ(mdec_read(kMdecData), 0x00006655u);
    EXPECT_FALSE(mdec_dma_read_ready());
}

// Every Cr/Cb pair, with luma through all its values, in every output mode:
// each pixel as Y plus its colour differences, wrapped and clamped.
TEST(MdecColour, EveryChromaPairInEveryMode) {
    struct Mode {
        uint32_t depth;
        bool is_signed, bit15;
    } modes[] = {{2, false, false}, {2, true, false}, {3, false, false}, {3, true, false}, {3, false, true},
                 {3, true, true}};
    int8_t blk[6][64];
    uint8_t out[768];
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.depth * 4 + m.is_signed * 2 + m.bit15);
        for (int mb = 0; mb < 1024; ++mb) {
            for (int k = 0; k < 64; ++k) {
                blk[0][k] = int8_t((mb * 64 + k) & 0xFF);
                blk[1][k] = int8_t((mb * 64 + k) >> 8);
            }
            for (int b = 2; b < 6; ++b)
                for (int p = 0; p < 64; ++p) blk[b][p] = int8_t(mb * 7 + b * 61 + p * 13);
            ASSERT_EQ(mdec_colour_macroblock(blk, m.depth, m.is_signed, m.bit15, out), m.depth == 2 ? 768u : 512u);
            for (int i = 0; i < 16; ++i)
                for (int j = 0; j < 16; ++j) {
                    const int32_t y = blk[2 + (i >= 8 ? 2 : 0) + (j >= 8 ? 1 : 0)][(i & 7) * 8 + (j & 7)];
                    const int32_t vr = blk[0][(i >> 1) * 8 + (j >> 1)], vb = blk[1][(i >> 1) * 8 + (j >> 1)];
                    const uint8_t r = mdec_component(y, (359 * vr + 128) >> 8);
                    const uint8_t g = mdec_component(y, (int32_t(uint32_t(-88 * vb) & ~31u) - 183 * vr + 128) >> 8);
                    const uint8_t b = mdec_component(y, (454 * vb + 128) >> 8);
                    const int p = i * 16 + j;
                    if (m.depth == 2) {
                        const uint8_t x = m.is_signed ? 0x80 : 0;
                        ASSERT_EQ(out[p * 3], r ^ x) << mb << " " << p;
                        ASSERT_EQ(out[p * 3 + 1], g ^ x) << mb << " " << p;
                        ASSERT_EQ(out[p * 3 + 2], b ^ x) << mb << " " << p;
                    } else {
                        const uint32_t x = (m.is_signed ? 0x4210u : 0u) | (m.bit15 ? 0x8000u : 0u);
                        const uint32_t want = (mdec_five(r) | mdec_five(g) << 5 | mdec_five(b) << 10) ^ x;
                        ASSERT_EQ(uint32_t(out[p * 2] | out[p * 2 + 1] << 8), want) << mb << " " << p;
                    }
                }
        }
    }
}

// The narrow table's 32-bit transform against the 64-bit one on the same
// table, over blocks from DC-only to full, extreme coefficients and tables.
TEST(MdecTransform, NarrowSumsEqualWideOnes) {
    mdec_init();
    const MdecShared t = mdec_shared_tables();
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const std::vector<uint16_t> cosine = scale_table();
    for (int table = 0; table < 3; ++table) {
        for (int i = 0; i < 64; ++i) {
            const int v = table == 0 ? mdec_scale_entry(cosine[size_t(i)])
                          : table == 1 ? int(rnd() % 8192) - 4096
                                       : (i & 1 ? 4095 : -4096);
            t.scale[((i & 7) << 3) | (i >> 3)] = int16_t(v);
        }
        for (int b = 0; b < 3000; ++b) {
            uint8_t q[64];
            for (uint8_t& e : q) e = uint8_t(b % 7 == 0 ? 255 : rnd() % 256);
            std::vector<uint16_t> in;
            const uint32_t scale = b % 5 == 0 ? 0 : (b % 11 == 0 ? 63 : rnd() % 64);
            auto value = [&] { return uint32_t(b % 3 == 0 ? (rnd() & 1 ? 0x1FF : 0x200) : rnd() % 1024); };
            in.push_back(uint16_t(scale << 10 | value()));
            if (in[0] == kEnd) in[0] = uint16_t(scale << 10 | 0x1FF);  // padding, not a block
            const int counts[] = {0, 1, 2, 4, 9, 20, 63};
            const int n = counts[b % 7];
            int k = 0;
            for (int a = 0; a < n && k < 63; ++a) {
                const int run = n == 63 ? 0 : int(rnd() % uint32_t(63 - k < 12 ? 63 - k : 12));
                k += run + 1;
                in.push_back(uint16_t(uint32_t(run) << 10 | value()));
            }
            in.push_back(kEnd);
            int8_t narrow[64], wide[64];
            uint32_t pos = 0;
            *t.scale_narrow = 1;
            ASSERT_TRUE(mdec_decode_block(in.data(), &pos, uint32_t(in.size()), q, narrow));
            pos = 0;
            *t.scale_narrow = 0;
            ASSERT_TRUE(mdec_decode_block(in.data(), &pos, uint32_t(in.size()), q, wide));
            ASSERT_EQ(0, std::memcmp(narrow, wide, 64)) << table << " " << b;
        }
    }
    *t.scale_narrow = 1;
    mdec_shutdown();
}

}  // namespace
