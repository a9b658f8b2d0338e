#include <gtest/gtest.h>

#include <string>

#include "exec/abi/machine_entry.h"

namespace {

std::string put(const std::string& text) {
    ::testing::internal::CaptureStderr();
    for (char c : text) psx_guest_tty_putchar(c);
    return ::testing::internal::GetCapturedStderr();
}

TEST(GuestTty, LinesArePrintedAndCarriageReturnsDropped) {
    psx_guest_tty_reset();
    EXPECT_EQ(put("hello\r\n"), "tty: hello\n");
    // 300 characters: a full line of 256, the rest waits for its line end.
    const std::string long_line(300, 'x');
    EXPECT_EQ(put(long_line), "tty: " + std::string(256, 'x') + "\n");
    EXPECT_EQ(put("\n"), "tty: " + std::string(44, 'x') + "\n");
}

TEST(GuestTty, SnapshotCopiesTheNewestCharactersOldestFirst) {
    psx_guest_tty_reset();
    put("abc\n");
    uint64_t total = 0;
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
    EXPECT_EQ(total, 4u);
    char buf[8] = {};
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 2, &total), 2u);
    EXPECT_EQ(std::string(buf, 2), "c\n");
    EXPECT_EQ(psx_guest_tty_snapshot(buf, 8, nullptr), 4u);
    EXPECT_EQ(std::string(buf, 4), "abc\n");
    // The ring keeps the newest 64 KiB.
    put(std::string(70000, 'y'));
    char last[4];
    EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 100000, &total), 65536u);
    EXPECT_EQ(total, 70004u);
    EXPECT_EQ(psx_guest_tty_snapshot(last, 4, nullptr), 4u);
    EXPECT_EQ(std::string(last, 4), "yyyy");
    put("\n");
}

}  // namespace

namespace {

TEST(GuestTty, ControlCharactersAreMaskedOnlyInThePrintedLine) {
    psx_guest_tty_reset();
    const std::string raw = std::string("a\x1b[2J\tb\x7f") + "\xe3\x81\x82" + std::string(1, '\0') + "z\n";
    EXPECT_EQ(put(raw), std::string("tty: a?[2J\tb?\xe3\x81\x82?z\n"));
    char buf[32];
    const uint32_t n = psx_guest_tty_snapshot(buf, sizeof buf, nullptr);
    EXPECT_EQ(std::string(buf, n), raw) << "the ring keeps the raw bytes";
}

}  // namespace
