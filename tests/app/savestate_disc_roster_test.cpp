// Mounting a save state's disc from the roster, and the guest-RAM reader of
// the cycle-scale gates.
#include "app/savestate_disc_roster.h"

#include <gtest/gtest.h>

#include <string>

#include "app/title_config_startup.h"
#include "cdrom/cdrom_services.h"
#include "core/memory.h"
#include "host/host_menu_overlays.h"
#include "net/netplay_services.h"
#include "state/session_services.h"
#include "support/disc_images.h"

namespace fs = std::filesystem;

namespace {

// A disc image whose boot file names `serial` ("SLUS_000.02" style).
fs::path write_save_disc(const fs::path& folder, const std::string& name, const std::string& boot_file) {
    fs::create_directories(folder);
    kxtest::IsoBuilder builder("KESTRIX SAVE");
    builder.add_text("SYSTEM.CNF", "BOOT = cdrom:\\" + boot_file + ";1\r\nTCB = 4\r\n");
    kxtest::write_raw_image(folder / (name + ".bin"), builder.build().user);
    const fs::path cue = folder / (name + ".cue");
    kxtest::write_text(cue, "FILE \"" + name + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue;
}

class SaveStateDiscMountTest : public testing::Test {
protected:
    void SetUp() override { savestate_disc_mount_reset(); }
    void TearDown() override {
        cdrom_restore_mount_end(0);
        netplay_test_set_active(0);
        replay_session_test_set_state(0);
        savestate_disc_mount_reset();
    }
    std::string mount(int disc, int* ok) {
        char message[160] = "junk";
        *ok = psx_frontend_savestate_mount_disc(disc, message, sizeof message);
        return message;
    }
    kxtest::TempDir dir;
};

TEST_F(SaveStateDiscMountTest, Refusals) {
    const fs::path disc1 = write_save_disc(dir.path(), "disc1", "SLUS_000.01");
    const fs::path other = write_save_disc(dir.path(), "other", "SLUS_009.99");
    struct Case {
        const char* name;
        SaveStateDiscRoster roster;
        bool netplay;
        int disc;
        const char* message;
        int replay = 0;  // replay_session_state
    };
    const std::string gone = (dir.path() / "moved.cue").string();
    const Case cases[] = {
        {"disc 0", {{disc1.string(), gone}, {}, {}}, false, 0, "it is not a disc of this game"},
        {"disc 3 of two", {{disc1.string(), gone}, {}, {}}, false, 3, "it is not a disc of this game"},
        {"not a scoped disc", {{disc1.string(), gone}, {}, {1}}, false, 2, "it is not a disc of this game"},
        {"netplay", {{disc1.string(), gone}, {}, {}}, true, 1, "the disc cannot change during netplay"},
        {"netplay and a replay", {{disc1.string(), gone}, {}, {}}, true, 1, "the disc cannot change during netplay", 1},
        {"replay records", {{disc1.string(), gone}, {}, {}}, false, 1,
         "the disc cannot change while a replay records or plays", 2},
        {"replay plays", {{disc1.string(), gone}, {}, {}}, false, 1,
         "the disc cannot change while a replay records or plays", 3},
        {"moved, serial expected", {{disc1.string(), gone}, {"SLUS-00001", "SLUS-00002"}, {}}, false, 2,
         "its image (SLUS-00002) was not found"},
        {"moved, no serial", {{disc1.string(), gone}, {}, {}}, false, 2, "its image was not found"},
        {"another disc", {{disc1.string(), other.string()}, {"SLUS-00001", "SLUS-00002"}, {}}, false, 2,
         "the image at its path is not that disc (SLUS-00002)"},
    };
    for (const Case& c : cases) {
        savestate_disc_roster_set(c.roster);
        netplay_test_set_active(c.netplay ? 1 : 0);
        replay_session_test_set_state(c.replay);
        int ok = -1;
        EXPECT_EQ(mount(c.disc, &ok), c.message) << c.name;
        EXPECT_EQ(ok, 0) << c.name;
    }
}

TEST_F(SaveStateDiscMountTest, AFoundDiscIsTriedFirstNextTime) {
    const fs::path disc1 = write_save_disc(dir.path(), "disc1", "SLUS_000.01");
    const fs::path found = write_save_disc(dir.path() / "elsewhere", "disc2", "SLUS_000.02");
    const fs::path roster2 = dir.path() / "disc2.cue";
    savestate_disc_roster_set({{disc1.string(), roster2.string()}, {"SLUS-00001", "SLUS-00002"}, {}});
    int ok = 0;
    EXPECT_EQ(mount(2, &ok), "its image (SLUS-00002) was not found");

    // Known under another path (as the boot remembers the mounted disc).
    savestate_disc_scope_remember(2, found.string());
    const int changes = psx_savestate_menu_slot_changes();
    EXPECT_EQ(mount(2, &ok), "");
    ASSERT_EQ(ok, 1);
    testing::internal::CaptureStdout();
    psx_frontend_savestate_mount_result(2, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("kestrix: disc 2 mounted for a save state ("), std::string::npos) << out;
    EXPECT_NE(out.find("disc2"), std::string::npos) << out;
    EXPECT_EQ(psx_savestate_menu_slot_changes(), changes + 1);

    // A failed restore changes nothing.
    EXPECT_EQ(mount(1, &ok), "");
    ASSERT_EQ(ok, 1);
    psx_frontend_savestate_mount_result(1, 0);
    EXPECT_EQ(psx_savestate_menu_slot_changes(), changes + 1);
    EXPECT_EQ(mount(2, &ok), "");
    EXPECT_EQ(ok, 1);
}

TEST(GuestCycleScaleRamReader, LittleEndianAndWrapsAtTheRamSize) {
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t bytes = memory_get_ram_bytes();
    ASSERT_NE(ram, nullptr);
    ASSERT_GE(bytes, 0x200000u);
    const uint8_t head[4] = {ram[0], ram[1], ram[2], ram[3]};
    const uint8_t tail = ram[bytes - 1];
    ram[0] = 0x11;
    ram[1] = 0x22;
    ram[2] = 0x33;
    ram[3] = 0x44;
    ram[bytes - 1] = 0xAA;
    EXPECT_EQ(gcs_gate_read_ram(0, 4), 0x44332211u);
    EXPECT_EQ(gcs_gate_read_ram(1, 2), 0x3322u);
    EXPECT_EQ(gcs_gate_read_ram(bytes, 4), 0x44332211u);  // 0x00200000 on a 2 MiB machine
    EXPECT_EQ(gcs_gate_read_ram(0x80000000u, 1), 0x11u);
    EXPECT_EQ(gcs_gate_read_ram(bytes - 1, 2), 0x11AAu);
    EXPECT_EQ(gcs_gate_read_ram(0, 0), 0u);
    EXPECT_EQ(gcs_gate_read_ram(0, 5), 0u);
    for (int i = 0; i < 4; ++i) ram[i] = head[i];
    ram[bytes - 1] = tail;
}

}  // namespace
