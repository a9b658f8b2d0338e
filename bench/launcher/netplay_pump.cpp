// The netplay table's pump, called once a launcher frame, while hosting an
// online room on the stand-in lobby server and while hosting a LAN room. The
// BIOS offer is refreshed every pump; its CRC of a 512 KiB image is cached
// on path, size and modification time, so after the first pump a frame costs
// a stat. Read the time per pump against the 1 ms budget.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "support/lobby_server.h"
#include "support/temp_dir.h"

namespace netplay_pump_bench {

std::string g_bios;

int retail_crc(const char* path, uint32_t* crc) {
    std::ifstream in(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    *crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    return 1;
}
std::string remembered() { return g_bios; }
int selectable() { return 1; }
const AeNpBiosServices kBios{nullptr, retail_crc, remembered, nullptr, selectable};

uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// A fresh adapter with the BIOS image in `dir`, its table filled.
const DidezoLauncherCNetplayCallbacks& fresh(const kxtest::TempDir& dir) {
    ae_np_lan_test_reset();
    ae_np_test_reset();
    lobby_test_reset();
    ae_np_lan_set_start_identity(dir.path().string().c_str(), "Bench Game");
    psx_lobby_set_game_identity("Bench Game", "1.0");
    g_bios = (dir.path() / "retail.bin").string();
    std::ofstream(g_bios, std::ios::binary) << std::string(512 * 1024, 'B');
    ae_np_bios_services_set(&kBios);
    return *ae_np_fill_launcher_callbacks(2);
}

void finish(const DidezoLauncherCNetplayCallbacks& t) {
    t.leave(nullptr);
    ae_np_bios_services_set(nullptr);
    ae_np_lan_test_reset();
    ae_np_test_reset();
    lobby_test_reset();
    ae_np_lan_set_start_identity(nullptr, nullptr);
}

bool pump_until(const DidezoLauncherCNetplayCallbacks& t, int32_t (*done)(void*)) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        t.pump(nullptr);
        if (done(nullptr)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void BM_PumpOnlineRoom(benchmark::State& state) {
    kxtest::TempDir dir;
    kxtest::LobbyServer server;
    const DidezoLauncherCNetplayCallbacks& t = fresh(dir);
    t.set_lobby_url(nullptr, server.url().c_str());
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(free_udp_port()));
    if (t.connect(nullptr) != 0 || !pump_until(t, t.connected) ||
        t.create(nullptr, "Room", endpoint, "", nullptr, 0, 0) != 0 || !pump_until(t, t.in_lobby)) {
        state.SkipWithError("no online room on the stand-in server");
        finish(t);
        return;
    }
    t.pump(nullptr);  // the CRC is cached from here on
    for (auto _ : state) t.pump(nullptr);
    finish(t);
}
BENCHMARK(BM_PumpOnlineRoom)->Unit(benchmark::kMicrosecond);

void BM_PumpLanRoom(benchmark::State& state) {
    kxtest::TempDir dir;
    const DidezoLauncherCNetplayCallbacks& t = fresh(dir);
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "0.0.0.0:%u", unsigned(free_udp_port()));
    if (t.create(nullptr, "Room", endpoint, "", nullptr, 1, 0) != 0) {
        state.SkipWithError("no LAN room");
        finish(t);
        return;
    }
    t.pump(nullptr);
    for (auto _ : state) t.pump(nullptr);
    finish(t);
}
BENCHMARK(BM_PumpLanRoom)->Unit(benchmark::kMicrosecond);

}  // namespace netplay_pump_bench
