// The drive's diagnostics at guest speed: a register access with its trace
// record, and a 10 MB streaming read with every ring and the DMA word trace on.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/cdrom_state.h"
#include "cdrom/disc_access.h"
#include "core/cdrom_regs.h"
#include "exec/abi/cpu_state.h"

namespace {

constexpr uint32_t kSectors = 10 * 1024 * 1024 / 2048;

void BM_CdromTracedRegisterRead(benchmark::State& state) {
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    cdrom_init(nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cdrom_read(0x1F801800u));
        ++psx_cycle_count;
    }
}
BENCHMARK(BM_CdromTracedRegisterRead);

// A raw mode-2 image of 10 MB of user data, removed again at the end.
struct Image {
    std::string dir, cue;
    Image() {
        char tmpl[] = "/tmp/kx_cd_bench_XXXXXX";
        dir = mkdtemp(tmpl);
        const std::string bin = dir + "/d.bin";
        std::FILE* f = std::fopen(bin.c_str(), "wb");
        std::vector<uint8_t> s(2352, 0);
        for (uint32_t lba = 0; lba < kSectors; lba++) {
            std::memset(s.data() + 1, 0xFF, 10);
            const uint32_t a = lba + 150;
            s[12] = uint8_t((a / 4500) / 10 * 16 + (a / 4500) % 10);
            s[13] = uint8_t((a / 75 % 60) / 10 * 16 + (a / 75 % 60) % 10);
            s[14] = uint8_t((a % 75) / 10 * 16 + (a % 75) % 10);
            s[15] = 2;
            s[18] = s[22] = 0x08;
            for (int i = 24; i < 2072; i++) s[size_t(i)] = uint8_t(lba + i);
            std::fwrite(s.data(), 1, s.size(), f);
        }
        std::fclose(f);
        cue = dir + "/d.cue";
        f = std::fopen(cue.c_str(), "w");
        std::fputs("FILE d.bin BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n", f);
        std::fclose(f);
    }
    ~Image() {
        std::remove((dir + "/d.bin").c_str());
        std::remove(cue.c_str());
        rmdir(dir.c_str());
    }
};

int dma_running() { return 1; }

void BM_CdromStream10MBAllDiagnostics(benchmark::State& state) {
    setenv("PSX_CD_DMA_TRACE", "1", 1);
    Image image;
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    cdrom_init(image.cue.c_str());
    cdrom::cdrom_test_set_dma_probe(dma_running);
    for (auto _ : state) {
        cdrom::g_cd.speed = -1;
        cdrom::g_cd.mode = 0x80;
        cdrom::g_cd.setloc_pending = 0;
        cdrom::set_head_lba(0);
        cdrom::g_cd.reading = 1;
        cdrom::g_cd.read_command = 0x06;
        cdrom::g_cd.read_countdown = 500;
        for (uint32_t n = 0; n < kSectors; n++) {
            psx_cycle_count += 500;
            cdrom_advance(500);
            cdrom_write(0x1F801800u, 0);
            cdrom_write(0x1F801803u, 0x80);
            for (int w = 0; w < 512; w++) benchmark::DoNotOptimize(cdrom_dma_read());
            cdrom_write(0x1F801800u, 1);
            cdrom_write(0x1F801803u, 0x1F);
        }
    }
    cdrom::cdrom_test_set_dma_probe(nullptr);
    if (cdrom::g_cd.disc) {
        iso_close(cdrom::g_cd.disc);
        cdrom::g_cd.disc = nullptr;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSectors * 2048);
}
BENCHMARK(BM_CdromStream10MBAllDiagnostics)->Unit(benchmark::kMillisecond);

}  // namespace
