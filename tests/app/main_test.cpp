// The program's first form: `kestrix --game FILE` prints a summary of the
// title configuration, or the loader's error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/config_fixtures.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status = -1;
    std::string out, err;
};

fs::path program_path() {
    // The tests live in build/tests, the program in build/src.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "kestrix";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunResult run(const kxtest::TempDir& dir, std::vector<std::string> args) {
    const std::string prog = program_path().string();
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = (dir.path() / "stdout").string(), err = (dir.path() / "stderr").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult r;
    pid_t pid;
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(MainTest, GameSummaryErrorsAndUsage) {
    if (!fs::exists(program_path())) GTEST_SKIP() << "program not built at " << program_path();
    kxtest::TempDir dir;
    dir.mkdir(".git");
    kxtest::ExeSpec s;
    s.entry = 0x80010010;
    s.text_size = 0x1800;
    dir.write("main.exe", kxtest::make_exe(s));
    const auto good = dir.write("game.toml",
                                "[game]\nname = \"Demo\"\nid = \"SLUS-00001\"\nregion = \"NTSC-U\"\n"
                                "exe = \"main.exe\"\ndiscs = [\"a.cue\", \"b.cue\"]\n"
                                "[didezoiler]\nseeds = \"seeds.toml\"\n");
    RunResult r = run(dir, {"--game", good.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Demo | id SLUS-00001 | region NTSC-U | exe " + (dir.path() / "main.exe").string() +
                         " | load 0x80010000 | entry 0x80010010 | text 0x2000 | discs 2\n");
    EXPECT_EQ(r.err, "");

    const auto bad = dir.write("bad.toml", "[game]\nname = \"Demo\"\n");
    r = run(dir, {"--game", bad.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kestrix: " + bad.string() + ": [game] missing 'exe' or 'rom' field\n");

    for (auto args : {std::vector<std::string>{}, {"--game"}, {"--nope"}, {"--game", "a", "--game", "b"}}) {
        r = run(dir, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("Usage:"), std::string::npos);
    }
}

}  // namespace
