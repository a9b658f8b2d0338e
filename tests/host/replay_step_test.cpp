// The replay step with a scripted session: exit statuses by outcome, test
// input words, the frame-time log; and the readiness receipt's refusals and
// its invalid-slot receipt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/ready_receipt.h"
#include "host/replay_frame.h"
#include "state/session_services.h"

namespace {

// The scripted session: its state per frame and its recorded results.
std::vector<int> g_states;
size_t g_frame = 0;
int g_result = 0;
int g_play_ok = 0;
int g_boot_path_ok = 0;
std::vector<uint16_t> g_offered;

int sc_state() { return g_frame < g_states.size() ? g_states[g_frame] : 0; }
int sc_result() { return g_result; }
int sc_rec(uint32_t) { return 0; }
int sc_play(const char*) { return g_play_ok; }
int sc_record(const char*) { return 0; }
int sc_power_on(const char*) { return 1; }
void sc_toggle() {}
int sc_boot_path(const char*, const char*, time_t, char* out, size_t size) {
    if (!g_boot_path_ok) return 0;
    std::snprintf(out, size, "/nonexistent/boot.rpl");
    return 1;
}
void sc_verdict(const char*) {}
int sc_boundary(uint16_t word, const uint8_t*, uint16_t*, uint8_t*) {
    g_offered.push_back(word);
    return 0;
}
const ReplaySessionOps kScripted = {sc_state,   sc_result, sc_rec,       sc_play,    sc_record,
                                    sc_power_on, sc_toggle, sc_boot_path, sc_verdict, sc_boundary};

const char* const kEnv[] = {"PSX_REPLAY_FILE",          "PSX_REPLAY_RECORD_FILE", "PSX_REPLAY_RECORD_AT",
                            "PSX_REPLAY_RECORD_FRAMES", "PSX_REPLAY_EXIT_AT_END", "PSX_REPLAY_VERDICT",
                            "PSX_REPLAY_FAST",          "PSX_REPLAY_RECORD_BOOT", "PSX_REPLAY_TEST_INPUT_SEED",
                            "PSX_REPLAY_FRAME_TIMES",   "PSX_OPENXR_READY_FILE",  "PSX_LOAD_SLOT"};

class ReplayStepTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        for (const char* name : kEnv) ::unsetenv(name);
        replay_step_set_session_for_test(&kScripted);
        replay_step_reset_for_test();
        ready_receipt_reset_for_test();
        g_states.clear();
        g_frame = 0;
        g_result = 0;
        g_play_ok = 0;
        g_boot_path_ok = 0;
        g_offered.clear();
        // A death test re-runs this in a fresh copy of the program that exits
        // without tearing down: it takes the folder of the test that started it
        // (the environment is inherited), so the starting test removes it.
        if (const char* inherited = std::getenv("KX_REPLAY_STEP_TEST_DIR")) {
            dir = inherited;
        } else {
            dir = std::filesystem::temp_directory_path() /
                  ("kx_replay_step_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
            ::setenv("KX_REPLAY_STEP_TEST_DIR", dir.c_str(), 1);
            owns_dir = true;
        }
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        for (const char* name : kEnv) ::unsetenv(name);
        replay_step_set_session_for_test(nullptr);
        replay_step_reset_for_test();
        ready_receipt_reset_for_test();
        if (owns_dir) {
            std::filesystem::remove_all(dir);
            ::unsetenv("KX_REPLAY_STEP_TEST_DIR");
        }
    }
    void run(size_t frames) {
        for (g_frame = 0; g_frame < frames; ++g_frame) host_replay_step(-1);
    }
    std::filesystem::path dir;
    bool owns_dir = false;
};

TEST_F(ReplayStepTest, ExitAtEndCountsOnlyAsTheCharacterOne) {
    for (const char* v : {"true", "11", "0", ""}) {
        replay_step_reset_for_test();
        ::setenv("PSX_REPLAY_EXIT_AT_END", v, 1);
        ::setenv("PSX_REPLAY_FILE", "/nonexistent", 1);
        run(1);  // playback failed, but the run goes on
        SUCCEED() << v;
    }
}

TEST_F(ReplayStepTest, VerdictsEndTheRunWithTheirStatus) {
    struct Case {
        const char* what;
        std::vector<int> states;
        int result;
        int status;
    } cases[] = {
        {"matched", {3, 3, 0}, 1, 0},
        {"mismatch", {4, 4, 0}, 2, 3},
        {"failed", {3, 0}, 7, 4},
        {"recording without a file", {2, 2, 0}, 0, 5},
    };
    ::setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
    for (const Case& c : cases) {
        replay_step_reset_for_test();
        g_states = c.states;
        g_result = c.result;
        EXPECT_EXIT(run(c.states.size()), ::testing::ExitedWithCode(c.status), "") << c.what;
    }
}

TEST_F(ReplayStepTest, AReplayThatCannotPlayEndsWithFour) {
    ::setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
    ::setenv("PSX_REPLAY_FILE", "/nonexistent", 1);
    EXPECT_EXIT(run(1), ::testing::ExitedWithCode(4), "");
}

TEST_F(ReplayStepTest, APowerOnRecordingWithoutAFreeNameEndsWithFive) {
    ::setenv("PSX_REPLAY_RECORD_BOOT", "1", 1);
    ::setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
    ::setenv("PSX_REPLAY_RECORD_FILE", "", 1);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "start\n");
            testing::internal::CaptureStdout();
            run(1);
        },
        ::testing::ExitedWithCode(5), "start");
    ::unsetenv("PSX_REPLAY_EXIT_AT_END");
    replay_step_reset_for_test();
    testing::internal::CaptureStdout();
    run(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "replay_osd: Replay not recorded: no free file name in the replays folder\n");
    std::filesystem::remove_all("./replays");
}

TEST_F(ReplayStepTest, TestInputChangesOnlyEveryEighthFrame) {
    ::setenv("PSX_REPLAY_TEST_INPUT_SEED", "12345", 1);
    ::setenv("PSX_REPLAY_RECORD_FILE", (dir / "r.rpl").c_str(), 1);
    ::setenv("PSX_REPLAY_RECORD_AT", "-1", 1);
    g_states.assign(64, 2);
    run(64);
    ASSERT_EQ(g_offered.size(), 64u);
    uint32_t seed = 12345;
    for (size_t f = 0; f < 64; ++f) {
        if (f % 8 == 0) seed = seed * 1664525u + 1013904223u;
        uint16_t want = 0xFFFF;
        if (seed & (1u << 20))
            want = uint16_t(0xFFFF & ~(16u << ((seed >> 28) & 3)) & ~(4096u << ((seed >> 24) & 3)));
        EXPECT_EQ(g_offered[f], want) << f;
        if (f % 8) {
            EXPECT_EQ(g_offered[f], g_offered[f - 1]) << f;
        }
    }
}

TEST_F(ReplayStepTest, FrameTimesAreWrittenOneRowPerFrame) {
    const std::string path = (dir / "times.csv").string();
    ::setenv("PSX_REPLAY_FRAME_TIMES", path.c_str(), 1);
    run(4);  // the first frame starts the clock
    replay_frame_times_write();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string csv = text.str();
    EXPECT_EQ(csv.rfind("vblank,us,state,cycles,pal\n", 0), 0u);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4);
    EXPECT_NE(csv.find("\n2,"), std::string::npos);
    replay_frame_times_begin(nullptr);
}

TEST_F(ReplayStepTest, TheReceiptRefusesAnExistingPathAndReportsAnInvalidSlot) {
    const std::string existing = (dir / "exists.json").string();
    { std::ofstream(existing) << "x"; }
    ::setenv("PSX_OPENXR_READY_FILE", existing.c_str(), 1);
    ::setenv("PSX_LOAD_SLOT", "12", 1);
    testing::internal::CaptureStderr();
    host_ready_receipt_step();
    host_ready_receipt_step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kestrix: refusing existing OpenXR readiness path '" + existing + "'\n");
    std::ifstream still(existing);
    std::string kept;
    still >> kept;
    EXPECT_EQ(kept, "x");

    for (const char* slot : {"12", "-1", "3x"}) {
        ready_receipt_reset_for_test();
        const std::filesystem::path path = dir / (std::string("ready_") + slot + ".json");
        ::setenv("PSX_OPENXR_READY_FILE", path.c_str(), 1);
        ::setenv("PSX_LOAD_SLOT", slot, 1);
        host_ready_receipt_step();
        std::ifstream in(path);
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << slot;
        EXPECT_EQ(line.rfind("{\"schema\":2,\"ready\":0,\"error\":\"state_load_request_invalid\",", 0), 0u) << line;
        EXPECT_FALSE(std::getline(in, line)) << slot;  // one line
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().extension() == ".tmp";
        EXPECT_EQ(files, 0u);
    }
}

}  // namespace
