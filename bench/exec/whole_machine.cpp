// The whole machine: two guest programs run headless through kx-exe-run.
// frame_bench (GTE, ordering table and linked-list DMA, Gouraud and textured
// drawing with semi-transparency, SPU voices with reverb, an MDEC row a
// frame, device polls and a VBlank wait that polls a word);
// irq_frame_bench (frames driven by VBlank, timer and DMA interrupts, 480
// sprites a frame through a linked list, MDEC blocks copied through the
// port, sixteen SPU voices, a wait that counts its turns in a register).
// Read "x_realtime": guest seconds (cycles at 33.8688 MHz) per wall second,
// with idle skipping on and off, and "x_cputime": per second of the run's
// own CPU time, steadier on a busy machine. Both include kx-exe-run's
// start-up.
// BM_PollingProgram runs the programs that wait by polling a device register
// with interrupts off (pad_game: I_STAT and the serial port; gpu_wait:
// GPUSTAT's ready bits; cd_wait: the drive's status and interrupt flags;
// timer_wait: a root counter's reached-target flag), 600 frames each.
// BM_MixedCode runs mix_bench, ordinary integer code with no device access,
// whole: read "M_instr_per_s" (guest instructions per wall second, start-up
// included; the program counts its own) and "M_instr_per_cpu_s".
// BM_ReferenceMode/<program> runs each guest program 300 frames through the
// reference-timed GPU (--reference): "x_realtime" and "x_cputime" as above;
// it must stay at 2 or more. A program that ends sooner says so in its label.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr double kCpuHz = 33868800.0;

struct RunResult {
    int status = -1;
    std::string out;
    double cpu_seconds = 0;
};

RunResult run_tool(const std::vector<std::string>& args) {
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", 0, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(KX_EXE_RUN));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, KX_EXE_RUN, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (err == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
        int st = 0;
        struct rusage ru {};
        wait4(pid, &st, 0, &ru);
        r.cpu_seconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                        double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    close(fds[0]);
    return r;
}

bool tool_has_option(const char* option) {
    const RunResult r = run_tool({"--help"});
    return r.out.find(option) != std::string::npos;
}

// Guest cycles from kx-exe-run's "stop: ... after N frames, C cycles" line.
double guest_cycles(const std::string& out) {
    const size_t at = out.find(" frames, ");
    return at == std::string::npos ? 0.0 : std::strtod(out.c_str() + at + 9, nullptr);
}

std::string guest_exe(const char* name) { return std::string(KX_GUEST_EXE_DIR) + "/" + name + ".exe"; }

// Runs kx-exe-run with `args` once per iteration and reports the guest's
// real-time factors; returns the last run's output, or nothing after a failed
// run (the state says why).
std::string run_timed(benchmark::State& state, const std::vector<std::string>& args) {
    double cycles = 0, cpu = 0;
    std::string out;
    for (auto _ : state) {
        RunResult r = run_tool(args);
        if (r.status != 0) {
            state.SkipWithError(("kx-exe-run failed: " + r.out).c_str());
            return {};
        }
        cycles += guest_cycles(r.out);
        cpu += r.cpu_seconds;
        out = std::move(r.out);
    }
    state.counters["x_realtime"] = benchmark::Counter(cycles / kCpuHz, benchmark::Counter::kIsRate);
    if (cpu > 0) state.counters["x_cputime"] = cycles / kCpuHz / cpu;
    return out;
}

void run_program(benchmark::State& state, const char* program, bool idle_skip) {
    if (!*program) {
        state.SkipWithError("guest programs are not built (KX_BUILD_TESTS off)");
        return;
    }
    // A tool without the switch does not skip idle loops at all.
    const bool has_switch = tool_has_option("--no-idle-skip");
    if (idle_skip && !has_switch) {
        state.SkipWithError("this kx-exe-run has no idle skipping");
        return;
    }
    std::vector<std::string> args = {program, "--frames", std::to_string(state.range(0))};
    if (!idle_skip && has_switch) args.push_back("--no-idle-skip");
    run_timed(state, args);
}

void BM_WholeMachineIdleSkipOn(benchmark::State& state) { run_program(state, KX_FRAME_BENCH_EXE, true); }
void BM_WholeMachineIdleSkipOff(benchmark::State& state) { run_program(state, KX_FRAME_BENCH_EXE, false); }
void BM_InterruptDrivenIdleSkipOn(benchmark::State& state) { run_program(state, KX_IRQ_FRAME_BENCH_EXE, true); }
void BM_InterruptDrivenIdleSkipOff(benchmark::State& state) { run_program(state, KX_IRQ_FRAME_BENCH_EXE, false); }

const char* const kPollingPrograms[] = {"pad_game", "gpu_wait", "cd_wait", "timer_wait"};

void BM_PollingProgram(benchmark::State& state) {
    const char* name = kPollingPrograms[state.range(1)];
    state.SetLabel(name);
    const std::string exe = KX_GUEST_EXE_DIR[0] ? guest_exe(name) : std::string();
    run_program(state, exe.c_str(), state.range(2) != 0);
}

// The first word that "--dump ADDR:LEN" printed.
uint32_t first_dumped_word(const std::string& out, const char* head) {
    const size_t at = out.find(head);
    return at == std::string::npos ? 0 : uint32_t(std::strtoul(out.c_str() + at + std::strlen(head), nullptr, 16));
}

void BM_MixedCode(benchmark::State& state) {
    if (!KX_GUEST_EXE_DIR[0]) {
        state.SkipWithError("guest programs are not built (KX_BUILD_TESTS off)");
        return;
    }
    // The program ends long before this many frames; it stores its count at
    // 0x80100000.
    const std::vector<std::string> args = {guest_exe("mix_bench"), "--frames", "100000", "--dump", "0x80100000:4"};
    double insns = 0, cpu = 0;
    for (auto _ : state) {
        const RunResult r = run_tool(args);
        if (r.status != 0 || r.out.find("stop: the guest executed BREAK") == std::string::npos) {
            state.SkipWithError(("kx-exe-run failed: " + r.out).c_str());
            return;
        }
        insns += first_dumped_word(r.out, "80100000:");
        cpu += r.cpu_seconds;
    }
    state.counters["M_instr_per_s"] = benchmark::Counter(insns / 1e6, benchmark::Counter::kIsRate);
    if (cpu > 0) state.counters["M_instr_per_cpu_s"] = insns / 1e6 / cpu;
}

// Frames from the stop line ("after N frames").
long frames_run(const std::string& out) {
    const size_t at = out.find(" after ");
    return at == std::string::npos ? 0 : std::strtol(out.c_str() + at + 7, nullptr, 10);
}

void BM_ReferenceMode(benchmark::State& state, const std::string& exe) {
    const long frames = 300;
    const std::vector<std::string> args = {exe, "--reference", "--frames", std::to_string(frames)};
    const std::string out = run_timed(state, args);
    if (out.empty()) return;
    const long ran = frames_run(out);
    if (ran < frames) state.SetLabel("ended after " + std::to_string(ran) + " frames");
}

// One case per guest program but mod_hooks, which needs its plugin.
const bool kReferenceModeRegistered = [] {
    std::vector<std::string> names;
    std::error_code ec;
    if (KX_GUEST_EXE_DIR[0])
        for (const auto& e : std::filesystem::directory_iterator(KX_GUEST_EXE_DIR, ec))
            if (e.path().extension() == ".exe" && e.path().stem() != "mod_hooks") names.push_back(e.path().stem());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
        benchmark::RegisterBenchmark(("BM_ReferenceMode/" + n).c_str(), BM_ReferenceMode, guest_exe(n.c_str()))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK(BM_PollingProgram)
    ->ArgsProduct({{600}, {0, 1, 2, 3}, {1, 0}})
    ->ArgNames({"frames", "program", "idle"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixedCode)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeMachineIdleSkipOn)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeMachineIdleSkipOff)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterruptDrivenIdleSkipOn)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InterruptDrivenIdleSkipOff)->Arg(300)->UseRealTime()->Unit(benchmark::kMillisecond);
