// Rewind: the ring captures the running machine every few frames, its
// browser steps back through what it holds, and confirming puts the machine
// back exactly as it was then; running on from there repeats the frames as
// they were. Bad configurations leave rewind off with a message.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cdrom/cdrom_services.h"
#include "core/state_services.h"
#include "guest_machine.h"
#include "state/boot_services.h"
#include "state/rewind_ring.h"
#include "state/session_services.h"

namespace rewind_buffer {

namespace {

using kxstate::GuestMachine;

// The player's input of a frame: the d-pad and the face buttons come and go.
uint16_t script(uint64_t frame) {
    static const uint16_t kWords[] = {0xFFFF, 0xFFEF, 0xFFDF, 0xBFFF, 0xFF7F, 0xDFBF, 0xFFFF, 0xBFDF};
    return kWords[(frame / 7) % (sizeof kWords / sizeof kWords[0])];
}

struct Seen {
    std::vector<uint8_t> ram, vram;
    CPUState cpu{};
};

Seen look(const CPUState& cpu) {
    Seen s;
    s.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + memory_get_ram_bytes());
    const uint8_t* v = reinterpret_cast<const uint8_t*>(gpu_get_vram_ptr());
    s.vram.assign(v, v + kxstate::kVramBytes);
    s.cpu = cpu;
    return s;
}

void expect_cpu_equal(const CPUState& a, const CPUState& b) {
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(0, std::memcmp(a.gpr, b.gpr, sizeof a.gpr));
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(0, std::memcmp(a.cop0, b.cop0, sizeof a.cop0));
    EXPECT_EQ(0, std::memcmp(a.gte_data, b.gte_data, sizeof a.gte_data));
    EXPECT_EQ(0, std::memcmp(a.gte_ctrl, b.gte_ctrl, sizeof a.gte_ctrl));
    EXPECT_EQ(a.load_delay_reg, b.load_delay_reg);
    EXPECT_EQ(a.load_delay_value, b.load_delay_value);
}

class RewindGuest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        psx_rewind_set_enabled(1);
        psx_rewind_configure(50, 15, 0);
        psx_rewind_set_title_blocked(0);
    }
    void TearDown() override {
        psx_rewind_shutdown();
        machine_.shut();
    }

    // One frame as the host would run it: the pad set for the frame, then
    // at the safe point after its VBlank the frame noted and the ring polled.
    bool frame() {
        sio_set_pad_state_slot(0, script(machine_.frame));
        if (!machine_.run_frame()) return false;
        psx_rewind_note_frame();
        psx_rewind_poll(&machine_.cpu, machine_.cpu.pc);
        return true;
    }

    // The browser's inputs, each held for one call and then let go.
    static void press(int left, int right, int confirm, int cancel) {
        static uint32_t ticks = 1000;
        psx_rewind_nav_held(left, right, confirm, cancel, ticks += 20);
        psx_rewind_nav_held(0, 0, 0, 0, ticks += 20);
    }

    GuestMachine machine_;
};

TEST_F(RewindGuest, RewindingPutsTheMachineBackAndRunsOnAlike) {
    std::map<uint64_t, Seen> at_capture;
    std::vector<uint64_t> digests(301, 0);
    for (int f = 1; f <= 300; ++f) {
        const uint32_t held = psx_rewind_snap_count();
        ASSERT_TRUE(frame()) << "frame " << f;
        if (psx_rewind_snap_count() != held) at_capture[machine_.frame] = look(machine_.cpu);
        digests[f] = GuestMachine::digest();
    }
    // One snapshot every 15 frames.
    ASSERT_EQ(psx_rewind_snap_count(), 20u);
    ASSERT_EQ(at_capture.size(), 20u);
    EXPECT_EQ(at_capture.begin()->first, 15u);
    EXPECT_GT(GuestMachine::game_word(3), 250u) << "the game ran";

    // Back 120 frames: eight steps from the newest, at frame 300.
    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 1);
    press(0, 0, 0, 0);
    for (int i = 0; i < 8; ++i) press(1, 0, 0, 0);
    press(0, 0, 1, 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    // A load earlier in the program may have left the drive's boost running.
    while (cdrom_savestate_boost_vblanks_remaining() > 0) cdrom_savestate_boost_vblank();
    psx_rewind_poll(&machine_.cpu, machine_.cpu.pc);
    // Like a savestate load, going back speeds the drive through what the
    // game asks of it next.
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);

    const Seen& then = at_capture.at(180);
    const Seen now = look(machine_.cpu);
    EXPECT_TRUE(now.ram == then.ram) << "RAM differs from frame 180's";
    EXPECT_TRUE(now.vram == then.vram) << "VRAM differs from frame 180's";
    expect_cpu_equal(now.cpu, then.cpu);
    // The snapshots after the one gone back to are dropped.
    EXPECT_EQ(psx_rewind_snap_count(), 12u);

    machine_.frame = 180;
    for (int f = 181; f <= 300; ++f) {
        ASSERT_TRUE(frame()) << "frame " << f;
        EXPECT_EQ(GuestMachine::digest(), digests[f]) << "frame " << f << " differs from the first run";
    }
    EXPECT_EQ(psx_rewind_snap_count(), 20u);
}

TEST_F(RewindGuest, BrowserStripAndItsInputs) {
    psx_rewind_configure(50, 1, 0);
    for (int f = 0; f < 6; ++f) ASSERT_TRUE(frame());
    ASSERT_EQ(psx_rewind_snap_count(), 6u);

    uint32_t* px = reinterpret_cast<uint32_t*>(1);
    int w = -1, h = -1;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(psx_rewind_needs_present(), 0);

    psx_rewind_toggle();
    ASSERT_EQ(psx_rewind_is_open(), 1);
    ASSERT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 176);
    // The title in gold on the band, the chosen picture framed in gold.
    int gold = 0;
    for (int i = 0; i < 640 * 30; ++i) gold += px[i] == 0xFFFFD24Du;
    EXPECT_GT(gold, 50);
    EXPECT_EQ(px[(38 - 2) * 640 + 16 + 2 * (112 + 12) + 10], 0xFFFFD24Du);

    // A direction held as the strip opened waits for its release; a press
    // steps once, holding on repeats after a delay. From the newest (6):
    // 5, then 4 and 3 by repeat, then 4 again; confirming there keeps four.
    psx_rewind_nav_held(1, 0, 0, 0, 0);
    psx_rewind_nav_held(0, 0, 0, 0, 10);
    psx_rewind_nav_held(1, 0, 0, 0, 20);
    psx_rewind_nav_held(1, 0, 0, 0, 300);
    psx_rewind_nav_held(1, 0, 0, 0, 380);
    psx_rewind_nav_held(1, 0, 0, 0, 460);
    psx_rewind_nav_held(0, 1, 0, 0, 470);
    psx_rewind_nav_held(0, 0, 0, 0, 480);
    press(0, 0, 1, 0);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    psx_rewind_poll(&machine_.cpu, machine_.cpu.pc);
    EXPECT_EQ(psx_rewind_snap_count(), 4u);

    // Cancel closes without acting; the strip slides away over the ticks.
    psx_rewind_present_tick(900);
    psx_rewind_toggle();
    press(0, 0, 0, 0);
    psx_rewind_present_tick(1000);
    psx_rewind_present_tick(1200);
    EXPECT_FLOAT_EQ(psx_rewind_slide(), 1.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    press(0, 0, 0, 1);
    EXPECT_EQ(psx_rewind_is_open(), 0);
    EXPECT_EQ(psx_rewind_snap_count(), 4u);
    psx_rewind_present_tick(1280);
    EXPECT_GT(psx_rewind_slide(), 0.0f);
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 1) << "shown while it slides away";
    psx_rewind_present_tick(1400);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(psx_rewind_needs_present(), 0);

    // Reopened, the newest is chosen again: one step back keeps three.
    psx_rewind_toggle();
    press(0, 0, 0, 0);
    press(1, 0, 0, 0);
    press(0, 0, 1, 0);
    psx_rewind_poll(&machine_.cpu, machine_.cpu.pc);
    EXPECT_EQ(psx_rewind_snap_count(), 3u);

    // The rewind key closes an open strip.
    psx_rewind_toggle();
    psx_rewind_toggle();
    EXPECT_EQ(psx_rewind_is_open(), 0);
}

TEST_F(RewindGuest, RefusalsAndSwitches) {
    auto refusal = [] {
        testing::internal::CaptureStdout();
        psx_rewind_toggle();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_rewind_is_open(), 0);
        return out;
    };
    EXPECT_EQ(refusal(), "kestrix: rewind: Nothing to rewind to yet\n");
    for (int f = 0; f < 16; ++f) ASSERT_TRUE(frame());
    ASSERT_EQ(psx_rewind_snap_count(), 1u);

    psx_rewind_set_title_blocked(1);
    EXPECT_EQ(refusal(), "kestrix: rewind: Rewind is unavailable in this game mode\n");
    for (int f = 0; f < 16; ++f) ASSERT_TRUE(frame());
    EXPECT_EQ(psx_rewind_snap_count(), 1u) << "nothing is captured while blocked";
    psx_rewind_set_title_blocked(0);

    // A disc change throws the history away.
    EXPECT_EQ(psx_rewind_discard_history(), 1);
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
    EXPECT_EQ(psx_rewind_discard_history(), 0);

    psx_rewind_set_enabled(0);
    EXPECT_EQ(psx_rewind_enabled(), 0);
    EXPECT_EQ(refusal(), "kestrix: rewind: Rewind is off \xE2\x80\x94 enable it in Settings\n");
    for (int f = 0; f < 16; ++f) ASSERT_TRUE(frame());
    EXPECT_EQ(psx_rewind_snap_count(), 0u);
    EXPECT_EQ(psx_rewind_discard_history(), 0) << "0 while rewind is off";
    psx_rewind_set_enabled(1);
    EXPECT_EQ(psx_rewind_enabled(), 1);
    EXPECT_EQ(psx_rewind_hd_residency_bytes(), 0u);
}

TEST_F(RewindGuest, TheRingKeepsItsDepthAndSharesWhatDidNotChange) {
    psx_rewind_configure(4, 1, 0);
    for (int f = 0; f < 10; ++f) ASSERT_TRUE(frame());
    EXPECT_EQ(psx_rewind_snap_count(), 4u);
    // Four whole machines are some 14 MB raw; between frames this game
    // changes little, so the ring holds a small part of that.
    EXPECT_LT(rewind_ring_held_bytes(), size_t(3) << 20);
    RewindSnapInfo info;
    ASSERT_TRUE(rewind_ring_info(0, &info));
    EXPECT_EQ(info.frame, 7u);
    ASSERT_TRUE(rewind_ring_info(3, &info));
    EXPECT_EQ(info.frame, 10u);
    EXPECT_FALSE(rewind_ring_info(4, &info));
}

TEST(RewindConfigure, ValuesOutOfRangeLeaveRewindOff) {
    struct Case {
        const char* name;
        uint32_t depth, interval, fmv;
        bool on;
    } cases[] = {
        {"defaults", 50, 15, 0, true},
        {"largest", 600, 60, 600, true},
        {"no depth", 0, 15, 0, false},
        {"too deep", 601, 15, 0, false},
        {"no interval", 50, 0, 0, false},
        {"interval too long", 50, 61, 0, false},
        {"movie interval below the interval", 50, 30, 10, false},
        {"huge", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
    };
    psx_rewind_set_enabled(1);
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        psx_rewind_configure(c.depth, c.interval, c.fmv);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(psx_rewind_enabled(), c.on ? 1 : 0) << c.name;
        if (c.on)
            EXPECT_EQ(err, "") << c.name;
        else
            EXPECT_NE(err.find("rewind is off"), std::string::npos) << c.name << ": " << err;
    }
    psx_rewind_shutdown();
    EXPECT_EQ(psx_rewind_enabled(), 0);
}

}  // namespace

}  // namespace rewind_buffer
