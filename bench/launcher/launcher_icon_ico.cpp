// The desktop icon is written on the UI thread: the ICO writer from a
// 4096 x 4096 cover (area averaging at every side) must stay under 200 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/cover/launcher_cover.h"

static void BM_IconWriteIco4096(benchmark::State& state) {
    std::vector<uint8_t> px(size_t(4096) * 4096 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 2654435761u >> 24);
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kx_bench_icon_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "launcher-icon.ico").string();
    for (auto _ : state) benchmark::DoNotOptimize(launcher_icon_write_ico(path.c_str(), px.data(), 4096, 4096, 0));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IconWriteIco4096)->Unit(benchmark::kMillisecond);
