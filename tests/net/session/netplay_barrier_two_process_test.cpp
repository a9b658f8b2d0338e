// A coordinated save and load between two processes on 127.0.0.1: each runs
// the pad_game guest program in a lockstep match from its own data folder.
// The host's cards reach the guest's sandbox, a save lands byte-identical in
// both slot folders, a load of a slot only the host holds travels to the
// guest, both resume together from tick 0 and run the same frames after it,
// and the guest's own cards and savestates are untouched by the match.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "devices/memcard.h"
#include "net/netplay_boot.h"
#include "net/netplay_config.h"
#include "net/netplay_match.h"
#include "net/netplay_services.h"
#include "net/session/netplay_internal.h"
#include "state/boot_services.h"
#include "state/guest_machine.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/disc_images.h"
#include "support/temp_dir.h"

namespace netplay_barrier_two_process_test {

namespace fs = std::filesystem;

constexpr int kSaveSlot = 3;
constexpr int kLoadSlot = 5;  // only the host holds it
constexpr uint32_t kFramesAfterResume = 131;
// The announcements have stopped by then: both peers are past tick 90.
constexpr uint32_t kAnnounceCheckTick = 105;

// What a peer's run does.
enum class Plan { kSaveAndLoad, kLentCard, kOtherContent };

uint16_t free_udp_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

std::vector<uint8_t> card_image(uint8_t seed) {
    std::vector<uint8_t> card(MEMCARD_SIZE);
    for (size_t i = 0; i < card.size(); ++i) card[i] = uint8_t(seed + i * 7 + (i >> 9));
    return card;
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Peers whose content differs: no tick is ever admitted. The wait tag and
// whether a tick was admitted go to a file; the process ends here.
[[noreturn]] void run_other_content(const fs::path& dir) {
    int admitted = 0;
    // Until the difference is seen, and a while after it so the peer sees it too.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool seen = false;
    while (std::chrono::steady_clock::now() < until) {
        if (psx_netplay_poll_admit()) admitted = 1;
        psx_netplay_wait_recv(5);
        if (!seen && g_np_side.content.mismatch) {
            seen = true;
            until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        }
    }
    char tag[96] = "";
    psx_netplay_admit_wait_info(tag, sizeof tag, nullptr, nullptr);
    std::FILE* f = std::fopen((dir / "wait.txt").c_str(), "w");
    std::fprintf(f, "%s admitted=%d tick=%u\n", tag, admitted, rnet_session_sim_tick(g_np.session));
    std::fclose(f);
    psx_netplay_shutdown();
    std::fflush(nullptr);
    _exit(0);
}

// One peer's whole match; the exit status says how far it got.
[[noreturn]] void run_peer(const fs::path& dir, int slot, uint16_t own_port, uint16_t peer_port, Plan plan) {
    std::freopen((dir / "err.txt").c_str(), "w", stderr);
    std::freopen((dir / "out.txt").c_str(), "w", stdout);
    base_host_clock_set_source(nullptr, nullptr);
    kxstate::GuestMachine machine;
    std::string why;
    if (!machine.boot(&why)) _exit(10);
    memcard_init((dir / "home").c_str());
    for (int card = 0; card < 2; ++card)
        if (memcard_import_raw(card, card_image(uint8_t(slot * 50 + card)).data()) != 0) _exit(11);
    savestate_configure((dir / "states").c_str(), 11, 22, nullptr, 0x1234);
    savestate_set_title_blocked(0);
    savestate_reset();
    for (int f = 0; f < 10; ++f)
        if (!machine.run_frame()) _exit(12);
    // The host's own slot to load later; the guest's own file of that slot
    // must survive the match.
    if (slot == 0) {
        if (savestate_request_save(kLoadSlot) != 1) _exit(13);
        savestate_poll(&machine.cpu, machine.cpu.pc);
        if (!savestate_slot_exists(kLoadSlot)) _exit(14);
    } else {
        const uint8_t own[] = {'o', 'w', 'n'};
        if (!savestate_write_slot(kLoadSlot, own, sizeof own)) _exit(14);
    }

    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.local_slot = slot;
    c.input_delay = 2;
    c.session_id = 77;
    c.guest_memcard = plan == Plan::kLentCard ? 1 : 0;
    if (plan == Plan::kOtherContent)
        std::snprintf(c.plan_fp, sizeof c.plan_fp, "%s", std::string(64, slot ? 'b' : 'a').c_str());
    psx_netplay_set_address(c.bind, ("127.0.0.1:" + std::to_string(own_port)).c_str());
    psx_netplay_set_address(c.peer, ("127.0.0.1:" + std::to_string(peer_port)).c_str());
    if (psx_netplay_start(&c) != 0) _exit(15);
    psx_netplay_bind_guest_saves();
    if (plan == Plan::kOtherContent) run_other_content(dir);

    std::FILE* frames = std::fopen((dir / "frames.txt").c_str(), "w");
    int step = 0;  // host: 0 before the save, 1 saving, 2 loading; both: 3 resumed
    bool saw_load = false;
    uint32_t resumed_frames = 0;
    uint64_t announced_at_check = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < until && psx_netplay_active()) {
        netplay_barrier_admit(-1);
        if (!psx_netplay_active()) break;
        const uint32_t tick = rnet_session_sim_tick(g_np.session);
        if (!machine.run_frame()) _exit(16);
        savestate_poll(&machine.cpu, machine.cpu.pc);
        psx_netplay_finish_frame();
        const PsxNetplayBarrier& b = g_np.barrier;
        if (b.state >= kNpBarrierLoadProbe || step == 2) saw_load = true;
        if (slot == 0 && step == 0 && b.cards_agreed && tick >= 30) {
            if (psx_netplay_request_save(kSaveSlot) == 1 && b.state == kNpBarrierSaveCoord) step = 1;
        } else if (slot == 0 && step == 1 && b.state == kNpBarrierNone && tick >= 60) {
            if (psx_netplay_request_load(kLoadSlot) == 1 && b.state == kNpBarrierLoadProbe) step = 2;
        }
        if (plan == Plan::kLentCard) {
            if (b.cards_agreed && tick >= 20) break;
            continue;
        }
        // The frame just run is the first after the load resumed the match.
        if (saw_load && b.state == kNpBarrierNone && step != 3) step = 3;
        if (step == 3) {
            std::fprintf(frames, "%u %016llx\n", tick,
                         static_cast<unsigned long long>(kxstate::GuestMachine::digest()));
            if (tick == kAnnounceCheckTick) announced_at_check = g_np_side.last_announce_ms;
            if (++resumed_frames >= kFramesAfterResume) break;
        }
    }
    std::fclose(frames);
    const bool announcements_stopped = announced_at_check != 0 && g_np_side.last_announce_ms == announced_at_check;
    const bool done = plan == Plan::kLentCard ? g_np.barrier.cards_agreed != 0
                                              : resumed_frames >= kFramesAfterResume && announcements_stopped;
    // The peer may still need this side's inputs for its last frames.
    const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < linger && psx_netplay_active()) {
        psx_netplay_pump();
        psx_netplay_wait_recv(5);
    }
    psx_netplay_shutdown();
    machine.shut();
    std::fflush(nullptr);
    _exit(done ? 0 : announcements_stopped ? 20 + step : 30);
}

class NetplayBarrierTwoProcesses : public ::testing::Test {
protected:
    // Runs host and guest to their end; their logs are kept.
    void run_both(Plan plan) {
        const uint16_t host_port = free_udp_port();
        uint16_t guest_port = free_udp_port();
        while (guest_port == host_port) guest_port = free_udp_port();
        std::fflush(nullptr);
        const pid_t host = fork();
        ASSERT_GE(host, 0);
        if (host == 0) run_peer(host_.path(), 0, host_port, guest_port, plan);
        const pid_t guest = fork();
        ASSERT_GE(guest, 0);
        if (guest == 0) run_peer(guest_.path(), 1, guest_port, host_port, plan);
        int host_status = -1, guest_status = -1;
        waitpid(host, &host_status, 0);
        waitpid(guest, &guest_status, 0);
        host_err_ = read_text(host_.path() / "err.txt");
        guest_err_ = read_text(guest_.path() / "err.txt");
        ASSERT_TRUE(WIFEXITED(host_status) && WEXITSTATUS(host_status) == 0) << host_status << "\n" << host_err_;
        ASSERT_TRUE(WIFEXITED(guest_status) && WEXITSTATUS(guest_status) == 0) << guest_status << "\n" << guest_err_;
    }

    kxtest::TempDir host_;
    kxtest::TempDir guest_;
    std::string host_err_;
    std::string guest_err_;
};

TEST_F(NetplayBarrierTwoProcesses, CardsSaveAndLoadAgreeAndTheGuestsOwnFilesStay) {
    ASSERT_NO_FATAL_FAILURE(run_both(Plan::kSaveAndLoad));
    const std::string& host_err = host_err_;
    const std::string& guest_err = guest_err_;
    const fs::path sandbox = guest_.path() / "states" / "netplay";
    EXPECT_NE(guest_err.find("kestrix: netplay guest sandbox -> " + sandbox.string() + "\n"), std::string::npos)
        << guest_err;
    // The host's cards were sent and the guest's sandbox holds them.
    for (int card = 1; card <= 2; ++card) {
        const std::string name = "card" + std::to_string(card) + ".mcd";
        EXPECT_EQ(kxtest::read_bytes(sandbox / name), kxtest::read_bytes(host_.path() / "home" / name)) << name;
        EXPECT_EQ(kxtest::read_bytes(guest_.path() / "home" / name), card_image(uint8_t(50 + card - 1))) << name;
    }
    // The save: written at the same tick on both sides, so no transfer.
    const std::string slot3 = "slot" + std::to_string(kSaveSlot) + ".kxstate";
    const std::vector<uint8_t> host_save = kxtest::read_bytes(host_.path() / "states" / slot3);
    ASSERT_FALSE(host_save.empty());
    EXPECT_EQ(kxtest::read_bytes(sandbox / slot3), host_save);
    EXPECT_NE(host_err.find("kestrix: netplay save slot=3 — coordinating local writes"), std::string::npos) << host_err;
    EXPECT_NE(guest_err.find("kestrix: netplay guest save slot=3 — armed target sim="), std::string::npos) << guest_err;
    const bool skipped =
        host_err.find("kestrix: netplay save slot=3 — hashes match, skip transfer\n") != std::string::npos;
    const bool synced = guest_err.find("kestrix: netplay guest save slot=3 — synced (") != std::string::npos;
    EXPECT_TRUE(skipped || synced) << host_err << "\n" << guest_err;
    // The load: the guest had no such slot in its sandbox and got the file.
    const std::string slot5 = "slot" + std::to_string(kLoadSlot) + ".kxstate";
    EXPECT_NE(guest_err.find("kestrix: netplay guest load slot=5 — hash miss, waiting for transfer…\n"),
              std::string::npos)
        << guest_err;
    EXPECT_EQ(kxtest::read_bytes(sandbox / slot5), kxtest::read_bytes(host_.path() / "states" / slot5));
    EXPECT_EQ(kxtest::read_bytes(guest_.path() / "states" / slot5), (std::vector<uint8_t>{'o', 'w', 'n'}));
    EXPECT_FALSE(fs::exists(guest_.path() / "states" / slot3)) << "the guest's own folder took a match save";
    const std::string resumed = "kestrix: netplay load slot=5 — peer ready, resuming lockstep\n";
    for (const auto* out : {&host_, &guest_})
        EXPECT_NE(read_text(out->path() / "out.txt").find(resumed), std::string::npos);
    // The frames a side runs on its own while it applies the load are no
    // lockstep frames: their digests are not a divergence.
    for (const std::string* err : {&host_err, &guest_err})
        EXPECT_EQ(err->find("FIRST CORE DIVERGE"), std::string::npos) << *err;
    // After the load both run the same frames from tick 0.
    const std::string host_frames = read_text(host_.path() / "frames.txt");
    EXPECT_FALSE(host_frames.empty());
    EXPECT_EQ(host_frames.rfind("0 ", 0), 0u) << host_frames;
    EXPECT_EQ(read_text(guest_.path() / "frames.txt"), host_frames);
}

TEST_F(NetplayBarrierTwoProcesses, TheLentCardPlaysAsTheHostsCardTwoInItsOwnFile) {
    ASSERT_NO_FATAL_FAILURE(run_both(Plan::kLentCard));
    EXPECT_NE(host_err_.find("kestrix: netplay MEMCARD upload — seat 1 card installed as slot 2 (131072 bytes)\n"),
              std::string::npos)
        << host_err_;
    const std::vector<uint8_t> lent = card_image(50);  // the guest's card 1
    EXPECT_EQ(kxtest::read_bytes(host_.path() / "states" / "netplay" / "guest_card2.mcd"), lent);
    EXPECT_EQ(kxtest::read_bytes(host_.path() / "home" / "card2.mcd"), card_image(1)) << "the host's own card 2";
    // The guest plays the host's card 1 and its own card as card 2.
    const fs::path sandbox = guest_.path() / "states" / "netplay";
    EXPECT_EQ(kxtest::read_bytes(sandbox / "card1.mcd"), card_image(0));
    EXPECT_EQ(kxtest::read_bytes(sandbox / "card2.mcd"), lent);
    EXPECT_EQ(kxtest::read_bytes(guest_.path() / "home" / "card1.mcd"), lent);
    EXPECT_EQ(kxtest::read_bytes(guest_.path() / "home" / "card2.mcd"), card_image(51));
}

TEST_F(NetplayBarrierTwoProcesses, PeersWithOtherContentNeverAdmitATick) {
    ASSERT_NO_FATAL_FAILURE(run_both(Plan::kOtherContent));
    for (const auto* peer : {&host_, &guest_})
        EXPECT_EQ(read_text(peer->path() / "wait.txt"), "content_mismatch admitted=0 tick=0\n");
    const std::string line =
        "kestrix: LAN content differs between peers; choose matching mods, options and media before restarting.\n";
    for (const std::string* err : {&host_err_, &guest_err_}) {
        const size_t first = err->find(line);
        EXPECT_NE(first, std::string::npos) << *err;
        EXPECT_EQ(err->find(line, first + 1), std::string::npos) << "logged once";
    }
}

}  // namespace netplay_barrier_two_process_test
