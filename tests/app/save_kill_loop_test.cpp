// Save paths killed mid-write: a child process writes one file over and over,
// alternating two versions, and is killed with SIGKILL at a random moment;
// the file must then be one version or the other, whole. Settings,
// keyboard bindings, a memory card and a save-state slot each go through
// their real writers. The temporary files a kill leaves are what the next
// start sweeps away.
//
// KX_KILL_LOOP_KILLS sets the kills per file kind (20 by default, to keep
// the suite short; the figure reported for the hardening is a run of 200).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/temp_files.h"
#include "config/user_settings.h"
#include "core/exec_services.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/state_services.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "host/host_boot.h"
#include "launcher/psx_keybinds_store.h"
#include "state/savestate.h"
#include "state/session_services.h"
#include "support/config_fixtures.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"
#include "support/temp_dir.h"

namespace {

using kxtest::read_text;

namespace fs = std::filesystem;

int kills_per_kind() {
    const char* v = std::getenv("KX_KILL_LOOP_KILLS");
    const int n = v && *v ? std::atoi(v) : 20;
    return n > 0 ? n : 20;
}

// One kind of save: `write(version)` writes version 0 or 1 of `path` whole.
struct SaveKind {
    const char* name;
    fs::path path;
    std::function<void(int)> write;
};

struct Outcome {
    int kills = 0;
    int torn = 0;
    int temp_files = 0;
};

// Writes each version once to learn its bytes, then kills writers in a loop.
Outcome kill_loop(const SaveKind& kind, int kills) {
    std::string version[2];
    const auto start = std::chrono::steady_clock::now();
    for (int v = 0; v < 2; ++v) {
        kind.write(v);
        version[v] = read_text(kind.path);
    }
    EXPECT_NE(version[0], version[1]) << kind.name;
    // Kill anywhere within about two writes.
    const auto per_write = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start) / 2;
    std::mt19937 rng(1234);
    std::uniform_int_distribution<long> delay(0, 2 * per_write.count() + 200);
    Outcome out;
    std::fflush(nullptr);
    for (int k = 0; k < kills; ++k) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (int v = 0;; v ^= 1) kind.write(v);
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork failed";
            break;
        }
        ::usleep(useconds_t(delay(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ++out.kills;
        const std::string now = read_text(kind.path);
        if (now != version[0] && now != version[1]) ++out.torn;
    }
    for (const auto& e : fs::directory_iterator(kind.path.parent_path()))
        if (e.path() != kind.path && e.path().filename().string().find(".tmp") != std::string::npos) ++out.temp_files;
    return out;
}

class SaveKillLoop : public testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(3), "kx-kill-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
        psx_cycles_reset_for_boot();
        psx_hle_ring_reset();
        psx_disc_tray_reset_session();
        timers_init();
        dma_init();
        sio_init();
        spu_init();
        mdec_init();
        gpu_init();
        cpu_ = kx_guest_cpu();
        savestate_reset();
        s_frame_count = 0;
    }
    void TearDown() override {
        savestate_reset();
        savestate_set_dir(nullptr);
        memcard_init(nullptr);
    }
    CPUState cpu_{};
    kxtest::TempDir dir;
};

TEST_F(SaveKillLoop, EveryKilledSaveLeavesTheOldFileOrTheNewOneWhole) {
    const int kills = kills_per_kind();
    dir.mkdir("settings");
    dir.mkdir("bindings");
    dir.mkdir("cards");
    dir.mkdir("states");

    const fs::path settings = dir.path() / "settings" / "settings.toml";
    const fs::path binds = dir.path() / "bindings" / "keybinds.ini";
    rui_psx_binds_init(binds.c_str());
    memcard_init((dir.path() / "cards").c_str());
    char card[MEMCARD_PATH_MAX] = {};
    uint8_t first_two[2];
    int present = 0;
    memcard_debug_info(0, card, sizeof card, first_two, &present, nullptr);
    ASSERT_TRUE(present) << "no card in slot 1";
    savestate_set_dir((dir.path() / "states").c_str());
    uint8_t* ram = memory_get_ram_ptr();
    ASSERT_NE(ram, nullptr);

    const SaveKind kinds[] = {
        {"settings", settings,
         [&](int v) {
             KestrixV4::UserSettings s;
             s.has_volume = true;
             s.volume = v ? 90 : 10;
             KestrixV4::save_user_settings(settings, s);
         }},
        {"bindings", binds, [&](int v) { rui_psx_binds_set(binds.c_str(), 0, 4, v ? 5 : 6); }},
        {"memory card", card,
         [&](int v) {
             static std::vector<uint8_t> image(MEMCARD_SIZE);
             std::memset(image.data(), v ? 0xA5 : 0x5A, image.size());
             memcard_import_raw(0, image.data());
             memcard_flush(0);
         }},
        {"save-state slot", savestate_slot_path(3),
         [&](int v) {
             std::memset(ram + 0x30000, v ? 0x11 : 0x22, 64);
             savestate_request_save(3);
             savestate_poll(&cpu_, 0x80010000u);
         }},
    };
    for (const SaveKind& kind : kinds) {
        const Outcome o = kill_loop(kind, kills);
        std::printf("kill loop: %s: %d kills, %d torn, %d temporary files left\n", kind.name, o.kills, o.torn,
                    o.temp_files);
        EXPECT_EQ(o.kills, kills) << kind.name;
        EXPECT_EQ(o.torn, 0) << kind.name;
        // The writers are gone, so the sweep of the next start takes every
        // temporary file they left.
        base_remove_stale_temp_files(kind.path.parent_path());
        for (const auto& e : fs::directory_iterator(kind.path.parent_path()))
            EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
}

}  // namespace
