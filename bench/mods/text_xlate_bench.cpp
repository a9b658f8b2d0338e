// The translation hook runs at every guest call: read ns per call with both
// switches off (target under 2 ns), with tables loaded but no argument
// pointing at text, and with one substitution per call; and the upload hook
// with 100 VRAM patches of which none matches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "mods/text/text_xlate.h"
#include "mods/title_mod_settings.h"
#include "render/sw/sw_raster.h"

namespace {

namespace fs = std::filesystem;

// Loads `toml` as the only table file of a temporary title folder.
void load_tables(const std::string& toml) {
    text_xlate_reset_for_tests();
    const fs::path root = fs::temp_directory_path() / ("kx-xlate-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "translations");
    std::ofstream(root / "translations" / "t.toml") << toml;
    setenv("PSX_LANG", "fr", 1);
    text_xlate_init(root, "en");
    unsetenv("PSX_LANG");
    fs::remove_all(root);
}

CPUState idle_cpu() {
    CPUState cpu{};
    cpu.gpr[4] = 0x80100000u;  // zero bytes: not text
    cpu.gpr[5] = 0x12345678u;  // outside RAM
    cpu.gpr[6] = 0;
    cpu.gpr[7] = 0x80100100u;
    cpu.gpr[29] = 0x801FFF00u;
    return cpu;
}

void BM_DispatchSwitchesOff(benchmark::State& state) {
    text_xlate_reset_for_tests();
    CPUState cpu = idle_cpu();
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, 0x80010000u);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchSwitchesOff);

void BM_DispatchApplyNothingRecognised(benchmark::State& state) {
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
    load_tables("[[entry]]\nsrc_hex = \"82A082A2\"\nfr = \"Hi\"\n");
    CPUState cpu = idle_cpu();
    for (auto _ : state) {
        text_xlate_on_dispatch(&cpu, 0x80010000u);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    text_xlate_reset_for_tests();
}
BENCHMARK(BM_DispatchApplyNothingRecognised);

void BM_DispatchOneSubstitution(benchmark::State& state) {
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(ram, 0, 0x200000);
    const uint8_t src[] = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x00};
    std::memcpy(ram + 0x100000, src, sizeof src);
    load_tables("[[entry]]\nsrc_hex = \"82A082A282A4\"\nfr = \"Hello\"\n");
    for (auto _ : state) {
        CPUState cpu = idle_cpu();
        text_xlate_on_dispatch(&cpu, 0x80010000u);
        benchmark::DoNotOptimize(cpu.gpr[4]);
    }
    state.SetItemsProcessed(state.iterations());
    text_xlate_reset_for_tests();
}
BENCHMARK(BM_DispatchOneSubstitution);

void BM_VramUpload100PatchesNoneMatching(benchmark::State& state) {
    static std::vector<uint16_t> vram(1024 * 512, 0);
    sw_renderer_init(vram.data());
    std::string toml;
    for (int i = 0; i < 100; ++i)
        toml += "[[vram_patch]]\nx = " + std::to_string(i * 8) + "\ny = 100\nw = 8\nh = 8\nsrc_hex = \"" +
                std::string(8 * 8 * 4, '1') + "\"\nfr_hex = \"" + std::string(8 * 8 * 4, '2') + "\"\n";
    load_tables(toml);
    for (auto _ : state) text_xlate_vram_upload(0, 0, 1024, 512);
    state.SetItemsProcessed(state.iterations());
    text_xlate_reset_for_tests();
}
BENCHMARK(BM_VramUpload100PatchesNoneMatching);

}  // namespace
