// Lockstep play between two real processes of the program, headless, on
// free ports of 127.0.0.1: each boots the pad printer ROM with a generated
// disc in the drive and prints both pads every frame to the guest TTY. Both
// streams must be the same; a peer that dies or goes silent must end the
// other with its reason, never a crash or a hang, and the card sector the
// game wrote stays in the survivor's card file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "net/transport/rnet_proto.h"

#include "support/child_env.h"
#include "support/disc_images.h"
#include "support/program_user_files.h"
#include "support/temp_dir.h"

namespace netplay_two_process_test {

namespace fs = std::filesystem;

fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "kestrix"; }
fs::path pads_rom() { return fs::path(KX_GUEST_DIR) / "netplay_pads_rom.bin"; }

// A UDP (or TCP) port of 127.0.0.1 that nothing holds right now.
int free_port(int type = SOCK_DGRAM) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// One request to a seat's debug server and its one-line answer, "" when
// the server cannot be reached or does not answer in time.
std::string ask_debug(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval tv{15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    std::string reply;
    const std::string line = request + "\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
        char buf[4096];
        for (ssize_t n; reply.find('\n') == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, size_t(n));
    }
    ::close(fd);
    return reply;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

struct Peer {
    pid_t pid = -1;
    fs::path cwd;
    int status = -1;  // exit status; 128 + signal when killed
    std::string out, err;

    std::vector<std::string> pads() const {
        std::vector<std::string> v;
        for (const std::string& l : lines_of(err))
            if (l.rfind("tty: pads ", 0) == 0) v.push_back(l);
        return v;
    }
    std::string origin() const { return kxtest::read_text(cwd / "user" / "psx_last_run_report.json"); }
};

class NetplayTwoProcess : public testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(program())) GTEST_SKIP() << "program not built at " << program();
        if (!fs::exists(pads_rom())) GTEST_SKIP() << "pad printer ROM not built at " << pads_rom();
        kxtest::IsoBuilder builder("KESTRIX NETPLAY");
        builder.add_text("README.TXT", "both peers boot this disc\n");
        kxtest::write_raw_image(dir_.path() / "np.bin", builder.build().user);
        disc_ = dir_.path() / "np.cue";
        kxtest::write_text(disc_, "FILE \"np.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        port_[0] = free_port();
        // A port just closed may be handed out again at once.
        port_[1] = free_port();
        for (int tries = 0; port_[1] == port_[0] && tries < 16; ++tries) port_[1] = free_port();
        ASSERT_GT(port_[0], 0);
        ASSERT_GT(port_[1], 0);
        ASSERT_NE(port_[0], port_[1]);
    }

    void TearDown() override {
        for (Peer& p : peers_)
            if (p.pid > 0) {
                ::kill(p.pid, SIGKILL);
                ::waitpid(p.pid, nullptr, 0);
                p.pid = -1;
            }
    }

    // Starts seat `slot` in its own working folder; `extra` (NAME=VALUE)
    // comes last and wins. Its peer is the other seat's port, or `peer_port`.
    void start(int slot, int exit_after_ms, const std::vector<std::string>& extra = {}, int peer_port = 0) {
        Peer& p = peers_[slot];
        p.cwd = dir_.path() / ("peer" + std::to_string(slot));
        fs::create_directories(p.cwd);
        std::vector<std::string> args = {"--headless", "--bios", bios_[slot].string(), "--disc", disc_.string()};
        args.insert(args.end(), args_[slot].begin(), args_[slot].end());
        kxtest::keep_user_files_in(args, p.cwd / "user");
        std::string argv0 = program().string();
        std::vector<char*> argv{argv0.data()};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"PSX_NETPLAY=1",
                                        "PSX_NET_SLOT=" + std::to_string(slot),
                                        "PSX_NET_BIND=127.0.0.1:" + std::to_string(port_[slot]),
                                        "PSX_NET_PEER=127.0.0.1:" + std::to_string(peer_port ? peer_port : port_[1 - slot]),
                                        "PSX_NET_DIAG=1",
                                        "PSX_NET_TEST_INPUT_SEED=7",
                                        "PSX_EXIT_AFTER_MS=" + std::to_string(exit_after_ms),
                                        // A loaded machine can hold a seat still for longer than the
                                        // player's 1.5 s; only the liveness cases ask for that.
                                        "PSX_NET_LIVENESS_MS=15000"};
        env.insert(env.end(), extra.begin(), extra.end());
        kxtest::ChildEnv child(env, [](std::string_view kv) { return kv.rfind("PSX_", 0) == 0; });
        child.keep_user_folders_in(p.cwd.string());
        child.add_default("SDL_VIDEODRIVER=dummy");
        child.add_default("SDL_AUDIODRIVER=dummy");
        const fs::path out = p.cwd / "stdout.txt", err = p.cwd / "stderr.txt";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, p.cwd.c_str());
        if (posix_spawn(&p.pid, argv[0], &fa, nullptr, argv.data(), child.envp()) != 0) p.pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_GT(p.pid, 0);
    }

    // Sends `sig` to a seat that still runs. A seat already collected has
    // pid -1, and kill(-1, ...) would reach every process of the user.
    void signal_seat(int slot, int sig) {
        if (peers_[slot].pid > 0) ::kill(peers_[slot].pid, sig);
    }

    // Waits up to `limit` for the peer to end; false when it still runs.
    bool wait_for(int slot, std::chrono::milliseconds limit) {
        Peer& p = peers_[slot];
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int st = 0;
            const pid_t got = ::waitpid(p.pid, &st, WNOHANG);
            if (got == p.pid) {
                p.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
                p.pid = -1;
                p.out = kxtest::read_text(p.cwd / "stdout.txt");
                p.err = kxtest::read_text(p.cwd / "stderr.txt");
                return true;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits until the peer's output holds `text`.
    bool wait_output(int slot, const std::string& text, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            const fs::path c = peers_[slot].cwd;
            if (kxtest::read_text(c / "stderr.txt").find(text) != std::string::npos ||
                kxtest::read_text(c / "stdout.txt").find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Waits until `done` holds for both seats' standard error, read every
    // 200 ms; false at the limit or when a seat has ended.
    template <typename Done>
    bool wait_logs(Done done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (done(kxtest::read_text(peers_[0].cwd / "stderr.txt"), kxtest::read_text(peers_[1].cwd / "stderr.txt")))
                return true;
            for (const Peer& p : peers_) {
                // Ended, left for wait_for to collect.
                siginfo_t si{};
                if (p.pid > 0 && ::waitid(P_PID, id_t(p.pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == p.pid)
                    return false;
            }
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    kxtest::TempDir dir_;
    fs::path bios_[2] = {pads_rom(), pads_rom()};
    std::vector<std::string> args_[2];  // more options for each seat
    fs::path disc_;
    int port_[2] = {};
    Peer peers_[2];
};

// The fields "pads <frame> <port 1> <port 2>" of a printed line.
struct PadsLine {
    unsigned frame = 0, p1 = 0, p2 = 0;
};
PadsLine parse(const std::string& line) {
    PadsLine p;
    std::sscanf(line.c_str(), "tty: pads %x %x %x", &p.frame, &p.p1, &p.p2);
    return p;
}

TEST_F(NetplayTwoProcess, BothPeersSeeTheSamePadsEveryFrameAndWriteTheirDiagnostics) {
    start(0, 120000);
    start(1, 120000);
    // Frames, not wall time: a loaded machine runs them slowly.
    for (int slot : {0, 1})
        ASSERT_TRUE(wait_output(slot, "tty: pads 0000a0", std::chrono::seconds(100)))
            << kxtest::read_text(peers_[slot].cwd / "stderr.txt").substr(0, 4000);
    for (int slot : {0, 1}) {
        signal_seat(slot, SIGKILL);
        ASSERT_TRUE(wait_for(slot, std::chrono::seconds(10)));
    }
    const Peer &a = peers_[0], &b = peers_[1];
    const std::vector<std::string> pa = a.pads(), pb = b.pads();
    const size_t n = std::min(pa.size(), pb.size());
    ASSERT_GT(n, 160u);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(pa[i], pb[i]) << "line " << i;
    size_t pressed_early = 0, pressed_late = 0;
    for (size_t i = 0; i < n; ++i) {
        const PadsLine l = parse(pa[i]);
        const bool pressed = l.p1 != 0xFFFF || l.p2 != 0xFFFF;
        (l.frame < 64 ? pressed_early : pressed_late) += pressed;
    }
    EXPECT_EQ(pressed_early, 0u) << "no presses in the first 64 ticks";
    EXPECT_GT(pressed_late, 0u) << "the scripted presses arrive after tick 64";

    for (const Peer* p : {&a, &b}) {
        const std::vector<std::string> diag = lines_of(kxtest::read_text(p->cwd / "saves/netplay/net_diag.jsonl"));
        ASSERT_GE(diag.size(), 3u) << p->cwd;
        EXPECT_NE(diag[0].find("\"type\":\"summary\""), std::string::npos) << diag[0];
        EXPECT_NE(diag[0].find("\"transport\":\"lan\""), std::string::npos) << diag[0];
        EXPECT_EQ(diag[0].find("turn_user"), std::string::npos) << diag[0];
        EXPECT_EQ(diag[0].find("turn_pass"), std::string::npos) << diag[0];
        // Every later line is a state line; the sim tick never goes back and
        // the match got past the quiet ticks.
        long first = -1, last = -1;
        for (size_t i = 1; i < diag.size(); ++i) {
            const size_t at = diag[i].find("\"sim_tick\":");
            ASSERT_NE(at, std::string::npos) << diag[i];
            const long tick = std::strtol(diag[i].c_str() + at + 11, nullptr, 10);
            EXPECT_GE(tick, last) << diag[i];
            if (first < 0) first = tick;
            last = tick;
            EXPECT_NE(diag[i].find("\"desync\":0"), std::string::npos) << diag[i];
        }
        EXPECT_GT(last, first + 64) << p->cwd;
    }
}

// A rollback match: both peers start the rollback driver on their session,
// keep snapshots of the running game and still see the same pads every
// frame; no episode aborts and nothing crashes. The pads stay idle, so no
// prediction is ever wrong and no episode runs: the scripted matches below
// are the ones whose mispredictions episodes repair.
TEST_F(NetplayTwoProcess, ARollbackMatchSnapsEveryTickAndKeepsThePeersInStep) {
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "PSX_NET_TEST_INPUT_SEED=0"};
    start(0, 120000, env);
    start(1, 120000, env);
    for (int slot : {0, 1})
        ASSERT_TRUE(wait_output(slot, "tty: pads 0000a0", std::chrono::seconds(100)))
            << kxtest::read_text(peers_[slot].cwd / "stderr.txt").substr(0, 4000);
    for (int slot : {0, 1}) {
        signal_seat(slot, SIGKILL);
        ASSERT_TRUE(wait_for(slot, std::chrono::seconds(10)));
    }
    const Peer &a = peers_[0], &b = peers_[1];
    for (const Peer* p : {&a, &b}) {
        const std::string all = p->out + p->err;
        EXPECT_NE(all.find("kestrix: netplay mode=rollback"), std::string::npos) << all.substr(0, 4000);
        EXPECT_NE(all.find("kestrix: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n"), std::string::npos)
            << all.substr(0, 4000);
        EXPECT_NE(all.find("kestrix: rb snap save ok tick="), std::string::npos) << all.substr(0, 4000);
        EXPECT_EQ(all.find("rb snap save FAILED"), std::string::npos);
        EXPECT_EQ(all.find("rb episode ABORT"), std::string::npos);
    }
    const std::vector<std::string> pa = a.pads(), pb = b.pads();
    const size_t n = std::min(pa.size(), pb.size());
    ASSERT_GT(n, 160u);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(pa[i], pb[i]) << "line " << i;
}

// Every line of `text` that starts with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> v;
    for (const std::string& l : lines_of(text))
        if (l.rfind(prefix, 0) == 0) v.push_back(l);
    return v;
}

// The "rb live dig local sim=N core=X" digest that stands for each N: a
// line for a tick the process later rewound past (a load at or below N, or
// a replay of N) names a state it threw away, and the replay does not print
// that tick again.
std::map<unsigned, unsigned> live_digests(const std::string& err) {
    std::map<unsigned, unsigned> m;
    const char* const loads[] = {"kestrix: rb realign applied tick=%u", "kestrix: rb snap applied tick=%u",
                                 "kestrix: rb ownership continue skip-snap load=%u",
                                 "kestrix: rb tip-extend snap applied tick=%u"};
    for (const std::string& l : lines_of(err)) {
        unsigned sim = 0, core = 0;
        if (std::sscanf(l.c_str(), "kestrix: rb live dig local sim=%u core=%x", &sim, &core) == 2) {
            m[sim] = core;
            continue;
        }
        if (std::sscanf(l.c_str(), "kestrix: rb arm sim=%u", &sim) == 1) {
            m.erase(sim);
            continue;
        }
        for (const char* f : loads)
            if (std::sscanf(l.c_str(), f, &sim) == 1) m.erase(m.upper_bound(sim), m.end());
    }
    return m;
}

// The frame of the last whole pad line of a log, 0 before the first.
unsigned last_frame(const std::string& err) {
    const size_t end = err.rfind('\n');
    if (end == std::string::npos || end == 0) return 0;
    const size_t at = err.rfind("\ntty: pads ", end - 1);
    return at == std::string::npos ? 0 : parse(err.substr(at + 1, end - at - 1)).frame;
}

// The episodes a log shows: begun, followed and committed.
struct Episodes {
    size_t begins = 0, follows = 0, commits = 0;
};
// Lines of a long log that start with `prefix`, counted without copying.
size_t count_lines(const std::string& text, const std::string& prefix) {
    const std::string at_line = "\n" + prefix;
    size_t n = text.rfind(prefix, 0) == 0 ? 1 : 0;
    for (size_t at = text.find(at_line); at != std::string::npos; at = text.find(at_line, at + 1)) ++n;
    return n;
}

Episodes episodes_of(const std::string& err) {
    return {count_lines(err, "kestrix: rb begin epoch="), count_lines(err, "kestrix: rb follow epoch="),
            count_lines(err, "kestrix: rb episode commit through=")};
}

// Both seats past `frame`, each with a commit, and an episode begun on one
// side and followed on the other: what the rollback checks below need.
bool played_episodes(const std::string& a, const std::string& b, unsigned frame) {
    const Episodes ea = episodes_of(a), eb = episodes_of(b);
    return last_frame(a) >= frame && last_frame(b) >= frame && ea.commits > 0 && eb.commits > 0 &&
           ea.begins + eb.begins > 0 && ea.follows + eb.follows > 0;
}

// With KX_NETPLAY_TEST_KEEP_LOGS=<folder> a run's logs are copied there.
void keep_logs(const Peer& p, const std::string& name) {
    const char* dir = std::getenv("KX_NETPLAY_TEST_KEEP_LOGS");
    if (!dir || !*dir) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::copy_file(p.cwd / "stderr.txt", fs::path(dir) / (name + ".stderr.txt"), fs::copy_options::overwrite_existing, ec);
    fs::copy_file(p.cwd / "stdout.txt", fs::path(dir) / (name + ".stdout.txt"), fs::copy_options::overwrite_existing, ec);
}

// What every rollback run below must show in both logs: episodes that ran
// to a commit, each commit after its baseline, replay and POST; no first
// divergence; and the same standing digest on both sides for every tick
// both printed. Returns the commits on each side.
void expect_rollback_logs_agree(const Peer& a, const Peer& b, size_t* commits_out) {
    size_t begins = 0, follows = 0;
    for (const Peer* p : {&a, &b}) {
        SCOPED_TRACE(p->cwd.string());
        const std::string& e = p->err;
        EXPECT_EQ(e.find("kestrix: rb FIRST CORE DIVERGE"), std::string::npos);
        begins += lines_starting(e, "kestrix: rb begin epoch=").size();
        follows += lines_starting(e, "kestrix: rb follow epoch=").size();
        const size_t commits = lines_starting(e, "kestrix: rb episode commit through=").size();
        EXPECT_GT(commits, 0u);
        for (const char* step : {"kestrix: rb baseline sent load=", "kestrix: rb replay ", "kestrix: rb post sent tip="})
            EXPECT_GE(lines_starting(e, step).size(), commits) << step;
        if (commits_out) *commits_out++ = commits;
    }
    EXPECT_GT(begins, 0u);
    EXPECT_GT(follows, 0u);
    const std::map<unsigned, unsigned> da = live_digests(a.err), db = live_digests(b.err);
    size_t compared = 0;
    for (const auto& [sim, core] : da) {
        const auto it = db.find(sim);
        if (it == db.end()) continue;
        ++compared;
        EXPECT_EQ(core, it->second) << "live digest of sim " << sim;
    }
    EXPECT_GE(compared, 2u);
}

// A rollback match with scripted pads and 80 ms each way: presses meet
// predicted ticks, and each misprediction runs one episode to a commit on
// both sides (begin on one, follow on the other, baselines, replay, POSTs,
// tip-hold commit). The input delay covers 80 ms all but a few ms, so a
// one-tick gap is invented at once rather than after a grace: that makes
// the mispredictions of a few seconds' play many instead of by chance.
TEST_F(NetplayTwoProcess, ARollbackMatchWithScriptedPadsRepairsEachMispredictionAndKeepsTheDigestsEqual) {
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=80", "RBE_RB_GAP1_GRACE_MS=0"};
    start(0, 280000, env);
    start(1, 280000, env);
    // Frames and episodes, not wall time: a loaded machine runs them slowly.
    EXPECT_TRUE(wait_logs([](const std::string& a, const std::string& b) { return played_episodes(a, b, 0x140); },
                          std::chrono::seconds(240)));
    for (int slot : {0, 1}) {
        signal_seat(slot, SIGKILL);
        ASSERT_TRUE(wait_for(slot, std::chrono::seconds(10)));
        keep_logs(peers_[slot], "rb_scripted_p" + std::to_string(slot));
    }
    expect_rollback_logs_agree(peers_[0], peers_[1], nullptr);
}

// Frames of lossy play after the first presses: 256, or with
// KX_NETPLAY_SOAK_SECONDS (1..600) that many seconds' worth at 60 Hz.
unsigned soak_frames() {
    const char* v = std::getenv("KX_NETPLAY_SOAK_SECONDS");
    const int n = v ? std::atoi(v) : 0;
    return n >= 1 && n <= 600 ? unsigned(n) * 60u : 256u;
}

// The same over a link with 80 ms, 30 ms of jitter and 2% loss each way
// (one-tick gaps again invented at once): lost control messages are
// repaired by resends and time-outs, episodes end in the ownership
// decision and commits, and both peers are still playing when they have
// played the frames.
TEST_F(NetplayTwoProcess, ALossyRollbackMatchKeepsCommittingAndSurvives) {
    const unsigned frames = 0x40u + soak_frames();
    const std::vector<std::string> env = {"PSX_NET_MODE=rollback", "RNET_SIM_LATENCY_MS=80", "RNET_SIM_JITTER_MS=30",
                                          "RNET_SIM_LOSS_PCT=2", "RBE_RB_GAP1_GRACE_MS=0"};
    // A loaded machine or a sanitizer build plays the frames slowly: the
    // deadline is generous and the run outlives it.
    const int limit = std::max(240, int(frames / 4));
    start(0, (limit + 60) * 1000, env);
    start(1, (limit + 60) * 1000, env);
    const bool played = wait_logs(
        [frames](const std::string& a, const std::string& b) {
            return played_episodes(a, b, frames) && count_lines(a, "kestrix: rb ownership ") > 0 &&
                   count_lines(b, "kestrix: rb ownership ") > 0;
        },
        std::chrono::seconds(limit));
    EXPECT_TRUE(played) << "frames " << last_frame(kxtest::read_text(peers_[0].cwd / "stderr.txt")) << " and "
                        << last_frame(kxtest::read_text(peers_[1].cwd / "stderr.txt")) << " of " << frames;
    for (int slot : {0, 1}) {
        EXPECT_FALSE(wait_for(slot, std::chrono::milliseconds(0))) << "seat " << slot << " ended early";
        signal_seat(slot, SIGKILL);
        ASSERT_TRUE(wait_for(slot, std::chrono::seconds(10)));
        keep_logs(peers_[slot], "rb_lossy_p" + std::to_string(slot));
    }
    const Peer &a = peers_[0], &b = peers_[1];
    size_t commits[2] = {};
    expect_rollback_logs_agree(a, b, commits);
    for (const Peer* p : {&a, &b}) {
        SCOPED_TRACE(p->cwd.string());
        EXPECT_FALSE(lines_starting(p->err, "kestrix: rb ownership ").empty());
        EXPECT_EQ(p->out.find("kestrix: netplay ended ("), std::string::npos) << p->out;
        EXPECT_EQ(p->err.find("kestrix: netplay admit stall timeout"), std::string::npos);
    }
}

// The host saves a slot and loads it back through its debug server: the
// state goes to the guest, both resume from the load together and play on.
// Each applies the load on its own, running unconfirmed frames until its
// safe point; those are no lockstep frames, and comparing their digests
// must not report a divergence. The load is asked for while the scripted
// pads are held: where it lands each peer's ports hold pads of its own (a
// tick of its own, a peer's input that came or not), and the loaded game
// must resume on the same ones on both.
TEST_F(NetplayTwoProcess, ACoordinatedLoadReportsNoDivergence) {
    const int debug_port = free_port(SOCK_STREAM);
    ASSERT_GT(debug_port, 0);
    args_[0] = {"--debug-port", std::to_string(debug_port)};
    start(0, 280000, {"PSX_DEBUG_SERVER=1"});
    start(1, 280000);
    for (int slot : {0, 1})
        ASSERT_TRUE(wait_output(slot, "tty: pads 000080", std::chrono::seconds(90)))
            << kxtest::read_text(peers_[slot].cwd / "stderr.txt").substr(0, 4000);
    const fs::path host_err = peers_[0].cwd / "stderr.txt";
    EXPECT_NE(ask_debug(debug_port, R"({"cmd":"savestate","op":"save","slot":1,"id":1})").find("\"ok\":true"),
              std::string::npos);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    bool saved = false;
    while (!saved && std::chrono::steady_clock::now() < until) {
        const std::string e = kxtest::read_text(host_err);
        saved = e.find("kestrix: netplay save slot=1 — hashes match, skip transfer") != std::string::npos ||
                e.find("kestrix: netplay save slot=1 — transfer complete") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(saved) << kxtest::read_text(host_err).substr(0, 4000);
    // A press lasts 8 ticks: the log is read often enough to catch one.
    const size_t before_held = count_lines(kxtest::read_text(host_err), "tty: pads ");
    bool held = false;
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         !held && std::chrono::steady_clock::now() < limit;) {
        const std::vector<std::string> pads = lines_starting(kxtest::read_text(host_err), "tty: pads ");
        held = pads.size() > before_held && parse(pads.back()).p1 != 0xFFFF;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(held) << kxtest::read_text(host_err).substr(0, 4000);
    EXPECT_NE(ask_debug(debug_port, R"({"cmd":"savestate","op":"load","slot":1,"id":2})").find("\"ok\":true"),
              std::string::npos);
    const std::string resumed = "kestrix: netplay load slot=1 — peer ready, resuming lockstep";
    for (int slot : {0, 1})
        ASSERT_TRUE(wait_output(slot, resumed, std::chrono::seconds(90)))
            << kxtest::read_text(peers_[slot].cwd / "stderr.txt").substr(0, 4000);
    // Well into the play after the load on both sides.
    size_t lines[2];
    for (int slot : {0, 1})
        lines[slot] = count_lines(kxtest::read_text(peers_[slot].cwd / "stderr.txt"), "tty: pads ");
    EXPECT_TRUE(wait_logs(
        [&](const std::string& a, const std::string& b) {
            return count_lines(a, "tty: pads ") >= lines[0] + 96 && count_lines(b, "tty: pads ") >= lines[1] + 96;
        },
        std::chrono::seconds(90)));
    for (int slot : {0, 1}) {
        signal_seat(slot, SIGKILL);
        ASSERT_TRUE(wait_for(slot, std::chrono::seconds(10)));
        keep_logs(peers_[slot], "load_p" + std::to_string(slot));
    }
    EXPECT_NE(peers_[0].err.find("kestrix: netplay load slot=1 — applied, waiting for guest"), std::string::npos);
    for (const Peer& p : peers_) {
        SCOPED_TRACE(p.cwd.string());
        const std::vector<std::string> diverged = lines_starting(p.err, "kestrix: rb FIRST CORE DIVERGE");
        EXPECT_TRUE(diverged.empty()) << diverged.front();
        EXPECT_EQ(p.out.find("desync"), std::string::npos) << p.out;
    }
}

// Where the pad printer's card write lands: sector 0123h of card 1, whose
// bytes are A5h ^ (i * 7).
constexpr size_t kCardSector = 0x123;
std::string card_sector_written() {
    std::string s(128, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = char(0xA5u ^ uint8_t(i * 7u));
    return s;
}
std::string card_sector_of(const fs::path& card) {
    std::ifstream in(card, std::ios::binary);
    std::string s(128, '\0');
    in.seekg(std::streamoff(kCardSector * 128));
    if (!in.read(s.data(), std::streamsize(s.size()))) return {};
    return s;
}
// Every card file below a peer's folder, for a failure's message.
std::string card_files_below(const fs::path& dir) {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".mcd") names += e.path().string() + "\n";
    return names;
}

// A peer that is killed, or stopped so it sends nothing, ends the other
// with the peer-disconnect reason within the liveness limit, in either
// mode: a rollback survivor runs ahead into its prediction cap and freezes
// there, which is no reason to stop listening. The card sector the game
// wrote during the match is in the survivor's card file: the host's own
// card 1, a guest's sandbox card 1.
TEST_F(NetplayTwoProcess, ADeadOrSilentPeerEndsTheOtherWithItsReasonAndItsCardWritesStay) {
    const struct {
        int sig;
        int victim;
        bool rollback;
        const char* name;
    } rows[] = {{SIGKILL, 1, false, "guest killed"},
                {SIGSTOP, 1, false, "guest stopped"},
                {SIGKILL, 0, false, "host killed"},
                {SIGKILL, 1, true, "rollback guest killed"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int survivor = 1 - row.victim;
        for (Peer& p : peers_) {
            std::error_code ec;
            if (!p.cwd.empty()) fs::remove_all(p.cwd, ec);
            p = Peer{};
        }
        std::vector<std::string> env = {"PSX_NET_LIVENESS_MS=1500"};
        if (row.rollback) env.push_back("PSX_NET_MODE=rollback");
        start(0, 60000, env);
        start(1, 60000, env);
        ASSERT_TRUE(wait_output(survivor, "netplay lockstep armed", std::chrono::seconds(60)))
            << kxtest::read_text(peers_[survivor].cwd / "stderr.txt");
        // Past the card write and the first ticks, where a silent peer is
        // not judged yet.
        ASSERT_TRUE(wait_output(survivor, "tty: pads 000080", std::chrono::seconds(60)));
        signal_seat(row.victim, row.sig);
        // The reason tells the liveness check from the later stall limit.
        ASSERT_TRUE(wait_for(survivor, std::chrono::seconds(60))) << "the other peer did not end";
        const Peer& a = peers_[survivor];
        EXPECT_EQ(a.status, 0) << a.err.substr(a.err.size() > 4000 ? a.err.size() - 4000 : 0);
        EXPECT_NE(a.origin().find("netplay_peer_disconnect"), std::string::npos) << a.origin();
        // The card took the sector ('G') and the ended run kept it.
        EXPECT_NE(a.err.find("tty: card 000040 0123 47\n"), std::string::npos) << a.err.substr(0, 4000);
        const fs::path own = a.cwd / "user" / "card1.mcd";
        const fs::path card = survivor == 0 ? own : a.cwd / "user" / "savestates" / "netplay" / "card1.mcd";
        EXPECT_EQ(card_sector_of(card), card_sector_written()) << card << "\n" << card_files_below(a.cwd);
        // A guest's own card is not the match's.
        if (survivor != 0) {
            EXPECT_NE(card_sector_of(own), card_sector_written());
        }
        signal_seat(row.victim, SIGKILL);
        wait_for(row.victim, std::chrono::seconds(10));
    }
}

// Seat 1 boots another program: the consoles' first digests differ. Either
// mode stops both peers at once and ends them with the boot reason, a
// failure; delay-sync says which tick its hash confirmation caught.
TEST_F(NetplayTwoProcess, PeersThatBootedDifferentProgramsAreToldSo) {
    bios_[1] = fs::path(KX_GUEST_DIR) / "pad_game_rom.bin";
    if (!fs::exists(bios_[1])) GTEST_SKIP() << "pad game ROM not built at " << bios_[1];
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "delay-sync");
        for (Peer& p : peers_) {
            std::error_code ec;
            if (!p.cwd.empty()) fs::remove_all(p.cwd, ec);
            p = Peer{};
        }
        const std::vector<std::string> env = {rollback ? "PSX_NET_MODE=rollback" : "PSX_NET_MODE=delay-sync"};
        start(0, 120000, env);
        start(1, 120000, env);
        for (int slot : {0, 1})
            ASSERT_TRUE(wait_for(slot, std::chrono::seconds(60)))
                << "seat " << slot << " still plays\n"
                << kxtest::read_text(peers_[slot].cwd / "stderr.txt").substr(0, 3000);
        for (const Peer& p : peers_) {
            EXPECT_EQ(p.status, 1) << p.err.substr(p.err.size() > 3000 ? p.err.size() - 3000 : 0);
            EXPECT_NE(p.origin().find("\"exit_origin\": \"netplay_boot_mismatch\""), std::string::npos) << p.origin();
            EXPECT_NE(p.err.find("kestrix: The match ended: the players' consoles started differently"),
                      std::string::npos);
            if (!rollback) {
                EXPECT_NE(p.out.find("kestrix: netplay STATE desync tick=0 "), std::string::npos) << p.out;
            }
        }
    }
}

// Sits between the two seats and hands each datagram on; from tick 100 on
// the hash of every input confirmation seat 1 sends seat 0 is changed, so
// that the two disagree about what was played.
class DisagreeingLink {
public:
    DisagreeingLink() {
        for (int& fd : fd_) {
            fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
            port_.push_back(ntohs(a.sin_port));
        }
    }
    ~DisagreeingLink() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fd_) ::close(fd);
    }
    // The port seat `slot` sends to.
    int port_for(int slot) const { return port_[slot]; }
    int changed() const { return changed_; }

    void run(int seat0_port, int seat1_port) {
        thread_ = std::thread([this, seat0_port, seat1_port] {
            const int to[2] = {seat1_port, seat0_port};  // what arrives on fd i goes to the other seat
            pollfd p[2] = {{fd_[0], POLLIN, 0}, {fd_[1], POLLIN, 0}};
            uint8_t buf[2048];
            while (!stop_) {
                if (::poll(p, 2, 50) <= 0) continue;
                for (int i = 0; i < 2; ++i) {
                    if (!(p[i].revents & POLLIN)) continue;
                    ssize_t n = ::recv(fd_[i], buf, sizeof buf, 0);
                    if (n <= 0) continue;
                    if (i == 1) n = change_confirm(buf, size_t(n));
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    a.sin_port = htons(uint16_t(to[i]));
                    // Seat 1 sends to fd 1 and hears seat 0 from it.
                    ::sendto(fd_[1 - i], buf, size_t(n), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
                }
            }
        });
    }

private:
    ssize_t change_confirm(uint8_t* buf, size_t n) {
        if (n < 4) return ssize_t(n);
        uint32_t magic = 0;
        std::memcpy(&magic, buf, 4);
        static rnet_msg m;
        if (rnet_proto_decode(buf, n, magic, &m) != 0 || m.kind != RNET_MSG_INPUT_CONFIRM || m.tick < 100)
            return ssize_t(n);
        const int len = rnet_proto_encode_input_confirm(buf, 2048, magic, m.session_id, m.slot, m.epoch, m.tick,
                                                        m.hash ^ 0x5A5A5A5Au);
        if (len < 0) return ssize_t(n);
        ++changed_;
        return len;
    }

    int fd_[2] = {-1, -1};
    std::vector<int> port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> changed_{0};
    std::thread thread_;
};

// Seat 1's confirmations disagree with what seat 0 played: seat 0 prints
// its desync line once on standard output and the match ends on both sides
// within the stall limit, with its reason.
TEST_F(NetplayTwoProcess, ADisagreeingPeerEndsTheMatchWithTheDesyncLine) {
    DisagreeingLink link;
    // Seat 0 hears seat 1 through fd 0 and seat 1 hears seat 0 through fd 1.
    const std::vector<std::string> env = {"PSX_NET_ADMIT_STALL_MS=2000", "PSX_NET_LIVENESS_MS=1500"};
    start(0, 60000, env, link.port_for(0));
    start(1, 60000, env, link.port_for(1));
    link.run(port_[0], port_[1]);
    ASSERT_TRUE(wait_for(0, std::chrono::seconds(90))) << kxtest::read_text(peers_[0].cwd / "stderr.txt").substr(0, 3000);
    ASSERT_TRUE(wait_for(1, std::chrono::seconds(30))) << "seat 1 did not end";
    EXPECT_GT(link.changed(), 0);
    const Peer &a = peers_[0], &b = peers_[1];
    size_t desync_lines = 0;
    for (const std::string& l : lines_of(a.out))
        desync_lines += l.rfind("kestrix: netplay INPUT desync tick=", 0) == 0 && l.find("— stalled") != std::string::npos;
    EXPECT_EQ(desync_lines, 1u) << a.out;
    // The side that reaches the stall limit first ends on it with status 1;
    // the other then ends on it too or on the first one's leaving.
    int stalled = 0;
    for (const Peer* p : {&a, &b}) {
        const std::string o = p->origin();
        const bool stall = o.find("\"exit_origin\": \"netplay_admit_stall\"") != std::string::npos;
        const bool gone = o.find("\"exit_origin\": \"netplay_peer_disconnect\"") != std::string::npos;
        EXPECT_TRUE(stall || gone) << p->err.substr(p->err.size() > 3000 ? p->err.size() - 3000 : 0);
        if (stall) {
            ++stalled;
            EXPECT_EQ(p->status, 1);
            EXPECT_NE(p->err.find("kestrix: netplay admit stall timeout sim="), std::string::npos);
        }
    }
    EXPECT_GE(stalled, 1);
}

}  // namespace netplay_two_process_test
