// A LAN match between two launchers of one program folder, each with its own
// data folder, as two players on one machine run it: two forked processes
// settle their data folders and the LAN lobby as start-up does, one hosts a
// room on 127.0.0.1, the other picks it from the room list and joins, the
// host presses PLAY and both have a match to launch. Each process reports
// what it saw as key=value lines on a pipe.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/runtime_paths.h"
#include "app/startup.h"
#include "base/host_clock.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_media.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/screens/launcher_netplay_footers.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_internal.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "support/temp_dir.h"
#include "support/udp_peer.h"

namespace lan_match_data_folders_test {

namespace fs = std::filesystem;
constexpr const char* kGame = "Test Game";

// Both players can boot the open BIOS, so PLAY settles on it.
int open_bios_usable() { return 1; }
constexpr AeNpBiosServices kOpenBiosEverywhere = {.open_bios_usable = open_bios_usable,
                                                  .retail_crc = nullptr,
                                                  .remembered_bios = nullptr,
                                                  .retail_near_program = nullptr,
                                                  .retail_selectable = nullptr};

void report(int fd, const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value + "\n";
    if (write(fd, line.data(), line.size()) < 0) _exit(9);
}

// One launcher as start-up leaves it: the data folder settled, the LAN lobby
// told where its room file goes, the netplay table filled for two players.
struct Launcher {
    const DidezoLauncherCNetplayCallbacks* table = nullptr;
    std::unique_ptr<LauncherModel> m;

    Launcher(const fs::path& data, const char* name, uint16_t port) {
        const std::string program = fs::read_symlink("/proc/self/exe").string();
        if (!settle_data_dir(program.c_str(), data.string())) _exit(7);
        startup_set_lan_identity(program.c_str(), kGame);
        base_host_clock_set_source(nullptr, nullptr);
        ae_np_lan_test_set_broadcast(INADDR_LOOPBACK, port, 1);
        ae_np_lan_test_set_urandom(true);
        ae_np_set_start_context(exe_dir_from_argv(program.c_str()).string(), (data / "settings.toml").string(), kGame,
                                1, 0);
        ae_np_bios_services_set(&kOpenBiosEverywhere);
        psx_lobby_set_game_identity(kGame, "1.0");
        KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
        table = ae_np_fill_launcher_callbacks(2);
        if (!table) _exit(8);
        table->set_player_name(table->user_data, name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->player_count = 2;
        m->netplay_offered = true;
        m->netplay_callbacks = table;
        m->netplay_mode = 1;
        m->lobby_selected = -1;
    }
    bool pump_until(const std::function<bool()>& done, int ms) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            table->pump(table->user_data);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Each seat as the room screen reads it: name and BIOS offer flags.
    std::string seats() const {
        std::string out;
        for (int i = 0, count = table->member_count(table->user_data); i < count; ++i) {
            DidezoLauncherCNetplayMember r{};
            if (!table->member_get(table->user_data, i, &r)) continue;
            out += std::to_string(r.slot) + ":" + r.name + "/" + std::to_string(r.bios_offer) +
                   std::to_string(r.can_scph1001) + std::to_string(r.prefers_openbios) + " ";
        }
        return out;
    }
    int seated() const {
        int n = 0;
        for (int i = 0, count = table->member_count(table->user_data); i < count; ++i) {
            DidezoLauncherCNetplayMember r{};
            if (table->member_get(table->user_data, i, &r)) ++n;
        }
        return n;
    }
};

// The host: hosts "Room", waits for a second player, presses PLAY as the
// room footer does and stays until its match is handed over.
[[noreturn]] void run_host(const fs::path& data, uint16_t port, int fd) {
    Launcher host(data, "Ann", port);
    void* u = host.table->user_data;
    char endpoint[96];
    // As the Host Lobby dialog gives it: this machine's address and the port.
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", unsigned(port));
    const int created = host.table->create(u, "Room", endpoint, "", &host.m->settings, 1, 2);
    report(fd, "room_file", ae_np_lan_file());
    report(fd, "created", std::to_string(created));
    if (created != 0) _exit(3);
    host.m->lan_room_active = true;
    host.m->room_max_players = 2;
    const bool seated = host.pump_until([&] { return host.seated() == 2; }, 8000);
    report(fd, "seated", seated ? "1" : "0");
    if (!seated) _exit(4);
    report(fd, "host_seats", host.seats());
    host.m->image_selected = true;
    std::snprintf(host.m->size_text, sizeof host.m->size_text, "%s", "650 MB");
    host.m->disc_verdict = 1;
    host.m->rom_verdict = kRomVerified;
    host.m->bios_ok = true;
    lobby_host_play(host.m.get());
    report(fd, "host_launch", std::to_string(host.table->launch_pending(u)));
    // The guest needs the START, which the host resends on nothing: wait for
    // the parent to say the guest is done before leaving.
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10000);
    _exit(0);
}

// The guest: Refresh, the host's row, Join, then the host's PLAY.
[[noreturn]] void run_guest(const fs::path& data, uint16_t port, int fd) {
    Launcher guest(data, "Bo", port);
    void* u = guest.table->user_data;
    int row = -1;
    const auto find_row = [&] {
        for (int i = 0; i < guest.table->list_count(u); ++i) {
            DidezoLauncherCNetplayLobby r{};
            if (guest.table->list_get(u, i, &r) && std::strcmp(r.name, "LAN - Room") == 0) return i;
        }
        return -1;
    };
    for (int attempt = 0; attempt < 10 && row < 0; ++attempt) {
        np_refresh_lobby_list(guest.m.get());
        guest.pump_until([&] { return (row = find_row()) >= 0; }, 500);
    }
    report(fd, "listed", row >= 0 ? "1" : "0");
    if (row < 0) _exit(3);
    guest.m->lobby_selected = row;
    np_join_selected(guest.m.get());
    report(fd, "join_status", guest.m->netplay_status);
    report(fd, "remote", std::to_string(int(g_lan_guest_remote)));
    guest.pump_until([&] { return guest.seated() == 2; }, 8000);
    report(fd, "guest_seats", guest.seats());
    const bool launch = guest.pump_until([&] { return guest.table->launch_pending(u) == 1; }, 8000);
    report(fd, "guest_launch", launch ? "1" : "0");
    report(fd, "guest_room_file", fs::exists(ae_np_lan_file()) ? "1" : "0");
    _exit(0);
}

// Waits up to `ms` for the line `key`=... on `fd`; its value or "".
std::string wait_for(int fd, std::string* pending, const std::string& key, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const std::size_t at = pending->find(key + "=");
        if (at != std::string::npos && (at == 0 || (*pending)[at - 1] == '\n')) {
            const std::size_t end = pending->find('\n', at);
            if (end != std::string::npos) return pending->substr(at + key.size() + 1, end - at - key.size() - 1);
        }
        if (std::chrono::steady_clock::now() >= until) return "";
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return "";
        pending->append(buf, size_t(n));
    }
}

struct Child {
    pid_t pid = -1;
    int fd = -1;  // the parent's end
    std::string pending;
    template <typename Fn>
    void start(Fn run) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        std::fflush(nullptr);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            run(fds[1]);
        }
        close(fds[1]);
        fd = fds[0];
    }
    std::string get(const std::string& key, int ms = 10000) { return wait_for(fd, &pending, key, ms); }
    ~Child() {
        if (fd >= 0) close(fd);
        if (pid <= 0) return;
        int status = 0;
        for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
};

TEST(LanMatchDataFolders, GuestPicksTheRoomFromTheListAndStartsWithTheHost) {
    const uint16_t port = kxtest::udp_free_port();
    ASSERT_NE(port, 0);
    kxtest::TempDir ann, bo;
    Child host, guest;
    host.start([&](int fd) { run_host(ann.path(), port, fd); });
    ASSERT_EQ(host.get("created"), "0");
    EXPECT_EQ(fs::path(host.get("room_file")), ann.path() / kAeLanFileName);
    guest.start([&](int fd) { run_guest(bo.path(), port, fd); });

    ASSERT_EQ(guest.get("listed"), "1");
    EXPECT_EQ(guest.get("join_status"), "");
    EXPECT_EQ(guest.get("remote"), "1") << "a room picked from the list is joined over the network";
    EXPECT_EQ(host.get("seated"), "1");
    // Both rooms tell one story: the same names and BIOS offers in each seat.
    const std::string seen_by_host = host.get("host_seats");
    EXPECT_EQ(seen_by_host.rfind("0:Ann/", 0), 0u) << seen_by_host;
    EXPECT_NE(seen_by_host.find(" 1:Bo/"), std::string::npos) << seen_by_host;
    EXPECT_EQ(guest.get("guest_seats"), seen_by_host);
    EXPECT_EQ(host.get("host_launch"), "1");
    EXPECT_EQ(guest.get("guest_launch"), "1") << "the host's PLAY reaches the guest";
    EXPECT_EQ(guest.get("guest_room_file"), "0");
    EXPECT_FALSE(fs::exists(exe_dir_from_argv(nullptr) / kAeLanFileName)) << "no room file beside the program";
    const char done = 1;
    EXPECT_EQ(write(host.fd, &done, 1), 1);
}

}  // namespace lan_match_data_folders_test
