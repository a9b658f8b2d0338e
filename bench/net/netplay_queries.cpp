// The match queries the machine asks many times a frame (psx_netplay_active
// from the GTE, the device scheduler and the GPU; _is_resimulating from the
// host frame's steps), without a match and during one on 127.0.0.1. Read the
// time per query: each must stay a couple of plain loads.
#include <benchmark/benchmark.h>

#include "net/netplay_boot.h"
#include "net/netplay_config.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"

namespace netplay_queries_bench {

// A LAN match that nobody answers; the benchmark never pumps it.
bool start_match() {
    NetplayHostPort quiet{};
    quiet.force_sw_gpu = [] { return 0; };
    netplay_host_port_set(&quiet);
    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    cfg.enabled = 1;
    psx_netplay_set_address(cfg.bind, "127.0.0.1:0");
    psx_netplay_set_address(cfg.peer, "127.0.0.1:9");
    return psx_netplay_start(&cfg) == 0;
}

template <int (*Query)()>
void BM_Query(benchmark::State& state) {
    const bool match = state.range(0) != 0;
    if (match && !start_match()) {
        state.SkipWithError("the loopback match did not start");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Query());
    state.SetItemsProcessed(state.iterations());
    if (match) psx_netplay_shutdown();
}

BENCHMARK(BM_Query<psx_netplay_active>)->ArgName("match")->Arg(0)->Arg(1);
BENCHMARK(BM_Query<psx_netplay_is_resimulating>)->ArgName("match")->Arg(0)->Arg(1);

}  // namespace netplay_queries_bench
