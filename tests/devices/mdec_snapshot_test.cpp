// MDEC snapshot section: layout, round trip mid-command and with output
// pending, refusals, and the colour-decode age.
#include <gtest/gtest.h>

#include <vector>

#include "devices/mdec.h"
#include "exec/abi/cpu_state.h"
#include "mdec_ports.h"
#include "support/byte_fields.h"

namespace {

using kxtest::put32;


uint32_t get32(const std::vector<uint8_t>& s, size_t at) {
    return uint32_t(s[at]) | uint32_t(s[at + 1]) << 8 | uint32_t(s[at + 2]) << 16 | uint32_t(s[at + 3]) << 24;
}

std::vector<uint8_t> save_mdec() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

class MdecSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cycle_count = 5000000;
        mdec_init();
    }
    void TearDown() override { mdec_shutdown(); }
};

TEST_F(MdecSnapshotTest, FreshLayoutAndTables) {
    std::vector<uint8_t> s = save_mdec();
    ASSERT_EQ(s.size(), 340u);
    EXPECT_EQ(get32(s, 0), 2u);
    EXPECT_EQ(s[62], 3);  // depth
    EXPECT_EQ(s[63], 4);  // current block
    EXPECT_EQ(s[68], 1);
    EXPECT_EQ(s[195], 1);
    EXPECT_EQ(get32(s, 332), 0xFFFFFFFFu);  // no colour decode: age -1
    EXPECT_EQ(get32(s, 336), 0xFFFFFFFFu);

    // Luma-only table copies into chroma; the scale table is stored transposed
    // and shifted right by 3.
    mdec_write(kMdecData, 0x40000000u);
    for (uint32_t i = 0; i < 16; ++i) mdec_write(kMdecData, 0x04030201u + i * 0x04040404u);
    mdec_write(kMdecData, 0x60000000u);
    for (uint32_t i = 0; i < 32; ++i) mdec_write(kMdecData, (i == 0 ? 0xFFF8u : 0u) | (i == 0 ? 0x00400000u : 0u));
    s = save_mdec();
    EXPECT_EQ(s[68 + 5], 6);
    EXPECT_EQ(s[132 + 5], 6);
    EXPECT_EQ(s[196], 0xFF);  // halfword 0 = -8 -> -1 at (0,0)
    EXPECT_EQ(s[197], 0xFF);
    EXPECT_EQ(s[196 + 2 * 8], 8);  // halfword 1 = 64 -> 8 at (1,0)
    EXPECT_EQ(s[196 + 2 * 1], 0);
}

TEST_F(MdecSnapshotTest, RoundTripMidCommandAndWithOutputPending) {
    // Mid-command: two of four parameter words in.
    mdec_write(kMdecStatus, 0x60000000u);
    mdec_write(kMdecData, 0x30000004u);  // 24-bit decode, 8 halfwords
    mdec_write(kMdecData, 0x00000000u);
    mdec_write(kMdecData, 0x00000000u);
    const std::vector<uint8_t> mid = save_mdec();
    ASSERT_EQ(mid.size(), 340u + 8u);
    const uint32_t status = mdec_read(kMdecStatus);

    mdec_init();
    ASSERT_TRUE(mdec_snapshot_read(mid.data(), mid.size()));
    EXPECT_EQ(mdec_read(kMdecStatus), status);
    EXPECT_EQ(save_mdec(), [&] {
        std::vector<uint8_t> m = mid;
        put32(m, 12, status);  // the status read above was stored
        return m;
    }());
    // The rest of the command finishes as it would have: Cr takes every zero, Cb is missing.
    mdec_write(kMdecData, 0xFE000000u);
    mdec_write(kMdecData, 0xFE00FE00u);
    MdecDebugState d;
    mdec_debug_get_state(&d);
    EXPECT_EQ(d.decode_stop_reason, 3u);

    // Output pending, partly read.
    mdec_write(kMdecData, 0x38000006u);  // 15-bit, 12 halfwords: a zero macroblock
    for (int i = 0; i < 6; ++i) mdec_write(kMdecData, 0xFE000000u);
    (void)mdec_read(kMdecData);
    const std::vector<uint8_t> out = save_mdec();
    ASSERT_EQ(out.size(), 340u + 512u);
    EXPECT_EQ(get32(out, 48), 4u);
    mdec_init();
    ASSERT_TRUE(mdec_snapshot_read(out.data(), out.size()));
    EXPECT_EQ(save_mdec(), out);
    uint32_t words = 1;
    while (mdec_dma_read_ready()) {
        ASSERT_EQ(mdec_read(kMdecData), 0x42104210u);
        ++words;
    }
    EXPECT_EQ(words, 128u);
}

TEST_F(MdecSnapshotTest, Refusals) {
    mdec_write(kMdecData, 0x20000002u);
    mdec_write(kMdecData, 0x12345678u);
    const std::vector<uint8_t> good = save_mdec();  // c = 2
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        long resize;  // change of size
    } cases[] = {
        {"short", 0, 0, -long(good.size()) + 339},
        {"version 0", 0, 0, 0},
        {"version 3", 0, 3, 0},
        {"too many parameters", 324, 0x400001u, 0x800002},
        {"expected too large", 8, 0x400001u, 0},
        {"output too large", 328, 0x800001u, 0x800001},
        {"output position past size", 48, 1, 0},
        {"parameters cut short", 0, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> s = good;
        if (c.at || c.name[0] == 'v') put32(s, c.at, c.value);
        s.resize(size_t(long(s.size()) + c.resize));
        EXPECT_FALSE(mdec_snapshot_validate(s.data(), s.size()));
        EXPECT_FALSE(mdec_snapshot_prepare(s.data(), s.size()));
        mdec_write(kMdecStatus, 0x40000000u);
        const std::vector<uint8_t> before = save_mdec();
        EXPECT_FALSE(mdec_snapshot_read(s.data(), s.size()));
        EXPECT_EQ(save_mdec(), before);
    }
    EXPECT_FALSE(mdec_snapshot_read(nullptr, 340));
    // Version 1 and trailing bytes are accepted.
    std::vector<uint8_t> v1 = good;
    put32(v1, 0, 1);
    v1.push_back(0xAA);
    EXPECT_TRUE(mdec_snapshot_read(v1.data(), v1.size()));
    // The maximum counts are accepted.
    std::vector<uint8_t> big = good;
    put32(big, 324, 0x400000u);
    put32(big, 8, 0x400000u);
    big.resize(340 + 0x800000);
    EXPECT_TRUE(mdec_snapshot_read(big.data(), big.size()));
}

TEST_F(MdecSnapshotTest, ColourDecodeAgeSurvivesTheLoad) {
    struct Case {
        uint32_t version;
        int64_t age;
        int64_t after;  // mdec_color_age_cycles right after the load
    } cases[] = {
        {2, 12345, 12345}, {2, -1, -1}, {2, 6000000, -1}, {1, 1000, -1}, {2, 1000, 1000}, {2, -5, -1}, {2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        psx_cycle_count = 5000000;
        std::vector<uint8_t> s = save_mdec();
        put32(s, 0, c.version);
        put32(s, 332, uint32_t(uint64_t(c.age)));
        put32(s, 336, uint32_t(uint64_t(c.age) >> 32));
        psx_cycle_count = 3000000;  // loaded at another point in time
        ASSERT_TRUE(mdec_snapshot_read(s.data(), s.size()));
        EXPECT_EQ(mdec_color_age_cycles(), c.age > 3000000 ? -1 : c.after);
    }
}

}  // namespace

namespace {

// A loaded section may pair a table command with any parameter count; the
// tables stay within their size.
TEST_F(MdecSnapshotTest, LoadedTableCommandWithAHugeCount) {
    for (uint32_t cmd : {0x40000001u, 0x60000000u}) {
        SCOPED_TRACE(cmd);
        mdec_init();
        std::vector<uint8_t> s = save_mdec();
        put32(s, 4, cmd);
        put32(s, 8, 0x1000);  // expected halfwords
        s[64] = 1;            // busy
        ASSERT_TRUE(mdec_snapshot_read(s.data(), s.size()));
        for (int i = 0; i < 0x800; ++i) mdec_write(kMdecData, 0x02020202u);
        MdecDebugState d;
        mdec_debug_get_state(&d);
        EXPECT_EQ(d.busy, 0u);
        const std::vector<uint8_t> after = save_mdec();
        EXPECT_EQ(after[68], cmd == 0x40000001u ? 2 : 1);
    }
}

}  // namespace
