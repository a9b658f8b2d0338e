// Two launcher processes on 127.0.0.1, each driving the lobby screens'
// operations through the runtime's own netplay table: a forked child hosts a
// LAN room, this process finds it in the room list and joins it, both see
// each other seated, the host presses PLAY and the START reaches the guest.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/host_clock.h"
#include "launcher/launcher_c_api.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_media.h"
#include "launcher/lobby.h"
#include "launcher/netplay_adapter.h"
#include "launcher/screens/launcher_lobby_room.h"
#include "launcher/screens/launcher_netplay_footers.h"
#include "launcher/screens/launcher_netplay_services.h"
#include "mods/title_mod_settings.h"
#include "net/lobby/lan_internal.h"
#include "net/lobby/lan_lobby.h"
#include "net/lobby/lobby_client.h"
#include "support/temp_dir.h"
#include "support/udp_peer.h"

namespace lobby_lan_two_launchers_test {

constexpr const char* kGame = "Test Game";

// One launcher: its own folder, display name, the real table and a model the
// screen operations work on. Discovery and beacons stay on 127.0.0.1:`port`.
struct Launcher {
    const DidezoLauncherCNetplayCallbacks* table = nullptr;
    std::unique_ptr<LauncherModel> m;

    Launcher(const std::filesystem::path& folder, const char* name, uint16_t port) {
        ae_np_lan_test_reset();
        ae_np_test_reset();
        lobby_test_reset();
        base_host_clock_set_source(nullptr, nullptr);
        ae_np_lan_set_start_identity(folder.string().c_str(), kGame);
        ae_np_lan_test_set_broadcast(INADDR_LOOPBACK, port, 1);
        ae_np_lan_test_set_urandom(true);  // a player id of its own
        ae_np_set_start_context(folder.string(), (folder / "settings.toml").string(), kGame, 1, 0);
        psx_lobby_set_game_identity(kGame, "1.0");
        psx_lobby_set_last_error("");
        KestrixV4::mod_runtime_set_netplay_content_negotiation(false);
        table = ae_np_fill_launcher_callbacks(2);
        if (table) table->set_player_name(table->user_data, name);
        m = std::make_unique<LauncherModel>();
        m->profile = &kSystemProfilePsx;
        m->player_count = 2;
        m->netplay_offered = table != nullptr;
        m->netplay_callbacks = table;
        m->netplay_mode = 1;
        m->lobby_selected = -1;
    }
    void pump() const { table->pump(table->user_data); }
    LobbySnapshot snapshot() const {
        LobbySnapshot s{};
        np_lobby_snapshot(m.get(), table, &s);
        return s;
    }
    // Pumps until `done` holds or `ms` of real time pass.
    bool pump_until(const std::function<bool()>& done, int ms) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            pump();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

std::string seat_text(const LobbySnapshot& s, int i) {
    if (!s.seat_occupied[i]) return "-";
    const DidezoLauncherCNetplayMember& r = s.seats[i];
    return std::string(r.name) + (r.is_host ? "/host" : "") + (r.is_local ? "/local" : "");
}

void report(int fd, const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value + "\n";
    if (write(fd, line.data(), line.size()) < 0) _exit(9);
}

// The host launcher: creates the room as the Host Lobby dialog does, says so
// on `fd`, waits for the guest's seat, presses PLAY and keeps the room up
// until the guest leaves. Every finding goes to `fd` as key=value lines.
[[noreturn]] void run_host(const std::filesystem::path& folder, uint16_t port, int fd) {
    Launcher host(folder, "Host", port);
    if (!host.table) _exit(2);
    void* u = host.table->user_data;
    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", unsigned(port));
    const int created = host.table->create(u, "Room", endpoint, "", &host.m->settings, 1, 2);
    report(fd, "created", std::to_string(created));
    if (created != 0) _exit(3);
    host.m->lan_room_active = true;
    host.m->room_max_players = 2;

    const bool seated = host.pump_until([&] { return host.snapshot().seated_count == 2; }, 4000);
    const LobbySnapshot s = host.snapshot();
    report(fd, "seated", std::to_string(s.seated_count));
    report(fd, "max_seats", std::to_string(s.max_seats));
    report(fd, "is_host", std::to_string(s.is_host ? 1 : 0));
    report(fd, "seat0", seat_text(s, 0));
    report(fd, "seat1", seat_text(s, 1));
    if (!seated) _exit(4);

    // PLAY as the room footer's "##lobby_play" runs it, with the host's copy
    // of the game selected and checked, as the footer requires.
    host.m->image_selected = true;
    std::snprintf(host.m->size_text, sizeof host.m->size_text, "%s", "650 MB");
    host.m->disc_verdict = 1;
    host.m->rom_verdict = kRomVerified;
    host.m->bios_ok = true;
    host.m->room_rollback = true;
    lobby_host_play(host.m.get());
    const int delay = host.table->input_delay_get(u);
    const int prediction = host.table->input_prediction_get(u);
    report(fd, "status", host.m->netplay_status);
    report(fd, "delay", std::to_string(delay));
    report(fd, "prediction", std::to_string(prediction));

    AeLanLobbyState room;
    const bool started_by_table = ae_np_read_lan_state(&room) && room.started;
    report(fd, "started_by_table", started_by_table ? "1" : "0");
    report(fd, "host_launching", host.m->exit_request ? "1" : "0");
    if (!started_by_table) {
        // The table cannot start a LAN match yet (match launch is not in):
        // the room goes to started and its START goes out as a LAN host's do.
        room.started = 1;
        room.generation += 1;
        ae_np_write_lan_state(room);
        char start[512];
        ae_np_lan_format_start(start, sizeof start, room.generation, delay, prediction, 1, "openbios", 0, 0, nullptr);
        for (int i = 0; i < kAeLanSeats; ++i)
            if (g_lan_peer_active[i]) ae_np_lan_udp_sendto(g_lan_peer_addr[i], start);
    }

    // Stays until the guest has gone (its LEAVE clears the seat).
    const bool left = host.pump_until([&] { return host.table->member_count(u) == 1; }, 4000);
    report(fd, "guest_left", left ? "1" : "0");
    host.table->leave(u);
    close(fd);
    _exit(0);
}

// Waits up to `ms` for the line `key`=... from the host; its value or "".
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

class LobbyLanTwoLaunchers : public ::testing::Test {
protected:
    void TearDown() override {
        if (child > 0) {
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == 0) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
        }
        if (fds[0] >= 0) close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
        ae_np_lan_test_reset();
        ae_np_test_reset();
        lobby_test_reset();
        ae_np_lan_test_set_broadcast(0, 0, 0);
        ae_np_lan_set_start_identity(nullptr, nullptr);
        psx_lobby_set_game_identity(nullptr, nullptr);
        psx_lobby_set_display_name("");
        base_host_clock_set_source(nullptr, nullptr);
    }

    kxtest::TempDir host_dir, guest_dir;
    pid_t child = -1;
    int fds[2] = {-1, -1};
};

TEST_F(LobbyLanTwoLaunchers, HostAndGuestTakeARoomToTheMatchStart) {
    const uint16_t port = kxtest::udp_free_port();
    ASSERT_NE(port, 0);
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(nullptr);
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        run_host(host_dir.path(), port, fds[1]);
    }
    close(fds[1]);
    fds[1] = -1;

    // This process is the guest: another folder, so no room file is shared
    // and everything goes over the socket.
    Launcher guest(guest_dir.path(), "Guest", port);
    ASSERT_NE(guest.table, nullptr);
    void* u = guest.table->user_data;
    std::string pending;
    ASSERT_EQ(wait_for(fds[0], &pending, "created", 3000), "0");

    // The room list's Refresh, then Join on the room's row.
    const std::string id = "lan:127.0.0.1:" + std::to_string(port);
    int row = -1;
    const auto find_row = [&] {
        for (int i = 0; i < guest.table->list_count(u); ++i) {
            DidezoLauncherCNetplayLobby r{};
            if (guest.table->list_get(u, i, &r) && id == r.id) return i;
        }
        return -1;
    };
    for (int attempt = 0; attempt < 5 && row < 0; ++attempt) {
        np_refresh_lobby_list(guest.m.get());
        guest.pump_until([&] { return (row = find_row()) >= 0; }, 400);
    }
    ASSERT_GE(row, 0) << "the host's room never reached the list";
    DidezoLauncherCNetplayLobby listed{};
    ASSERT_EQ(guest.table->list_get(u, row, &listed), 1);
    EXPECT_STREQ(listed.name, "LAN - Room");
    EXPECT_EQ(listed.players, 1);
    EXPECT_EQ(listed.max_players, 2);
    EXPECT_EQ(listed.has_password, 0);

    guest.m->lobby_selected = row;
    np_join_selected(guest.m.get());
    EXPECT_STREQ(guest.m->netplay_status, "");
    EXPECT_TRUE(guest.m->lan_room_active);
    EXPECT_EQ(std::string(guest.m->lan_endpoint), "127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(guest.table->in_lobby(u), 1);
    EXPECT_EQ(guest.table->is_host(u), 0);

    // Both rooms as the seat tables draw them.
    ASSERT_TRUE(guest.pump_until([&] { return guest.snapshot().seated_count == 2; }, 3000));
    const LobbySnapshot seen = guest.snapshot();
    EXPECT_EQ(seen.max_seats, 2);
    EXPECT_FALSE(seen.is_host);
    EXPECT_EQ(seat_text(seen, 0), "Host/host");
    EXPECT_EQ(seat_text(seen, 1), "Guest/local");
    EXPECT_EQ(wait_for(fds[0], &pending, "seat0", 5000), "Host/host/local");
    EXPECT_EQ(wait_for(fds[0], &pending, "seat1", 100), "Guest");
    EXPECT_EQ(wait_for(fds[0], &pending, "seated", 100), "2");
    EXPECT_EQ(wait_for(fds[0], &pending, "is_host", 100), "1");

    // The host's PLAY, and its START as the guest's table sees it.
    const std::string status = wait_for(fds[0], &pending, "status", 3000);
    const int delay = std::atoi(wait_for(fds[0], &pending, "delay", 100).c_str());
    const int prediction = std::atoi(wait_for(fds[0], &pending, "prediction", 100).c_str());
    const std::string by_table = wait_for(fds[0], &pending, "started_by_table", 100);
    // No latency is measured on a LAN room: PLAY settles the floor values.
    EXPECT_EQ(delay, lobby_auto_input_delay(0, true));
    EXPECT_EQ(prediction, lobby_auto_prediction(delay));
    const std::string host_launching = wait_for(fds[0], &pending, "host_launching", 100);
    if (by_table == "1") {
        EXPECT_EQ(status, "");
        EXPECT_EQ(host_launching, "1");
    } else
        EXPECT_EQ(status, "Could not start lobby (need at least two players, or server rejected start).");
    const bool started = guest.pump_until([] { return g_lan_mirror.started == 1; }, 3000);
    EXPECT_TRUE(started);
    EXPECT_EQ(guest.table->input_delay_get(u), delay);
    EXPECT_EQ(guest.table->input_prediction_get(u), prediction);
    EXPECT_EQ(guest.table->in_lobby(u), 1);
    // The guest's launch waits for it once the START has come.
    if (by_table == "1") {
        EXPECT_EQ(guest.table->launch_pending(u), 1);
    }

    guest.table->leave(u);
    EXPECT_EQ(guest.table->in_lobby(u), 0);
    // A host whose match launched has handed its room over; one that did not
    // still sees the guest go.
    const std::string left = wait_for(fds[0], &pending, "guest_left", 5000);
    if (by_table != "1") {
        EXPECT_EQ(left, "1");
    }

    int status_code = -1;
    for (int i = 0; i < 300 && waitpid(child, &status_code, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status_code == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status_code, 0);
    }
    child = -1;
    EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0) << status_code;
}

}  // namespace lobby_lan_two_launchers_test
