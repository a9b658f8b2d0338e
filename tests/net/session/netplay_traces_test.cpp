// The Start and CD bisect traces, the pad log and trace, and the cold reset,
// on a session record set up by hand. Switches are set in the environment
// and read again after np_traces_test_reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "devices/sio.h"
#include "net/netplay_boot.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "net/session/netplay_traces.h"

namespace netplay_traces_test {

const char* const kSwitches[] = {"PSX_START_BISECT", "PSX_START_CONSUMER", "PSX_RB_CD_BISECT", "PSX_RB_CD_BISECT_ARM",
                                 "PSX_RB_PAD_LOG",   "PSX_RB_PAD_TRACE"};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class NetplayTracesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* s : kSwitches) unsetenv(s);
        np_traces_test_reset();
        sio_init();
        session_ = std::make_unique<rnet_session>();
        session_->link_state = RNET_LINK_RUNNING;
        session_->sim_tick = 100;
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np_side = NetplaySideState{};
        for (int& p : g_np_side.port_map) p = -1;
    }
    void TearDown() override {
        for (const char* s : kSwitches) unsetenv(s);
        np_traces_test_reset();
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        g_np_side = NetplaySideState{};
    }
    void start_match(int local_slot) {
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np.local_slot = local_slot;
    }
    // Switches are read once: set them, forget the cached values and read
    // them again, so that the banners are out of the way.
    void set_switch(const char* name, const char* value) {
        setenv(name, value, 1);
        np_traces_test_reset();
        ::testing::internal::CaptureStderr();
        psx_start_bisect_enabled();
        psx_start_consumer_enabled();
        np_pad_diag_enabled();
        ::testing::internal::GetCapturedStderr();
    }
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplayTracesTest, SwitchesAreOnOnlyForExactlyOneAndAnnounceOnce) {
    const struct {
        const char* name;
        int (*read)();
        const char* banner;
    } switches[] = {
        {"PSX_START_BISECT", psx_start_bisect_enabled, "kestrix: start-bisect ON"},
        {"PSX_START_CONSUMER", psx_start_consumer_enabled, "kestrix: start-consumer ON"},
        {"PSX_RB_PAD_TRACE", np_pad_trace_enabled, "kestrix: rb pad-trace ON"},
        {"PSX_RB_PAD_LOG", np_pad_diag_enabled, "kestrix: rb pad-log ON"},
    };
    for (const auto& s : switches) {
        for (const char* off : {"1x", "2", "11", "0", ""}) {
            setenv(s.name, off, 1);
            np_traces_test_reset();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(s.read(), 0) << s.name << "=" << off;
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        }
        setenv(s.name, "1", 1);
        np_traces_test_reset();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(s.read(), 1) << s.name;
        EXPECT_EQ(s.read(), 1) << s.name;
        EXPECT_EQ(count(::testing::internal::GetCapturedStderr(), s.banner), 1u) << s.name;
        unsetenv(s.name);
    }
}

TEST_F(NetplayTracesTest, StartBisectLineWritesSamplesAsNaOneOrZero) {
    set_switch("PSX_START_BISECT", "1");
    ::testing::internal::CaptureStderr();
    psx_start_bisect_log("cap", 42, -1, 7, 0, -5, 1, 0, 2);
    psx_start_bisect_log(nullptr, 43, 0, 0, 0, 0, 0, 0, 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: start-bisect n=1 mode=offline path=cap wall_ms="), std::string::npos) << err;
    EXPECT_NE(err.find(" sim=42 sdl=na cap=1 deb=0 sio=na latch=1 tip_hold=0 resim=1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("kestrix: start-bisect n=2 mode=offline path=? "), std::string::npos) << err;
}

TEST_F(NetplayTracesTest, StartConsumerWritesOneLinePerChangeOfSlotZeroToTwo) {
    set_switch("PSX_START_CONSUMER", "1");
    ::testing::internal::CaptureStderr();
    psx_start_consumer_note(3, 10, 0xFFF7);    // no such slot
    psx_start_consumer_note(0, 10, 0xFFFF);    // first line: no edge
    psx_start_consumer_note(0, 10, 0xFFFF);    // same tick and bit
    psx_start_consumer_note(0, 11, 0xFFF7);    // pressed
    psx_start_consumer_note(0, 12, 0xFFFF);    // released
    psx_start_consumer_note(0, 13, 0xFFFF);    // a new tick, unchanged bit
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "kestrix: start-consumer n="), 4u) << err;
    EXPECT_EQ(err.find("slot=3"), std::string::npos) << err;
    EXPECT_NE(err.find("n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff"), std::string::npos) << err;
    EXPECT_NE(err.find("n=2 mode=offline sim=11 slot=0 start=1 edge=↓ buttons=fff7"), std::string::npos) << err;
    EXPECT_NE(err.find("n=3 mode=offline sim=12 slot=0 start=0 edge=↑"), std::string::npos) << err;
    EXPECT_NE(err.find("n=4 mode=offline sim=13 slot=0 start=0 edge=- "), std::string::npos) << err;
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
}

TEST_F(NetplayTracesTest, CdBisectWindowComesFromAnOrderedPair) {
    const struct {
        const char* value;
        uint32_t first, last;
    } cases[] = {{"200-100", 150, 250}, {"-5", 150, 250}, {"100-180", 100, 180}, {"1", 150, 250},
                 {"7-7", 7, 7},         {"a-9", 150, 250}};
    for (const auto& c : cases) {
        set_switch("PSX_RB_CD_BISECT", c.value);
        ::testing::internal::CaptureStderr();
        const NpCdBisectView v = np_cd_bisect_view();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(v.on, 1) << c.value;
        EXPECT_EQ(v.first, c.first) << c.value;
        EXPECT_EQ(v.last, c.last) << c.value;
        EXPECT_NE(err.find("kestrix: rb CD bisect ON sim=" + std::to_string(c.first) + ".." +
                           std::to_string(c.last) + " +arm=48 "),
                  std::string::npos)
            << err;
    }
    for (const char* off : {"0", "", "0-9"}) {
        set_switch("PSX_RB_CD_BISECT", off);
        EXPECT_EQ(np_cd_bisect_view().on, 0) << off;
        EXPECT_EQ(psx_netplay_cd_bisect_active("cd-cmd"), 0);
    }
    const struct {
        const char* value;
        uint32_t arm;
    } arms[] = {{"100", 100}, {"0", 48}, {"4096", 48}, {"4095", 4095}, {"x", 48}};
    for (const auto& a : arms) {
        setenv("PSX_RB_CD_BISECT", "1", 1);
        set_switch("PSX_RB_CD_BISECT_ARM", a.value);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(np_cd_bisect_view().arm_len, a.arm) << a.value;
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(NetplayTracesTest, CdBisectArmingEndsAtTheLastTickWithoutWrapping) {
    np_cd_bisect_test_set(1, 150, 250, 48);
    ::testing::internal::CaptureStderr();
    psx_netplay_cd_bisect_arm(4294967290u, 48);
    EXPECT_EQ(np_cd_bisect_view().armed_end, 0xFFFFFFFFu);
    psx_netplay_cd_bisect_arm(1000, 0);
    EXPECT_EQ(np_cd_bisect_view().armed_end, 1048u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kestrix: rb CD bisect arm sim=1000..1047 (media flush_resume)"), std::string::npos) << err;
    // Armed, a tick below the end is wanted with a match; without one any
    // arming is.
    start_match(0);
    EXPECT_EQ(np_cd_bisect_active_at(1047), 1);
    EXPECT_EQ(np_cd_bisect_active_at(1048), 0);
    g_np.active = 0;
    EXPECT_EQ(np_cd_bisect_active_at(5000), 1);
    np_cd_bisect_reset_arming();
    EXPECT_EQ(np_cd_bisect_active_at(5000), 0);
}

TEST_F(NetplayTracesTest, CdBisectTickLineOncePerTickInsideTheWindow) {
    CPUState cpu{};
    g_np.cpu = &cpu;
    start_match(0);
    np_cd_bisect_test_set(1, 150, 250, 48);
    const struct {
        uint32_t tick;
        bool line;
    } ticks[] = {{149, false}, {251, false}, {150, true}, {150, false}, {250, true}};
    for (const auto& t : ticks) {
        ::testing::internal::CaptureStderr();
        np_cd_bisect_tick(t.tick);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(err, "kestrix: rb cd-bisect sim=" + std::to_string(t.tick) + " cyc="), t.line ? 1u : 0u)
            << t.tick << ": " << err;
    }
    // Without a CPU bound to the match nothing is written.
    g_np.cpu = nullptr;
    ::testing::internal::CaptureStderr();
    np_cd_bisect_tick(200);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(NetplayTracesTest, StartPressAfterAReleaseGetsAVerdictByGap) {
    set_switch("PSX_RB_PAD_TRACE", "1");
    start_match(0);
    const struct {
        uint32_t press;
        const char* verdict;  // null: none
    } cases[] = {{102, "VERDICT pulse src=stage sim=102 gap_after_up=2 (bounce/debounce hole ≤2) tip_hold=0"},
                 {100, "VERDICT pulse src=stage sim=100 gap_after_up=0 "},
                 {130, "VERDICT multipress src=stage sim=130 gap_after_up=30 (capture saw multiple Start periods)"},
                 {160, "VERDICT multipress src=stage sim=160 gap_after_up=60 "},
                 {161, nullptr}};
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        np_pad_trace_start_up(100);
        np_pad_trace_start_down("stage", c.press);
        // The pending release is spent: a second press has no verdict.
        np_pad_trace_start_down("stage", c.press + 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(count(err, "VERDICT"), c.verdict ? 1u : 0u) << c.press << ": " << err;
        if (c.verdict) {
            EXPECT_NE(err.find(c.verdict), std::string::npos) << err;
        }
        EXPECT_EQ(np_pad_trace_last_stage_press(), int64_t(c.press + 1));
    }
}

TEST_F(NetplayTracesTest, PadEdgeOfAnotherSlotIsLoggedWithoutAVerdict) {
    set_switch("PSX_RB_PAD_TRACE", "1");
    start_match(0);
    ::testing::internal::CaptureStderr();
    np_pad_log_edge("sio", 0, 50, 0xFFFF, 0xFFFF);        // no change
    np_pad_log_edge("stage", 1, 100, 0xFFF7, 0xFFFF);     // another peer's release
    np_pad_log_edge("stage", 1, 101, 0xFFFF, 0xFFF7);     // and press
    np_pad_log_edge("stage", 0, 100, 0xFFF7, 0xFFFF);     // own release
    np_pad_log_edge("sio", 0, 101, 0xFFFF, 0xFFF7);       // not a traced source
    np_pad_log_edge("stage", 0, 101, 0xFFFF, 0xBFF7);     // own press
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "kestrix: rb pad-edge "), 5u) << err;
    EXPECT_NE(err.find("kestrix: rb pad-edge stage slot=1 sim=100 buttons=fff7→ffff press=0000 release=0008 START↑\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("kestrix: rb pad-edge stage slot=0 sim=101 buttons=ffff→bff7 press=4008 release=0000 START↓\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count(err, "VERDICT"), 1u) << err;
    EXPECT_NE(err.find("VERDICT pulse src=stage sim=101 gap_after_up=1 "), std::string::npos) << err;
}

TEST_F(NetplayTracesTest, DeviceSampleIsWrittenFirstAndOnChange) {
    set_switch("PSX_RB_PAD_TRACE", "1");
    ::testing::internal::CaptureStderr();
    psx_netplay_pad_trace_dev(1, 0, 0, 0xFFFF);  // no match: nothing
    start_match(0);
    psx_netplay_pad_trace_dev(1, 0, 0, 0xFFFF);
    psx_netplay_pad_trace_dev(1, 0, 0, 0xFFFF);
    psx_netplay_pad_trace_dev(0, 1, 1, 0xFFF7);
    session_->sim_tick = 101;
    psx_netplay_pad_trace_dev(0, 1, 0, 0xFFFF);
    session_->sim_tick = 102;
    psx_netplay_pad_trace_dev(0, 1, 1, 0xFFF7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "kestrix: rb pad-trace dev "), 4u) << err;
    EXPECT_NE(err.find("dev sim=100 ms="), std::string::npos) << err;
    EXPECT_NE(err.find(" card=1 fallback=0 sdl_start=0 start_bit=0 buttons=ffff→ffff tip_hold=0 resim=0 episode=0 D=0\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" card=0 fallback=1 sdl_start=1 start_bit=1 buttons=ffff→fff7 START↓ "), std::string::npos)
        << err;
    EXPECT_NE(err.find(" start_bit=0 buttons=fff7→ffff START↑ "), std::string::npos) << err;
    EXPECT_NE(err.find("VERDICT pulse src=dev sim=102 gap_after_up=1 "), std::string::npos) << err;
}

TEST_F(NetplayTracesTest, SioApplicationLogsEdgesPerPortAndNotesTheConsumer) {
    setenv("PSX_RB_PAD_LOG", "1", 1);
    set_switch("PSX_START_CONSUMER", "1");
    start_match(0);
    PsxNetPad pad{};
    pad.present = 1;
    ::testing::internal::CaptureStderr();
    pad.buttons = 0xFFFF;
    apply_pad_slot(1, &pad);  // first sample equals the released default
    pad.buttons = 0xFFF7;
    apply_pad_slot(1, &pad);
    apply_pad_slot(1, &pad);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "kestrix: rb pad-edge sio slot=1 sim=100 buttons=ffff→fff7 press=0008"), 1u) << err;
    EXPECT_EQ(count(err, "kestrix: rb pad-edge "), 1u) << err;
    EXPECT_EQ(count(err, "kestrix: start-consumer "), 2u) << err;
    EXPECT_NE(err.find("mode=online sim=100 slot=1 start=1 edge=↓"), std::string::npos) << err;
}

TEST_F(NetplayTracesTest, ColdResetForgetsTraceMemoriesButKeepsTheMatch) {
    set_switch("PSX_RB_PAD_TRACE", "1");
    start_match(0);
    g_np.input_delay = 3;
    np_cd_bisect_test_set(1, 150, 250, 48);
    ::testing::internal::CaptureStderr();
    psx_netplay_cd_bisect_arm(500, 10);
    psx_netplay_pad_trace_dev(1, 0, 0, 0xFFF7);
    np_pad_trace_start_up(90);
    np_pad_trace_start_down("stage", 95);
    np_pad_trace_start_up(96);
    g_np_starv.latched = 1;
    g_np_starv.failed_admissions = 5;
    ::testing::internal::GetCapturedStderr();

    psx_netplay_cold_reset();

    EXPECT_EQ(np_cd_bisect_view().armed_end, 0u);
    EXPECT_EQ(np_pad_trace_last_stage_press(), -1);
    EXPECT_EQ(g_np_starv.latched, 0);
    EXPECT_EQ(g_np_starv.failed_admissions, 0);
    EXPECT_EQ(g_np.active, 1);
    EXPECT_EQ(g_np.session, session_.get());
    EXPECT_EQ(g_np.input_delay, 3);
    ::testing::internal::CaptureStderr();
    // No pending release: a press has no verdict; the device is unknown
    // again, so the same sample is written.
    np_pad_trace_start_down("stage", 97);
    psx_netplay_pad_trace_dev(1, 0, 0, 0xFFF7);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(err, "VERDICT"), 0u) << err;
    EXPECT_NE(err.find("buttons=ffff→fff7 START↓"), std::string::npos) << err;
}

}  // namespace netplay_traces_test
