// Raw in-memory snapshots of the pad_game machine: written into a heap
// buffer, checked with named reasons, loaded back (or refused with a line),
// and captured again into the same buffer without growing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "guest_machine.h"
#include "state/boot_state.h"

namespace boot_state_test {

class BootStateBuffer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(machine_.run_frame());
    }
    void TearDown() override { machine_.shut(); }
    kxstate::GuestMachine machine_;
};

TEST_F(BootStateBuffer, SaveCheckLoadRoundTrip) {
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&machine_.cpu, 1, 2, &data, &size), 1);
    ASSERT_NE(data, nullptr);
    char reason[128] = "x";
    EXPECT_TRUE(boot_state_check_buffer(data, size, 1, 2, reason, sizeof reason));
    EXPECT_STREQ(reason, "");
    const uint64_t saved = kxstate::GuestMachine::digest();
    const CPUState saved_cpu = machine_.cpu;
    ASSERT_TRUE(machine_.run_frame());
    ASSERT_NE(kxstate::GuestMachine::digest(), saved);
    EXPECT_EQ(boot_state_load_buffer(data, size, 1, 2, &machine_.cpu), 1);
    EXPECT_EQ(kxstate::GuestMachine::digest(), saved);
    EXPECT_EQ(machine_.cpu.pc, saved_cpu.pc);
    EXPECT_EQ(boot_state_save_buffer_raw(nullptr, 1, 2, &data, &size), 0);
    std::free(data);
}

TEST_F(BootStateBuffer, CheckNamesWhyAndLoadRefusesWithALine) {
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&machine_.cpu, 1, 2, &data, &size), 1);
    struct Case {
        const char* name;
        const uint8_t* data;
        size_t size;
        const char* reason;
    } const cases[] = {
        {"null", nullptr, 100, "missing_or_truncated"},
        {"short", data, 35, "missing_or_truncated"},
        {"huge", data, kBootStateMaxBytes + 1, "too_large"},
        {"cut", data, size - 100, nullptr},
    };
    for (const Case& c : cases) {
        char reason[128] = "";
        EXPECT_FALSE(boot_state_check_buffer(c.data, c.size, 1, 2, reason, sizeof reason)) << c.name;
        if (c.reason) EXPECT_STREQ(reason, c.reason) << c.name;
        EXPECT_NE(reason[0], 0) << c.name;
    }
    const uint64_t before = kxstate::GuestMachine::digest();
    data[0] ^= 0xFF;
    char reason[128] = "";
    EXPECT_FALSE(boot_state_check_buffer(data, size, 1, 2, reason, sizeof reason));
    EXPECT_STREQ(reason, "not a savestate");
    EXPECT_FALSE(boot_state_check_buffer(data, size, 1, 2, nullptr, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(data, size, 1, 2, &machine_.cpu), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject — not a savestate\n");
    EXPECT_EQ(kxstate::GuestMachine::digest(), before);
    std::free(data);
}

TEST_F(BootStateBuffer, CaptureReusesABufferThatIsLargeEnough) {
    uint8_t* data = nullptr;
    size_t capacity = 0, size = 0;
    ASSERT_EQ(boot_state_capture_into(&machine_.cpu, &data, &capacity, &size), 1);
    ASSERT_GE(capacity, size);
    const uint8_t* first = data;
    ASSERT_TRUE(machine_.run_frame());
    ASSERT_EQ(boot_state_capture_into(&machine_.cpu, &data, &capacity, &size), 1);
    EXPECT_EQ(data, first);
    EXPECT_EQ(boot_state_vram_mirror_reset(7), 7);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_FALSE(boot_state_last_vram_incremental());
    std::free(data);
}

}  // namespace boot_state_test
