// Whole state blobs between two linked sessions on the real clock.
// - BM_StateXfer8MiB/<link>/<loss %>: one 8 MiB blob from host to guest,
//   link 0 over LAN loopback, link 1 over the in-memory ICE link, with the
//   link simulator dropping that share of received datagrams on each side.
//   Read KiB/s (of what was acknowledged when a case stops unfinished after
//   10 s, "complete" 0); without loss on loopback a blob takes well under 2 s.
//   A lossless case has a budget of 10 s a blob (budget_s), and its label
//   says whether the slowest blob kept it.
// - BM_StateSenderDrive: one drive of the sender with a full burst to send
//   (128 chunks on a LAN link, sent together as within a pump); time per
//   iteration is its CPU cost.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "net/bench_net_session.h"
#include "net/transport/links/rnet_ice.h"
#include "net/transport/links/rnet_ice_backend.h"
#include "net/transport/links/rnet_ice_fake.h"
#include "net/transport/rnet_session.h"
#include "net/transport/rnet_session_internal.h"
#include "net/transport/udp_port.h"

namespace bench_netplay_state_xfer {


struct SessionDeleter {
    void operator()(rnet_session* s) const { rnet_session_destroy(s); }
};
using Session = std::unique_ptr<rnet_session, SessionDeleter>;

Session make(uint8_t slot) {
    return Session(bench_net::two_seat_session(slot, 2, 0x57A7E, 3));
}

bool run_until_running(rnet_session* host, rnet_session* guest) {
    for (int i = 0; i < 20000; ++i) {
        rnet_session_pump(guest);
        rnet_session_wait_recv(host, 1);
        rnet_session_pump(host);
        if (rnet_session_is_running(host) && rnet_session_is_running(guest)) return true;
    }
    return false;
}

bool link_lan(Session& host, Session& guest) {
    host = make(0);
    guest = make(1);
    if (!host || !guest || rnet_session_start_lan(host.get(), "127.0.0.1:0", "") != 0) return false;
    const std::string to = "127.0.0.1:" + std::to_string(udp_local_port(host->transport.socket));
    if (rnet_session_start_lan(guest.get(), "127.0.0.1:0", to.c_str()) != 0) return false;
    return run_until_running(host.get(), guest.get());
}

bool link_ice(Session& host, Session& guest) {
    static const char* const kLine[] = {"1 1 udp 2130706431 127.0.0.1 5000 typ host"};
    rnet_ice_fake_script_candidates(kLine, 1);
    host = make(0);
    guest = make(1);
    if (!host || !guest) return false;
    RNetIceConfig c{};
    c.stun_host = "127.0.0.1";
    c.offerer = true;
    rnet_ice_agent* a = rnet_ice_agent_create(&c, nullptr, nullptr);
    c.offerer = false;
    rnet_ice_agent* b = rnet_ice_agent_create(&c, nullptr, nullptr);
    rnet_ice_agent_start_gathering(a);
    rnet_ice_agent_start_gathering(b);
    rnet_ice_fake_join(rnet_ice_fake_of(a), rnet_ice_fake_of(b));
    rnet_ice_fake_set_state(rnet_ice_fake_of(a), RNET_ICE_COMPLETED);
    rnet_ice_fake_set_state(rnet_ice_fake_of(b), RNET_ICE_COMPLETED);
    if (rnet_session_adopt_ice_agent(host.get(), a) != 0 || rnet_session_adopt_ice_agent(guest.get(), b) != 0)
        return false;
    return run_until_running(host.get(), guest.get());
}

constexpr double kLosslessBudgetS = 10.0;

void BM_StateXfer8MiB(benchmark::State& st) {
    const bool ice = st.range(0) != 0;
    const std::string loss = std::to_string(st.range(1));
    ::setenv("RNET_SIM_LOSS_PCT", loss.c_str(), 1);
    ::setenv("RNET_SIM_SEED", "7", 1);
    ::unsetenv("RNET_SIM_LATENCY_MS");
    if (ice) rnet_ice_backend_install(rnet_ice_fake_backend());
    std::vector<uint8_t> blob(kRnetStateMaxBytes);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = uint8_t(i * 131u >> 3);
    double bytes = 0;
    double complete = 0;
    double slowest_s = 0;
    for (auto _ : st) {
        st.PauseTiming();
        Session host, guest;
        const bool linked = ice ? link_ice(host, guest) : link_lan(host, guest);
        st.ResumeTiming();
        if (!linked || rnet_session_state_begin(host.get(), 0, 0, blob.data(), uint32_t(blob.size())) != 0) {
            st.SkipWithError("no linked pair");
            break;
        }
        // A lossy ICE link backs off to small windows and long timeouts:
        // the case stops after 10 s and rates what was acknowledged by then.
        const auto began = std::chrono::steady_clock::now();
        const auto until = began + std::chrono::seconds(10);
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < until) {
            rnet_session_pump(guest.get());
            rnet_session_pump(host.get());
            done = rnet_session_state_take_ready(guest.get(), nullptr, nullptr, nullptr, nullptr) == 1;
            if (!done && !ice) rnet_session_wait_recv(guest.get(), 1);
        }
        slowest_s = std::max(slowest_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        uint32_t acked = 0;
        rnet_session_state_progress(host.get(), 1, &acked, nullptr);
        bytes += done ? double(blob.size()) : double(acked);
        complete += done ? 1 : 0;
        st.PauseTiming();
        host.reset();
        guest.reset();
        st.ResumeTiming();
    }
    st.counters["complete"] = complete;
    st.counters["KiB/s"] = benchmark::Counter(bytes / 1024.0, benchmark::Counter::kIsRate);
    if (st.range(1) == 0) {
        st.counters["budget_s"] = kLosslessBudgetS;
        st.SetLabel(complete == double(st.iterations()) && slowest_s <= kLosslessBudgetS ? "within budget"
                                                                                       : "OVER BUDGET");
    }
    ::unsetenv("RNET_SIM_LOSS_PCT");
    ::unsetenv("RNET_SIM_SEED");
    if (ice) {
        rnet_ice_fake_script_candidates(nullptr, 0);
        rnet_ice_backend_install(nullptr);
    }
}
BENCHMARK(BM_StateXfer8MiB)
    ->ArgsProduct({{0, 1}, {0, 5, 20}})
    ->ArgNames({"ice", "loss"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_StateSenderDrive(benchmark::State& st) {
    ::unsetenv("RNET_SIM_LOSS_PCT");
    Session host, guest;
    if (!link_lan(host, guest)) {
        st.SkipWithError("no linked loopback pair");
        return;
    }
    std::vector<uint8_t> blob(kRnetStateMaxBytes, 0x5A);
    if (rnet_session_state_begin(host.get(), 0, 0, blob.data(), uint32_t(blob.size())) != 0) {
        st.SkipWithError("refused");
        return;
    }
    const int sink = guest->transport.socket;
    uint8_t buf[kRnetMaxDatagram];
    rnet_state_outbound& o = host->transfers.out;
    for (auto _ : st) {
        // The guest never acknowledges: each drive sends a fresh burst.
        o.cursor = 0;
        {
            // Sends leave together, as within a pump.
            const rnet_session_impl::HeldSends held(host.get());
            rnet_session_impl::state_drive(host.get());
        }
        st.PauseTiming();
        while (rnet_os_recvfrom(sink, buf, sizeof buf, nullptr, nullptr) > 0) {
        }
        st.ResumeTiming();
    }
    st.SetItemsProcessed(int64_t(st.iterations()) * o.burst_chunks);
}
BENCHMARK(BM_StateSenderDrive)->Unit(benchmark::kMicrosecond);

}  // namespace bench_netplay_state_xfer
