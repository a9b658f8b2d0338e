// What the boot hands the host's replay step: the command line's replay,
// verdict and fast switch, the launcher's power-on recording and the title's
// names, as a scripted replay session sees them on the first frame.
#include <gtest/gtest.h>

#include <string>

#include "app/boot.h"
#include "app/startup.h"
#include "app/startup_state.h"
#include "host/replay_frame.h"
#include "state/savestate.h"
#include "support/config_fixtures.h"

namespace {

struct Seen {
    std::string played, verdict, boot_base;
};
Seen g_seen;

int sc_state() { return 0; }
int sc_result() { return 0; }
int sc_rec(uint32_t) { return 0; }
int sc_play(const char* path) {
    g_seen.played = path;
    return 1;
}
int sc_record(const char*) { return 0; }
int sc_power_on(const char*) { return 0; }
void sc_toggle() {}
int sc_boot_path(const char*, const char* base, time_t, char*, size_t) {
    g_seen.boot_base = base;
    return 0;
}
void sc_verdict(const char* path) { g_seen.verdict = path; }
int sc_boundary(uint16_t, const uint8_t*, uint16_t*, uint8_t*) { return 0; }
const ReplaySessionOps kScripted = {sc_state,    sc_result, sc_rec,       sc_play,    sc_record,
                                    sc_power_on, sc_toggle, sc_boot_path, sc_verdict, sc_boundary};

TEST(BootReplayStartup, CommandLineAndTitleReachTheReplayStep) {
    kxtest::TempDir dir;
    savestate_set_dir(dir.path().c_str());
    struct Case {
        const char* name;
        const char* replay;
        const char* verdict;
        bool record_session;
        Seen expect;
    };
    const Case cases[] = {
        {"replay with verdict", "/runs/a.psxrpl", "/runs/a.json", false, {"/runs/a.psxrpl", "/runs/a.json", ""}},
        {"recording from power-on", nullptr, nullptr, true, {"", "", "Vexa Duel"}},
    };
    for (const Case& c : cases) {
        replay_step_set_session_for_test(&kScripted);
        replay_step_reset_for_test();
        g_seen = Seen{};
        g_replay_path = c.replay;
        g_replay_verdict_path = c.verdict;
        StartupRun run;
        run.req.record_session = c.record_session;
        run.title.name = "Vexa Duel";
        run.title.id = "vexa-duel";
        boot_replay_startup(run);
        testing::internal::CaptureStdout();
        host_replay_step(-1);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_seen.played, c.expect.played) << c.name;
        EXPECT_EQ(g_seen.verdict, c.expect.verdict) << c.name;
        EXPECT_EQ(g_seen.boot_base, c.expect.boot_base) << c.name;
    }
    g_replay_path = nullptr;
    g_replay_verdict_path = nullptr;
    replay_step_set_session_for_test(nullptr);
    replay_step_reset_for_test();
    savestate_set_dir(nullptr);
}

}  // namespace
