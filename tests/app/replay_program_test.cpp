// Replays through the program itself, headless, on the pad game booted as
// its ROM: a recording of 600 frames of the host's test input ends the run
// with "replay_end" and status 0, playing it ends the same way at the same
// end state, and a changed file ends in a refusal or a mismatch verdict
// with its own status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "state/replay_file.h"
#include "support/child_env.h"
#include "support/config_fixtures.h"
#include "support/program_user_files.h"
#include "app/program_test_helpers.h"

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;
using kxtest::built_program;

fs::path pad_rom() { return fs::path(KX_GUEST_DIR) / "pad_game_rom.bin"; }

struct ReplayRun {
    int status = -1;
    std::string out, err, origin;
};

// Runs the program headless on the pad ROM in `cwd` with `env` added.
ReplayRun run_replay(const fs::path& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> args = {"--headless", "--bios", pad_rom().string()};
    kxtest::keep_user_files_in(args, cwd / "user");
    std::string argv0 = built_program().string();
    std::vector<char*> argv{argv0.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    kxtest::ChildEnv child(env, [](std::string_view kv) { return kv.rfind("PSX_", 0) == 0; });
    child.keep_user_folders_in(cwd.string());
    child.add_default("SDL_VIDEODRIVER=dummy");
    child.add_default("SDL_AUDIODRIVER=dummy");
    child.add_default("PSX_EXIT_AFTER_MS=120000");
    const fs::path out = cwd / "stdout.txt", err = cwd / "stderr.txt", report = cwd / "user" / "psx_last_run_report.json";
    fs::remove(report);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    ReplayRun r;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), child.envp()) == 0) {
        int st = 0;
        if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = read_text(out);
    r.err = read_text(err);
    const std::string rep = read_text(report);
    const size_t at = rep.find("\"exit_origin\": \"");
    if (at != std::string::npos) r.origin = rep.substr(at + 16, rep.find('"', at + 16) - at - 16);
    return r;
}

// The value of "key" in the verdict's one line of JSON.
std::string field(const std::string& json, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "";
    size_t from = at + k.size(), to;
    if (json[from] == '"') {
        ++from;
        to = json.find('"', from);
    } else {
        to = json.find_first_of(",}", from);
    }
    return json.substr(from, to - from);
}

class ReplayProgram : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(built_program())) GTEST_SKIP() << "program not built at " << built_program();
        if (!fs::exists(pad_rom())) GTEST_SKIP() << "pad ROM not built at " << pad_rom();
    }
    kxtest::TempDir dir_;
};

TEST_F(ReplayProgram, RecordedInputPlaysBackHeadlessToTheSameEndState) {
    const fs::path file = dir_.path() / "run.psxrpl";
    const ReplayRun rec = run_replay(dir_.path(), {"PSX_REPLAY_RECORD_FILE=" + file.string(), "PSX_REPLAY_RECORD_AT=30",
                                              "PSX_REPLAY_RECORD_FRAMES=600", "PSX_REPLAY_EXIT_AT_END=1",
                                              "PSX_REPLAY_TEST_INPUT_SEED=20261216",
                                              "PSX_REPLAY_VERDICT=" + (dir_.path() / "recorded.json").string()});
    ASSERT_EQ(rec.status, 0) << rec.out << rec.err;
    EXPECT_EQ(rec.origin, "replay_end");
    const std::string recorded = read_text(dir_.path() / "recorded.json");
    EXPECT_EQ(field(recorded, "result"), "recorded") << recorded;
    EXPECT_EQ(field(recorded, "frames"), "600") << recorded;
    ReplayFile f;
    std::string error;
    ASSERT_TRUE(replay_file_read(file.string(), &f, &error)) << error;
    ASSERT_EQ(f.records.size(), 600u);
    size_t pressed = 0;
    for (const ReplayRecord& r : f.records) pressed += r.buttons != 0xFFFF;
    EXPECT_GT(pressed, 50u) << "the test input pressed buttons";

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;  // empty: the recording as it is
        int status;
        const char* origin;
        const char* result;
    };
    std::vector<Case> cases;
    cases.push_back({"as recorded", {}, 0, "replay_end", "matched"});
    {
        const std::string bytes = read_text(file);
        std::vector<uint8_t> b(bytes.begin(), bytes.end());
        b[b.size() / 2] ^= 0x04;
        cases.push_back({"a changed byte", b, 4, "replay_not_played", "refused"});
    }
    {
        ReplayFile changed = f;
        for (size_t i = 100; i < 140; ++i) changed.records[i].buttons = 0xFFFF ^ 0x0020;  // right held
        cases.push_back({"changed input", replay_file_encode(changed), 3, "replay_end", "mismatch"});
    }
    for (const Case& c : cases) {
        fs::path play = file;
        if (!c.bytes.empty()) {
            play = dir_.path() / "changed.psxrpl";
            std::ofstream(play, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        }
        const fs::path verdict = dir_.path() / "played.json";
        fs::remove(verdict);
        const ReplayRun r = run_replay(dir_.path(), {"PSX_REPLAY_FILE=" + play.string(), "PSX_REPLAY_EXIT_AT_END=1",
                                                "PSX_REPLAY_VERDICT=" + verdict.string()});
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.origin, c.origin) << c.name;
        const std::string v = read_text(verdict);
        EXPECT_EQ(field(v, "result"), c.result) << c.name << ": " << v;
        if (c.status == 0) {
            EXPECT_EQ(field(v, "frames"), "600") << v;
            EXPECT_EQ(field(v, "state_digest"), field(recorded, "state_digest")) << "the end states differ";
        }
    }
}

}  // namespace
