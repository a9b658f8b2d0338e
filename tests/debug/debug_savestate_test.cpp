// Savestates through the debug server: requests, status, the round trip of a
// RAM marker, and loads that must be refused without touching the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "cdrom/cdrom_services.h"
#include "cdrom/cdrom_state.h"
#include "core/checksum.h"
#include "debug_machine.h"
#include "gpu/gpu_vram.h"
#include "core/state_services.h"
#include "devices/spu.h"
#include "state/session_services.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class SavestateTest : public DebugMachineTest {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kx-savestates-" + std::to_string(getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        savestate_set_dir(dir_.c_str());
        savestate_set_title_blocked(0);
        DebugMachineTest::SetUp();
    }
    void TearDown() override {
        DebugMachineTest::TearDown();
        savestate_set_dir(nullptr);
        savestate_set_title_blocked(0);
        std::filesystem::remove_all(dir_);
    }
    // The safe point the interrupt checks give the request machine.
    void safe_point() { savestate_poll(&cpu_, 0x80010000u); }

    std::string marker_hex() {
        return ask(R"({"cmd":"read_ram","addr":"80030000","len":8})")["hex"].get<std::string>();
    }

    std::vector<uint8_t> slot_bytes(int slot) {
        std::ifstream in(savestate_slot_path(slot), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void write_slot(int slot, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(dir_);
        std::ofstream out(savestate_slot_path(slot), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::filesystem::path dir_;
};

TEST_F(SavestateTest, RequestRefusals) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {R"({"cmd":"savestate","op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":-1,"op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":"x","op":"save"})", "missing slot"},
        {R"({"cmd":"savestate","slot":12,"op":"save"})", "slot 12 out of range (0..11)"},
        {R"({"cmd":"savestate","slot":3})", "missing op"},
        {R"({"cmd":"savestate","slot":3,"op":"store"})", "op must be save|load"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    savestate_set_title_blocked(1);
    EXPECT_EQ(error_of(R"({"cmd":"savestate","slot":1,"op":"load"})"),
              "savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)");
    EXPECT_EQ(g_psx_savestate_pending, 0);
}

TEST_F(SavestateTest, MarkerSurvivesSaveOverwriteLoad) {
    ASSERT_EQ(ask(R"({"cmd":"write_bulk","addr":"0x80030000","hex":"4b58535441544531"})")["ok"], true);
    cpu_.gpr[8] = 0xCAFEF00Du;
    cpu_.read_absorb_which = 32 | 11;  // as after boot, before the first load
    gpu_get_vram_ptr()[7 * GPU_VRAM_WIDTH + 9] = 0x7C1F;
    i_mask = 0x0Du;
    EXPECT_EQ(ask(R"({"cmd":"savestate","slot":3,"op":"save","id":5})"),
              json::parse(R"({"id":5,"ok":true,"op":"save","slot":3})"));
    json st = ask(R"({"cmd":"savestate_status"})");
    EXPECT_EQ(st["pending"], 1);
    EXPECT_EQ(st["wait"], "safe point");
    safe_point();
    st = ask(R"({"cmd":"savestate_status"})");
    EXPECT_EQ(st["generation"], 1);
    EXPECT_EQ(st["pending"], 0);
    EXPECT_EQ(st["last_ok"], 1);
    EXPECT_EQ(st["last_op"], "save");
    EXPECT_EQ(st["last_slot"], 3);
    EXPECT_EQ(st["polls"], 1);
    EXPECT_EQ(st["wait"], "");
    ASSERT_TRUE(savestate_slot_exists(3));

    ASSERT_EQ(ask(R"({"cmd":"write_bulk","addr":"0x80030000","hex":"0000000000000000"})")["ok"], true);
    cpu_.gpr[8] = 0;
    cpu_.read_absorb_which = 0;
    gpu_get_vram_ptr()[7 * GPU_VRAM_WIDTH + 9] = 0;
    i_mask = 0;
    EXPECT_EQ(marker_hex(), "0000000000000000");
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(ask(R"({"cmd":"savestate","slot":3,"op":"load"})")["op"], "load");
    safe_point();
    EXPECT_EQ(marker_hex(), "4b58535441544531");
    // A load speeds the drive through what the game asks of it next.
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cpu_.gpr[8], 0xCAFEF00Du);
    EXPECT_EQ(cpu_.read_absorb_which, 32 | 11);
    EXPECT_EQ(cpu_.pc, 0x80010000u);  // the resume point of the save
    EXPECT_EQ(ask(R"({"cmd":"vram_peek","x":9,"y":7,"w":1})")["hex"], "7c1f");
    EXPECT_EQ(i_mask, 0x0Du);
    st = ask(R"({"cmd":"savestate_status"})");
    EXPECT_EQ(st["generation"], 2);
    EXPECT_EQ(st["last_ok"], 1);
    EXPECT_EQ(st["last_op"], "load");
}

TEST_F(SavestateTest, LoadRestartsARouteWaitingForIt) {
    ASSERT_EQ(ask(R"({"cmd":"savestate","slot":0,"op":"save"})")["ok"], true);
    safe_point();
    ASSERT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":4369})")["ok"], true);
    ASSERT_EQ(ask(R"({"cmd":"input_route_start","after_load":1})")["waiting_for_load"], true);
    EXPECT_EQ(frame().p1, -1);
    ASSERT_EQ(ask(R"({"cmd":"savestate","slot":0,"op":"load"})")["ok"], true);
    EXPECT_EQ(frame().p1, -1);  // nothing plays before the load completes
    safe_point();
    EXPECT_EQ(frame().p1, 4369);
}

TEST_F(SavestateTest, DamagedOrForeignStatesAreRefusedWhole) {
    ASSERT_EQ(ask(R"({"cmd":"write_bulk","addr":"0x80030000","hex":"1111111111111111"})")["ok"], true);
    ASSERT_EQ(ask(R"({"cmd":"savestate","slot":2,"op":"save"})")["ok"], true);
    safe_point();
    const std::vector<uint8_t> good = slot_bytes(2);
    ASSERT_GT(good.size(), 0x200000u);

    auto with_crc = [](std::vector<uint8_t> b) {
        put_le32(b.data() + b.size() - 4, crc32_compute(b.data(), b.size() - 4));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        auto b = good;
        b[100] ^= 1;
        cases.push_back({"flipped byte", b});
    }
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 1000)});
    cases.push_back({"empty", {}});
    {
        auto b = good;
        put_le32(b.data() + 12, 0x800000u);
        cases.push_back({"other RAM size", with_crc(b)});
    }
    {
        auto b = good;
        put_le32(b.data() + 8, le32(b.data() + 8) - 1);
        cases.push_back({"section count short", with_crc(b)});
    }
    {
        // The CPU section comes first; its load-delay register picks a
        // register and must be below 32.
        auto b = good;
        ASSERT_EQ(le32(b.data() + 16), uint32_t(kSecCpu));
        put_le32(b.data() + 32 + 580, 40);
        cases.push_back({"bad CPU field", with_crc(b)});
    }
    {
        // A section length that runs past the end.
        auto b = good;
        put_le32(b.data() + 16 + 12, 1);
        cases.push_back({"section overruns", with_crc(b)});
    }
    {
        auto b = good;
        put_le32(b.data() + 16, 99);
        cases.push_back({"unknown section", with_crc(b)});
    }
    {
        // The raster record's size is right, so only its reader refuses it,
        // after RAM and the CPU were applied: they must be put back.
        auto b = good;
        size_t pos = 16;
        while (pos + 16 <= b.size() - 4 && le32(b.data() + pos) != uint32_t(kSecRaster))
            pos += 16 + le32(b.data() + pos + 8);
        ASSERT_LT(pos + 16, b.size() - 4);
        put_le32(b.data() + pos + 16 + 24, 5);  // segment
        cases.push_back({"raster refused while applying", with_crc(b)});
    }

    ASSERT_EQ(ask(R"({"cmd":"write_bulk","addr":"0x80030000","hex":"2222222222222222"})")["ok"], true);
    cpu_.gpr[9] = 0x99u;
    uint32_t generation = 1;
    for (const Case& c : cases) {
        write_slot(2, c.bytes);
        ASSERT_EQ(ask(R"({"cmd":"savestate","slot":2,"op":"load"})")["ok"], true) << c.what;
        safe_point();
        const json st = ask(R"({"cmd":"savestate_status"})");
        EXPECT_EQ(st["last_ok"], 0) << c.what;
        EXPECT_EQ(st["generation"], ++generation) << c.what;
        EXPECT_EQ(marker_hex(), "2222222222222222") << c.what;
        EXPECT_EQ(cpu_.gpr[9], 0x99u) << c.what;
    }
    // The machine itself checks the same way without a file.
    std::string error;
    EXPECT_TRUE(savestate_check(&cpu_, good.data(), good.size(), &error)) << error;
    EXPECT_FALSE(savestate_check(&cpu_, cases[0].bytes.data(), cases[0].bytes.size(), &error));
    EXPECT_EQ(error, "savestate checksum mismatch");
    const std::vector<uint8_t>& late = cases.back().bytes;
    EXPECT_TRUE(savestate_check(&cpu_, late.data(), late.size(), &error)) << error;
    // VRAM and sound RAM differ from the refused state too: what the load
    // had not reached when it was refused stays as it is now.
    gpu_get_vram_ptr()[0] ^= 0xFFFFu;
    spu_get_ram_ptr()[0x1000] ^= 0xFFu;
    std::vector<uint8_t> before, after;
    ASSERT_TRUE(savestate_capture_unsealed(&cpu_, &before, &error)) << error;
    CPUState probe = cpu_;
    EXPECT_FALSE(savestate_restore(&probe, late.data(), late.size(), &error));
    EXPECT_EQ(error, "a section refused to load; the machine was put back");
    EXPECT_EQ(probe.gpr[9], 0x99u);
    EXPECT_EQ(marker_hex(), "2222222222222222");
    ASSERT_TRUE(savestate_capture_unsealed(&cpu_, &after, &error)) << error;
    EXPECT_TRUE(before == after) << "the refused load left the machine changed";

    // A missing slot file fails the load and changes nothing.
    ASSERT_EQ(ask(R"({"cmd":"savestate","slot":7,"op":"load"})")["ok"], true);
    safe_point();
    EXPECT_EQ(ask(R"({"cmd":"savestate_status"})")["last_ok"], 0);
    EXPECT_EQ(marker_hex(), "2222222222222222");
}

// The drive's section is number 11, as long as the drive says, checked with
// the rest before anything is applied, and restored with the machine.
// A slot far larger than any machine is refused by its size, before the
// emulation thread reads it.
TEST_F(SavestateTest, OversizedSlotIsRefusedBySize) {
    write_slot(4, {1, 2, 3});
    std::filesystem::resize_file(savestate_slot_path(4), 20u << 20);
    ASSERT_EQ(ask(R"({"cmd":"savestate","slot":4,"op":"load"})")["ok"], true);
    testing::internal::CaptureStderr();
    safe_point();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ask(R"({"cmd":"savestate_status"})")["last_ok"], 0);
    EXPECT_NE(err.find("is too large (20971520 bytes, at most 16777216)"), std::string::npos) << err;
}

// A restore started while one runs (here from inside it) is refused and
// leaves the running one whole.
TEST_F(SavestateTest, NestedRestoreIsRefused) {
    static std::vector<uint8_t> bytes;
    static std::string inner_error;
    static bool inner_ok = true;
    std::string error;
    ASSERT_TRUE(savestate_capture(&cpu_, &bytes, &error)) << error;
    savestate_test_set_apply_hook([] {
        CPUState other{};
        inner_ok = savestate_restore(&other, bytes.data(), bytes.size(), &inner_error);
    });
    CPUState next = cpu_;
    const bool outer_ok = savestate_restore(&next, bytes.data(), bytes.size(), &error);
    savestate_test_set_apply_hook(nullptr);
    EXPECT_TRUE(outer_ok) << error;
    EXPECT_FALSE(inner_ok);
    EXPECT_EQ(inner_error, "a save state is already being restored; this one is refused");
    // And the next one runs again.
    EXPECT_TRUE(savestate_restore(&next, bytes.data(), bytes.size(), &error)) << error;
}

// A capture into a kept buffer writes over it as it stands; every byte must
// come out as in a fresh one, or a backup would carry the last state's bytes.
TEST_F(SavestateTest, CaptureIntoAKeptBufferMatchesAFreshOne) {
    std::vector<uint8_t> fresh;
    std::string error;
    ASSERT_TRUE(savestate_capture_unsealed(&cpu_, &fresh, &error)) << error;
    std::vector<uint8_t> kept(fresh.size(), 0xA5);
    ASSERT_TRUE(savestate_capture_unsealed(&cpu_, &kept, &error)) << error;
    EXPECT_TRUE(kept == fresh);
    std::vector<uint8_t> sealed(fresh.size() + 7, 0x5A);
    ASSERT_TRUE(savestate_capture(&cpu_, &sealed, &error)) << error;
    ASSERT_EQ(sealed.size(), fresh.size());
    EXPECT_TRUE(std::equal(fresh.begin(), fresh.end() - 4, sealed.begin()));
}

TEST_F(SavestateTest, DriveSectionTravelsWithTheMachine) {
    std::vector<uint8_t> bytes;
    std::string error;
    cdrom::g_cd.status = 0x22;
    ASSERT_TRUE(savestate_capture(&cpu_, &bytes, &error)) << error;
    size_t pos = 16;
    while (pos + 16 <= bytes.size() - 4 && le32(bytes.data() + pos) != uint32_t(kSecCdrom))
        pos += 16 + le32(bytes.data() + pos + 8);
    ASSERT_LT(pos + 16, bytes.size() - 4);
    EXPECT_EQ(le32(bytes.data() + pos + 8), cdrom_snapshot_bytes());
    EXPECT_EQ(std::memcmp(bytes.data() + pos + 16 + 4935, "CDF2", 4), 0);

    cdrom::g_cd.status = 0x5A;
    CPUState next = cpu_;
    ASSERT_TRUE(savestate_restore(&next, bytes.data(), bytes.size(), &error)) << error;
    EXPECT_EQ(cdrom::g_cd.status, 0x22);

    bytes[pos + 16 + 4935] = 'X';
    put_le32(bytes.data() + bytes.size() - 4, crc32_compute(bytes.data(), bytes.size() - 4));
    EXPECT_FALSE(savestate_check(&cpu_, bytes.data(), bytes.size(), &error));
    EXPECT_EQ(error, "savestate section 11 is invalid");
}

TEST_F(SavestateTest, StatusQueriesOfSnapshotsRewindAndOverlays) {
    const json snap = ask(R"({"cmd":"snapshot_status"})");
    EXPECT_EQ(snap["callback_active"], false);
    EXPECT_EQ(snap["host_call_depth"], 0);
    EXPECT_TRUE(snap.contains("site"));
    EXPECT_TRUE(snap.contains("safe"));
    EXPECT_EQ(ask(R"({"cmd":"rewind_status"})"),
              json::parse(R"({"id":0,"ok":true,"enabled":false,"open":false,"title_blocked":false,"snaps":0,)"
                          R"("hd_residency_bytes":0})"));
    EXPECT_EQ(ask(R"({"cmd":"overlay_status"})"),
              json::parse(R"({"id":0,"ok":true,"save_menu_open":false,"save_slot":0,"save_unavailable":false,)"
                          R"("rewind_open":false,"rewind_blocked":false})"));
    debug_server_set_folders(dir_.string(), {});
    const std::string png = (dir_ / "o.png").string();
    EXPECT_EQ(error_of(R"({"cmd":"overlay_image","panel":"rewind"})"), "panel and path required");
    EXPECT_EQ(error_of(R"({"cmd":"overlay_image","panel":"menu","path":"o.png"})"),
              "panel must be save_states or rewind");
    EXPECT_EQ(error_of(R"({"cmd":"overlay_image","panel":"save_states","path":"o.png"})"), "overlay is not open");
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
