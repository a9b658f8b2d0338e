// Sector streaming at the fastest speed setting (a sector every 500 cycles,
// each acknowledged) and one XA sector's decode, resample and volume.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/cdrom_regs.h"
#include "cdrom/cdrom_state.h"
#include "devices/spu.h"
#include "exec/abi/cpu_state.h"

namespace {

void BM_CdromSectorDelivery(benchmark::State& state) {
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    cdrom_init(nullptr);
    cdrom::g_cd.speed = -1;
    cdrom::g_cd.reading = 1;
    cdrom::g_cd.read_command = 0x06;
    cdrom::g_cd.read_countdown = 500;
    cdrom::set_head_lba(0);
    cdrom_write(0x1F801800u, 0);
    cdrom_write(0x1F801803u, 0x80);
    for (auto _ : state) {
        psx_cycle_count += 500;
        cdrom_advance(500);
        cdrom_write(0x1F801800u, 1);
        cdrom_write(0x1F801803u, 0x1F);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CdromSectorDelivery);

void xa_bench(benchmark::State& state, uint8_t coding) {
    cdrom_init(nullptr);
    static uint8_t raw[2352];
    std::memset(raw, 0, sizeof raw);
    raw[15] = 2;
    raw[16] = raw[20] = 1;
    raw[18] = raw[22] = 0x64;
    raw[19] = raw[23] = coding;
    for (int g = 0; g < 18; g++) {
        uint8_t* grp = raw + 24 + g * 128;
        for (int i = 0; i < 16; i++) grp[i] = static_cast<uint8_t>(0x10 * (i & 3) + 4 + (i & 7));
        for (int i = 16; i < 128; i++) grp[i] = static_cast<uint8_t>(i * 37 + g);
    }
    const uint8_t vol[4] = {100, 20, 30, 110};
    std::memcpy(cdrom::g_cd.volume_applied, vol, 4);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cdrom::xa_play_sector(raw));
        if (++n == 30) {
            spu_cd_audio_reset();
            n = 0;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    const uint8_t unity[4] = {128, 0, 0, 128};
    std::memcpy(cdrom::g_cd.volume_applied, unity, 4);
}

void BM_XaSectorStereo37800(benchmark::State& state) { xa_bench(state, 0x01); }
BENCHMARK(BM_XaSectorStereo37800)->Unit(benchmark::kMicrosecond);
void BM_XaSectorMono18900(benchmark::State& state) { xa_bench(state, 0x04); }
BENCHMARK(BM_XaSectorMono18900)->Unit(benchmark::kMicrosecond);

}  // namespace
