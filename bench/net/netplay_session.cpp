// The peer session's per-frame work: one pump plus one admission, as the
// admission wait does it, for two linked sessions on loopback.
// - BM_SessionSteadyPlay: both peers pump and admit one tick per 16 ms of
//   session clock; read the time per iteration, which covers both peers, so
//   half of it is one peer's pump and admission (target: under 50 us).
// - BM_SessionStalled/<delay>: one peer has gone silent; the other pumps and
//   retries its admission every 1 ms of session clock, re-sending its
//   confirmations. Time per iteration is one pump and one admission;
//   datagrams/s counts what the stalled peer sends in one second of clock.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "net/transport/rnet_session.h"
#include "net/transport/udp_port.h"
#include "net/bench_net_session.h"

namespace bench_netplay_session {

uint64_t s_clock_ms = 1000;

uint64_t read_clock(void*) { return s_clock_ms; }

void sample(uint32_t tick, rnet_input_frame* out, void*) {
    out->length = 4;
    out->payload[0] = uint8_t(tick);
    out->payload[1] = uint8_t(tick >> 8);
}

struct SessionDeleter {
    void operator()(rnet_session* s) const { rnet_session_destroy(s); }
};
using Session = std::unique_ptr<rnet_session, SessionDeleter>;

Session make(uint8_t slot, uint8_t delay) {
    return Session(bench_net::two_seat_session(slot, delay, 0xBE, 3, sample, read_clock));
}

// Pumps and admits on one peer; true when it admitted its tick.
bool step(rnet_session* s) {
    rnet_session_pump(s);
    if (!rnet_session_try_admit(s, rnet_session_sim_tick(s))) return false;
    rnet_session_advance(s);
    return true;
}

// A linked pair that has played `ticks` ticks, or nulls.
bool linked_pair(Session& host, Session& guest, uint8_t delay, uint32_t ticks) {
    ::unsetenv("RNET_SIM_LATENCY_MS");
    ::unsetenv("RNET_SIM_LOSS_PCT");
    host = make(0, delay);
    guest = make(1, delay);
    if (!host || !guest || rnet_session_start_lan(host.get(), "127.0.0.1:0", "") != 0) return false;
    const std::string to = "127.0.0.1:" + std::to_string(udp_local_port(host->transport.socket));
    if (rnet_session_start_lan(guest.get(), "127.0.0.1:0", to.c_str()) != 0) return false;
    for (int i = 0; i < 5000 && !(rnet_session_is_running(host.get()) && rnet_session_is_running(guest.get()));
         ++i) {
        rnet_session_pump(guest.get());
        rnet_session_wait_recv(host.get(), 1);
        rnet_session_pump(host.get());
        s_clock_ms += 1;
    }
    for (int i = 0; i < 100000 && rnet_session_sim_tick(host.get()) < ticks; ++i) {
        step(guest.get());
        rnet_session_wait_recv(host.get(), 0);
        if (step(host.get())) s_clock_ms += 16;
    }
    return rnet_session_sim_tick(host.get()) >= ticks;
}

void BM_SessionSteadyPlay(benchmark::State& st) {
    Session host, guest;
    if (!linked_pair(host, guest, 2, 100)) {
        st.SkipWithError("no linked loopback pair");
        return;
    }
    int64_t admitted = 0;
    for (auto _ : st) {
        admitted += step(guest.get());
        const bool ok = step(host.get());
        admitted += ok;
        if (ok) s_clock_ms += 16;
    }
    st.SetItemsProcessed(admitted);
}
BENCHMARK(BM_SessionSteadyPlay);

void BM_SessionStalled(benchmark::State& st) {
    const uint8_t delay = uint8_t(st.range(0));
    Session host, guest;
    if (!linked_pair(host, guest, delay, 200)) {
        st.SkipWithError("no linked loopback pair");
        return;
    }
    // The guest stops answering; its socket is read here only to count and
    // discard what the host keeps sending.
    const int sink = guest->transport.socket;
    int64_t sent = 0;
    uint64_t clock_span = 0;
    uint8_t buf[kRnetMaxDatagram];
    for (auto _ : st) {
        step(host.get());
        s_clock_ms += 1;
        clock_span += 1;
        st.PauseTiming();
        while (rnet_os_recvfrom(sink, buf, sizeof buf, nullptr, nullptr) > 0) sent++;
        st.ResumeTiming();
    }
    st.counters["datagrams/s"] = clock_span ? double(sent) * 1000.0 / double(clock_span) : 0.0;
    st.counters["stall"] = double(host->admit.stall_reason);
}
BENCHMARK(BM_SessionStalled)->Arg(2)->Arg(20)->Iterations(1000);

}  // namespace bench_netplay_session
