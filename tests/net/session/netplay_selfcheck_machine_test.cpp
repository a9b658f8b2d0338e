// The determinism self-check on the pad_game guest program: the frame step
// and the rewind run in the VBlank callback, as the host frame runs them, and
// the window snapshot is taken at the interrupt check's poll.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/exec_services.h"
#include "core/guest_kernel.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/session/netplay_selfcheck.h"
#include "state/guest_machine.h"

namespace netplay_selfcheck_machine_test {

// The run ends once two windows passed or after a bound of frames.
constexpr int kMaxFrames = 600;
int s_frames = 0;

bool done() { return s_frames >= kMaxFrames || np_selfcheck_view().passes >= 2; }

void on_vblank() {
    ++s_frames;
    psx_selfcheck_finish_frame(0);
    psx_selfcheck_flush_load();
    if (done()) psx_interp_set_watch_blocks(1);
}

// Stops at the first safe block entry once done.
int watch(CPUState* c, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BLOCK || !done()) return 0;
    if (psx_get_in_exception() || !psx_irq_resume_context_snapshot_safe_at(pc)) return 0;
    psx_interp_set_watch_blocks(0);
    c->pc = pc;
    psx_scheduler_escape(PSX_ESC_STOP, 0);
    return 0;
}

const char* const kSettings[] = {"PSX_RB_SELFCHECK", "PSX_RB_SELFCHECK_SPAN", "PSX_RB_SELFCHECK_INTERVAL",
                                 "PSX_RB_SELFCHECK_FAULT", "PSX_RB_SELFCHECK_PRIME"};

class SelfCheckMachine : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* s : kSettings) unsetenv(s);
        np_selfcheck_test_reset();
        psx_hle_scheduler_set_default(1);
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        fntrace_set_game_started(1);
        gpu_set_vblank_callback(on_vblank);
        psx_interp_set_watch(watch);
        psx_interp_set_watch_blocks(0);
        s_frames = 0;
    }
    void TearDown() override {
        machine_.shut();
        for (const char* s : kSettings) unsetenv(s);
        np_selfcheck_test_reset();
        psx_hle_scheduler_set_default(0);
        fntrace_set_game_started(0);
    }
    // Runs with the check on until two windows passed; its log.
    std::string run() {
        ::testing::internal::CaptureStderr();
        psx_selfcheck_init(&machine_.cpu, 1, 2);
        np_selfcheck_test_set_next_window(5);
        s_frames = 0;
        psx_scheduler_run(&machine_.cpu);
        return ::testing::internal::GetCapturedStderr();
    }
    kxstate::GuestMachine machine_;
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(SelfCheckMachine, EveryWindowPassesAndAnInjectedFaultIsCaughtCold) {
    const struct {
        const char* fault;
        const char* prime;
        const char* cold;  // null: no cold mismatch
        size_t replays;    // rewinds of the first window
    } cases[] = {{"0", "1", nullptr, 4}, {"1", "0", "kestrix: selfcheck win#1 COLD idx=4 parts=ram ", 3}};
    for (const auto& c : cases) {
        np_selfcheck_test_reset();
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", "8", 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "120", 1);
        setenv("PSX_RB_SELFCHECK_FAULT", c.fault, 1);
        setenv("PSX_RB_SELFCHECK_PRIME", c.prime, 1);
        const std::string err = run();
        EXPECT_NE(err.find("kestrix: selfcheck win#1 snap boundary="), std::string::npos) << err;
        EXPECT_NE(err.find("kestrix: selfcheck win#1 PASS warm-resim(#2vs#3) 8/8; "), std::string::npos) << err;
        EXPECT_EQ(count(err, "kestrix: selfcheck win#1 load ambient pre "), c.replays) << err;
        EXPECT_EQ(count(err, "FAIL"), 0u) << err;
        EXPECT_EQ(count(err, "aborted"), 0u) << err;
        if (c.cold) {
            EXPECT_NE(err.find(c.cold), std::string::npos) << err;
            EXPECT_NE(err.find("kestrix: selfcheck win#1 fault injected idx=4\n"), std::string::npos) << err;
        } else {
            EXPECT_EQ(count(err, "COLD"), 0u) << err;
        }
        // The second window starts an interval after the first ended.
        EXPECT_NE(err.find("kestrix: selfcheck win#2 PASS"), std::string::npos) << err;
        EXPECT_EQ(np_selfcheck_view().passes, 2u);
    }
}

}  // namespace netplay_selfcheck_machine_test
