// Emulation-thread stall of the largest device debug requests, each over a
// full ring: the serial byte trace (1,048,576 records), the drive's event
// trace (65,536 events) and the guest cycle profile (524,288 samples)
// aggregated by function. Reply size is reported as bytes per iteration.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_state.h"
#include "core/device_regs.h"
#include "core/diag.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "debug/debug_server.h"
#include "devices/sio.h"
#include "devices/sio_diag.h"

namespace debug_device_commands_bench {

namespace {

void run(benchmark::State& state, const char* line) {
    size_t bytes = 0;
    for (auto _ : state) {
        const char* reply = debug_server_run_line(line);
        bytes = reply ? std::strlen(reply) : 0;
        benchmark::DoNotOptimize(reply);
    }
    state.counters["reply_bytes"] = double(bytes);
}

void BM_SioTraceMillion(benchmark::State& state) {
    static bool filled = false;
    if (!filled) {
        sio_init();
        sio_diag_reset();
        sio_write(0x1F80104A, 0x1003);  // TX enable, select, port 0
        for (uint32_t k = 0; k < (1u << 20); ++k) {
            sio_write(0x1F801040, k & 0xFF);
            sio_advance(1088);
            sio_read(0x1F801040);
        }
        filled = true;
    }
    run(state, R"({"cmd":"sio_trace","id":1,"count":1048576})");
}
BENCHMARK(BM_SioTraceMillion)->Unit(benchmark::kMillisecond);

void BM_CdromTraceDump(benchmark::State& state) {
    cdrom_debug_clear_trace();
    for (int k = 0; k < 65536; ++k) cdrom::trace_cdrom('W', 0x1F801800, k, 1);
    run(state, R"({"cmd":"cdrom_trace_dump","id":1,"count":65536})");
}
BENCHMARK(BM_CdromTraceDump)->Unit(benchmark::kMillisecond);

void BM_GcpAggregate(benchmark::State& state) {
    for (uint32_t k = 0; k < 524288; ++k) {
        g_psx_last_fn_entry = 0x80010000u + (k % 4096u) * 64u;
        guest_cycle_profile_sample(k, 64);
    }
    run(state, R"({"cmd":"gcp_ring","id":1,"key":"fn","top":256})");
}
BENCHMARK(BM_GcpAggregate)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace debug_device_commands_bench
