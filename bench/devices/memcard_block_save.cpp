// Saving one 8 KiB block: 64 sector writes, each of which publishes the whole
// card file (temporary file, fsync, rename, folder sync) inside the guest's
// card command. Run on the working folder's disk and on /dev/shm (tmpfs when
// present); "max_stall_ms" is the longest single sector write, which is how
// long the emulation thread stops.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/memcard.h"

namespace {

namespace fs = std::filesystem;

void block_save(benchmark::State& state, const fs::path& base) {
    std::error_code ec;
    const fs::path dir = base / ("kx-memcard-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir, ec);
    if (ec) {
        state.SkipWithError("cannot create the card folder");
        return;
    }
    memcard_init(dir.c_str());
    if (!memcard_is_present(0)) {
        state.SkipWithError("no card");
        return;
    }
    std::vector<uint8_t> sector(128, 0x5A);
    double max_ms = 0;
    for (auto _ : state) {
        for (uint32_t s = 64; s < 128; ++s) {
            const auto t0 = std::chrono::steady_clock::now();
            memcard_write_sector(0, s, sector.data());
            memcard_flush(0);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (ms > max_ms) max_ms = ms;
        }
        ++sector[0];
    }
    state.counters["max_stall_ms"] = max_ms;
    memcard_init_slots(nullptr, nullptr);
    fs::remove_all(dir, ec);
}

void BM_BlockSaveDisk(benchmark::State& state) { block_save(state, fs::current_path()); }
void BM_BlockSaveTmpfs(benchmark::State& state) {
    if (!fs::is_directory("/dev/shm")) {
        state.SkipWithError("no /dev/shm");
        return;
    }
    block_save(state, "/dev/shm");
}

BENCHMARK(BM_BlockSaveDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockSaveTmpfs)->Unit(benchmark::kMillisecond);

}  // namespace
