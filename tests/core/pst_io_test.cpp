#include "core/pst_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(PstIo, CounterOnlyCountsAndWriterIsBounded) {
    PstWriter c = pst_counter();
    EXPECT_EQ(pst_w_u32(&c, 1), 1);
    EXPECT_EQ(pst_w_u16(&c, 2), 1);
    EXPECT_EQ(pst_w_u8(&c, 3), 1);
    EXPECT_EQ(pst_w_u64(&c, 4), 1);
    EXPECT_EQ(pst_w_bytes(&c, nullptr, 5), 1);
    EXPECT_EQ(c.count, 20u);

    uint8_t buf[6] = {};
    PstWriter w = pst_writer(buf, sizeof buf);
    EXPECT_EQ(pst_w_i32(&w, -2), 1);
    EXPECT_EQ(pst_w_u32(&w, 7), 0);  // only 2 bytes left: refused, nothing written
    EXPECT_EQ(w.count, 4u);
    EXPECT_EQ(pst_w_i16(&w, 0x1234), 1);
    EXPECT_EQ(pst_w_u8(&w, 1), 0);
    const uint8_t want[6] = {0xFE, 0xFF, 0xFF, 0xFF, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(buf, want, 6), 0);
    EXPECT_EQ(pst_w_u32(nullptr, 1), 0);

    PstWriter no_end{buf, nullptr, 0};
    EXPECT_EQ(pst_w_u8(&no_end, 1), 0);
}

TEST(PstIo, ReaderRoundTripsAndStopsAtTheEnd) {
    uint8_t buf[32];
    PstWriter w = pst_writer(buf, sizeof buf);
    ASSERT_TRUE(pst_w_u64(&w, 0x0102030405060708ull));
    ASSERT_TRUE(pst_w_i32(&w, -5));
    ASSERT_TRUE(pst_w_i16(&w, -3));
    ASSERT_TRUE(pst_w_u8(&w, 0xAB));
    ASSERT_TRUE(pst_w_bytes(&w, "xyz", 3));
    PstReader r = pst_reader(buf, size_t(w.count));
    uint64_t a;
    int32_t b;
    int16_t c;
    uint8_t d;
    char e[3];
    ASSERT_TRUE(pst_r_u64(&r, &a));
    ASSERT_TRUE(pst_r_i32(&r, &b));
    ASSERT_TRUE(pst_r_i16(&r, &c));
    ASSERT_TRUE(pst_r_u8(&r, &d));
    EXPECT_EQ(pst_r_remaining(&r), 3u);
    uint32_t too_big;
    EXPECT_EQ(pst_r_u32(&r, &too_big), 0);
    EXPECT_EQ(pst_r_remaining(&r), 3u);
    ASSERT_TRUE(pst_r_bytes(&r, e, 3));
    EXPECT_EQ(a, 0x0102030405060708ull);
    EXPECT_EQ(b, -5);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(d, 0xAB);
    EXPECT_EQ(std::string(e, 3), "xyz");
    EXPECT_EQ(pst_r_u8(&r, &d), 0);
    PstReader null_reader = pst_reader(nullptr, 4);
    EXPECT_EQ(pst_r_u8(&null_reader, &d), 0);
}
