// Raw in-memory snapshots of the pad_game machine: written into a heap
// buffer, checked with named reasons, loaded back (or refused with a line),
// and captured again into the same buffer without growing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/scheduler.h"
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
    // A failed save sets the out pointer to null: free the buffer first.
    std::free(data);
    EXPECT_EQ(boot_state_save_buffer_raw(nullptr, 1, 2, &data, &size), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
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

// The clock as the devices see it: the counter, the cycles since VBlank and
// the root counters.
struct DeviceClock {
    uint64_t cycles = 0;
    uint32_t since_vblank = 0;
    uint16_t counters[3] = {};
    uint32_t modes[3] = {}, toggles[3] = {}, remainders[3] = {};
    uint16_t targets[3] = {};
    bool operator==(const DeviceClock& o) const {
        return cycles == o.cycles && since_vblank == o.since_vblank &&
               std::memcmp(counters, o.counters, sizeof counters) == 0 &&
               std::memcmp(modes, o.modes, sizeof modes) == 0 && std::memcmp(targets, o.targets, sizeof targets) == 0 &&
               std::memcmp(toggles, o.toggles, sizeof toggles) == 0 &&
               std::memcmp(remainders, o.remainders, sizeof remainders) == 0;
    }
};

DeviceClock device_clock() {
    DeviceClock c;
    c.cycles = psx_get_cycle_count();
    c.since_vblank = interrupts_get_cycles_since_vblank();
    timers_get_snapshot(c.counters, c.modes, c.targets, c.toggles, c.remainders);
    return c;
}

// Saves a state, runs `frames` frames, loads the state and runs them again:
// the second run reaches the machine the first reached (registers, RAM and
// VRAM, the clock and the counters).
void expect_saved_state_runs_on_as_straight(kxstate::GuestMachine& machine, int frames) {
    uint8_t* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(boot_state_save_buffer_raw(&machine.cpu, 1, 2, &data, &size), 1);
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(machine.run_frame());
    const DeviceClock live = device_clock();
    const uint64_t live_digest = kxstate::GuestMachine::digest();
    const CPUState live_cpu = machine.cpu;
    const int loaded = boot_state_load_buffer(data, size, 1, 2, &machine.cpu);
    std::free(data);
    ASSERT_EQ(loaded, 1);
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(machine.run_frame());
    const DeviceClock again = device_clock();
    EXPECT_EQ(again.cycles, live.cycles);
    EXPECT_TRUE(again == live) << "counter 2 at " << again.counters[2] << " against " << live.counters[2];
    EXPECT_EQ(kxstate::GuestMachine::digest(), live_digest);
    EXPECT_EQ(std::memcmp(machine.cpu.gpr, live_cpu.gpr, sizeof live_cpu.gpr), 0);
    EXPECT_EQ(machine.cpu.pc, live_cpu.pc);
}

// Devices may lag the counter between services. A snapshot taken while they
// do, loaded back, runs on to the same clock as the machine it was taken
// from: the cycles the devices had yet to see are not lost.
TEST_F(BootStateBuffer, ALoadTakenWhileTheDevicesLagRunsOnToTheSameClock) {
    int lagging = 0;
    for (int f = 0; f < 120 && lagging < 3; ++f) {
        ASSERT_TRUE(machine_.run_frame());
        if (psx_devices_time() == psx_cycle_count) continue;
        ++lagging;
        uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(boot_state_save_buffer_raw(&machine_.cpu, 1, 2, &data, &size), 1);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(machine_.run_frame());
        const DeviceClock live = device_clock();
        const uint64_t live_digest = kxstate::GuestMachine::digest();
        const uint32_t live_pc = machine_.cpu.pc;
        ASSERT_EQ(boot_state_load_buffer(data, size, 1, 2, &machine_.cpu), 1);
        std::free(data);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(machine_.run_frame());
        EXPECT_TRUE(device_clock() == live) << "frame " << machine_.frame << ": since VBlank "
                                             << device_clock().since_vblank << " against " << live.since_vblank;
        EXPECT_EQ(kxstate::GuestMachine::digest(), live_digest);
        EXPECT_EQ(machine_.cpu.pc, live_pc);
    }
    EXPECT_GT(lagging, 0) << "no frame ended with the devices behind the counter";
}

// timer_wait polls a root counter's flag with interrupts off, so its counters
// are read between device events all the time; a state is taken some turns
// of its wait after a service, with reads since. Saved there, loaded and run
// on, it reaches the machine the straight run reached: registers, RAM and
// VRAM, the clock and the counters.
TEST(BootStateTimerPolling, AStateSavedBetweenCounterReadsRunsOnAsTheStraightRun) {
    kxstate::GuestMachine machine;
    std::string why;
    ASSERT_TRUE(machine.boot(&why, "timer_wait")) << why;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(machine.run_frame());
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        kxstate::GuestMachine::stop_entries_later(3 + 5 * round);
        ASSERT_NO_FATAL_FAILURE(expect_saved_state_runs_on_as_straight(machine, 3));
    }
    // The program saw its counter's targets all along.
    EXPECT_GT(kxstate::GuestMachine::game_word(0), 100u);
    machine.shut();
}

// gpu_wait feeds GP0 by hand right after each VBlank: the words that keep
// every device event leave the devices behind the counter. A state saved
// there, loaded and run on, reaches the machine the straight run reached.
TEST(BootStateGpuWrites, AStateSavedWhileGp0WordsLeftTheDevicesBehindRunsOnAsTheStraightRun) {
    kxstate::GuestMachine machine;
    std::string why;
    ASSERT_TRUE(machine.boot(&why, "gpu_wait")) << why;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(machine.run_frame());
    int lagging = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        kxstate::GuestMachine::stop_entries_later(2 + 7 * round);
        ASSERT_TRUE(machine.run_frame());
        if (psx_devices_time() != psx_cycle_count) ++lagging;
        ASSERT_NO_FATAL_FAILURE(expect_saved_state_runs_on_as_straight(machine, 2));
    }
    EXPECT_GT(lagging, 0) << "no stop found the devices behind the counter";
    machine.shut();
}

}  // namespace boot_state_test
