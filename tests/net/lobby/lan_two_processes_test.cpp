// Two launcher processes end to end: a child hosts a LAN room, this process
// joins it over 127.0.0.1, sees itself seated, and follows the host's START.
#include <sys/wait.h>
#include <unistd.h>

#include "net/lobby/lan_test_util.h"

namespace lan_two_processes_test {

using lan_test_util::LanFixture;

std::string s_token;
void keep_token(const char* token, uint32_t) { s_token = token ? token : ""; }
constexpr AeLanServices kKeep = {.set_session_bios = keep_token};

// The host process: pumps until a guest holds seat 1, starts the match and
// keeps answering for a while. Exit status 0 when a guest was seated.
[[noreturn]] void run_host(const AeLanLobbyState& room, uint16_t port) {
    base_host_clock_set_source(nullptr, nullptr);
    if (!ae_np_write_lan_state(room)) _exit(2);
    g_lan_is_host = 1;
    g_lan_room_endpoint = room.address;
    if (!ae_np_lan_udp_ensure(true, port)) _exit(3);
    bool seated = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        ae_np_lan_udp_pump();
        AeLanLobbyState s;
        if (!seated && ae_np_read_lan_state(&s) && !s.names[1].empty()) {
            seated = true;
            s.started = 1;
            s.generation += 1;
            ae_np_write_lan_state(s);
            char start[256];
            ae_np_lan_format_start(start, sizeof start, s.generation, 7, 9, 0, "openbios", 0, 0, nullptr);
            ae_np_lan_udp_sendto(g_lan_peer_addr[1], start);
        }
        if (seated && g_lan_peer_active[1] == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    _exit(seated ? 0 : 1);
}

class LanTwoProcesses : public LanFixture {};

TEST_F(LanTwoProcesses, GuestJoinsAndFollowsTheStart) {
    uint16_t port = 0;
    const AeLanLobbyState room = host_room(&port);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_host(room, port);

    // This process is the guest: its own folder, so it shares no file.
    kxtest::TempDir own;
    ae_np_lan_set_start_identity(own.path().string().c_str(), lan_test_util::kGame);
    base_host_clock_set_source(nullptr, nullptr);
    ae_np_lan_services_set(&kKeep);
    s_token.clear();
    ae_np_lan_test_set_urandom(true);  // a player id of its own
    psx_lobby_set_display_name("Guest");
    g_lan_is_guest = 1;
    g_lan_guest_remote = 1;
    g_lan_room_endpoint = "127.0.0.1:" + std::to_string(port);
    g_lan_mirror.address = g_lan_room_endpoint;
    g_lan_last_join_ms = lan_now_ms() - 1000;
    const bool started = lan_test_util::pump_until([] { return g_lan_mirror.started == 1; }, 5000);
    EXPECT_TRUE(started);
    EXPECT_EQ(g_lan_local_seat, 1);
    EXPECT_EQ(g_lan_mirror.names[0], "Host");
    EXPECT_EQ(g_lan_mirror.names[1], "Guest");
    EXPECT_EQ(g_np_input_delay, 7);
    EXPECT_EQ(s_token, "openbios");
    ae_np_lan_guest_leave();
    ae_np_lan_services_set(nullptr);
    psx_lobby_set_display_name("");

    int status = -1;
    for (int i = 0; i < 600 && waitpid(child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace lan_two_processes_test
