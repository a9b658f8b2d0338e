// The admission wait of a match whose peer never answers: the wait pumps,
// prints and waits 1 ms for a datagram per pass until the link stall ends
// it. The host clock runs 90 times faster than the wall, so the 90 s limit
// passes in one second of wall time while the datagram waits stay real.
// Read the "cpu_share" counter: the process's CPU time over wall time in the
// wait (target: under 0.10 of one core).
// - BM_MatchFinishAndAdmit: a match linked over loopback to a plain peer
//   session that keeps up; one iteration stages the local pad, admits the
//   tick and finishes the frame, as a frame of steady play adds them (the
//   peer's own pump and admission are in the time too).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/host_clock.h"
#include "core/guest_kernel.h"
#include "devices/memcard.h"
#include "net/netplay_boot.h"
#include "net/netplay_config.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_host_port.h"
#include "net/transport/rnet_session.h"
#include "net/transport/udp_port.h"
#include "state/boot_services.h"

namespace bench_netplay_wait {

uint64_t s_start_ns = 0;

uint64_t fast_clock(void*) {
    const uint64_t real = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    return s_start_ns + (real - s_start_ns) * 90u;
}

double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_StalledWaitCpuShare(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kx-bench-wait-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    NetplayHostPort port{};
    port.exit_process = [](int) {};
    netplay_host_port_set(&port);
    memcard_init((dir / "home").c_str());
    savestate_configure((dir / "states").c_str(), 1, 2, "openbios", 0x1234);
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
    double share = 0;
    for (auto _ : state) {
        psx_clear_return_to_lobby();
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        psx_netplay_set_address(c.bind, "127.0.0.1:0");
        psx_netplay_set_address(c.peer, ("127.0.0.1:" + std::to_string(ntohs(a.sin_port))).c_str());
        if (psx_netplay_start(&c) != 0) {
            state.SkipWithError("the match did not start");
            break;
        }
        s_start_ns = base_host_now_ns();
        base_host_clock_set_source(fast_clock, nullptr);
        std::fflush(stderr);
        const int saved_err = dup(2);
        freopen("/dev/null", "w", stderr);
        const double cpu0 = cpu_seconds();
        const auto wall0 = std::chrono::steady_clock::now();
        netplay_barrier_admit(-1);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        share = (cpu_seconds() - cpu0) / wall;
        std::fflush(stderr);
        dup2(saved_err, 2);
        close(saved_err);
        base_host_clock_set_source(nullptr, nullptr);
        psx_netplay_shutdown();
    }
    state.counters["cpu_share"] = share;
    close(peer);
    savestate_configure(nullptr, 0, 0, nullptr, 0);
    netplay_host_port_set(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_StalledWaitCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);

void peer_sample(uint32_t tick, rnet_input_frame* out, void*) {
    *out = rnet_input_frame{};
    out->tick = tick;
    out->length = 8;
    const PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    std::memcpy(out->payload, &pad, sizeof pad);
    out->valid = 1;
}
void peer_publish(uint32_t, const rnet_input_frame*, int, void*) {}

void peer_step(rnet_session* s) {
    rnet_session_pump(s);
    if (rnet_session_try_admit(s, rnet_session_sim_tick(s))) rnet_session_advance(s);
}

void BM_MatchFinishAndAdmit(benchmark::State& state) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kx-bench-admit-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    NetplayHostPort port{};
    port.exit_process = [](int) {};
    netplay_host_port_set(&port);
    memcard_init((dir / "home").c_str());
    savestate_configure((dir / "states").c_str(), 1, 2, "openbios", 0x1234);
    rnet_session_config pc{};
    pc.player_count = 2;
    pc.local_slot = 0;
    pc.input_delay = 2;
    pc.input_redundancy = 3;
    pc.session_id = 1;
    pc.protocol_magic = 0x524E4554u;
    rnet_session_hooks ph{};
    ph.sample_local = peer_sample;
    ph.publish = peer_publish;
    rnet_session* peer = rnet_session_create(&pc, &ph);
    bool linked = peer && rnet_session_start_lan(peer, "127.0.0.1:0", "") == 0;
    if (linked) {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.local_slot = 1;
        psx_netplay_set_address(c.bind, "127.0.0.1:0");
        psx_netplay_set_address(c.peer,
                                ("127.0.0.1:" + std::to_string(udp_local_port(peer->transport.socket))).c_str());
        std::fflush(stderr);
        linked = psx_netplay_start(&c) == 0;
        for (int i = 0; linked && i < 5000 && !(psx_netplay_is_running() && rnet_session_is_running(peer)); ++i) {
            peer_step(peer);
            psx_netplay_wait_recv(1);
            psx_netplay_pump();
        }
        linked = linked && psx_netplay_is_running() && rnet_session_is_running(peer);
    }
    if (!linked) {
        state.SkipWithError("no linked loopback match");
    } else {
        const PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
        int64_t frames = 0;
        for (auto _ : state) {
            peer_step(peer);
            if (psx_netplay_needs_local_sample()) psx_netplay_stage_local(&pad);
            if (psx_netplay_poll_admit()) {
                psx_netplay_finish_frame();
                ++frames;
            }
        }
        state.SetItemsProcessed(frames);
    }
    psx_netplay_shutdown();
    if (peer) rnet_session_destroy(peer);
    savestate_configure(nullptr, 0, 0, nullptr, 0);
    netplay_host_port_set(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_MatchFinishAndAdmit);

}  // namespace bench_netplay_wait
