// Other consoles' options of the launcher model: battery-save import and
// clearing, the MSU-1 and ROM patches, the game-password record, the Transfer
// Pak ports and the solar sensor.
#include "launcher/launcher_model_console_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/password_record.h"
#include "launcher/rom_patch.h"
#include "support/config_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kxtest::TempDir;

std::unique_ptr<LauncherModel> cart(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = profile;
    m->title = "Cart";
    return m;
}

// An IPS patch that writes `byte` at `offset`.
std::string ips(int offset, char byte) {
    return std::string("PATCH") + char(offset >> 16) + char(offset >> 8) + char(offset) + '\0' + '\1' + byte + "EOF";
}

std::string sha1_of(const std::string& data) {
    uint8_t digest[20];
    didezoui_sha1_compute(data.data(), data.size(), digest);
    char hex[41];
    didezoui_sha1_hex(digest, hex);
    return hex;
}

TEST(SramImport, ReplacesTheSaveThroughATemporaryFileAndABackup) {
    TempDir dir;
    const fs::path save = dir.write("game.srm", "old save");
    const fs::path source = dir.write("import.srm", std::string(20000, 's'));
    const std::string save_path = save.string();
    auto m = cart();
    m->native_save_path = save_path.c_str();

    launcher_model_import_sram(m.get(), save_path.c_str());  // onto itself: nothing
    EXPECT_EQ(kxtest::read_text(save), "old save");
    EXPECT_FALSE(fs::exists(save_path + ".bak"));

    dir.write("game.srm.import.tmp", "someone else's");
    launcher_model_import_sram(m.get(), source.c_str());
    EXPECT_EQ(kxtest::read_text(save), "old save");
    EXPECT_EQ(kxtest::read_text(save_path + ".import.tmp"), "someone else's");  // not ours to remove
    fs::remove(save_path + ".import.tmp");

    launcher_model_import_sram(m.get(), source.c_str());
    EXPECT_EQ(kxtest::read_text(save), std::string(20000, 's'));
    EXPECT_EQ(kxtest::read_text(save_path + ".bak"), "old save");
    EXPECT_FALSE(fs::exists(save_path + ".import.tmp"));

    // No save yet: no backup, the import still lands.
    fs::remove(save);
    fs::remove(save_path + ".bak");
    launcher_model_import_sram(m.get(), source.c_str());
    EXPECT_TRUE(fs::exists(save));
    EXPECT_FALSE(fs::exists(save_path + ".bak"));
}

TEST(SramImport, ClearingKeepsASaveThatCannotBeBackedUp) {
    TempDir dir;
    const fs::path save = dir.write("game.srm", "keep me");
    const std::string save_path = save.string();
    auto m = cart();
    m->native_save_path_fn = [](void* user, const char*) { return static_cast<const char*>(user); };
    m->native_save_user = const_cast<char*>(save_path.c_str());
    EXPECT_STREQ(launcher_model_native_save_path(m.get()), save_path.c_str());
    EXPECT_EQ(launcher_native_save_size(save_path.c_str()), 7);
    EXPECT_EQ(launcher_native_save_size(""), -1);

    fs::create_directory(save_path + ".bak");  // the backup cannot be written
    launcher_model_clear_sram(m.get());
    EXPECT_EQ(kxtest::read_text(save), "keep me");
    fs::remove(save_path + ".bak");
    launcher_model_clear_sram(m.get());
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(kxtest::read_text(save_path + ".bak"), "keep me");
}

TEST(Msu1, PatchedCopyBesideTheImage) {
    const struct {
        const char* image;
        const char* want;
    } paths[] = {{"dir/game.sfc", "dir/game.msu1.sfc"}, {"game", "game.msu1"}, {"d.x/game", "d.x/game.msu1"}};
    for (const auto& p : paths) {
        char out[600];
        lm_msu1_target_path(p.image, out);
        EXPECT_STREQ(out, p.want) << p.image;
    }

    TempDir dir;
    const std::string image = dir.write("game.sfc", "ABCD").string();
    const std::string patch = dir.write("msu1.ips", ips(1, 'X')).string();
    auto m = cart();
    ASSERT_EQ(launcher_model_set_rom(m.get(), image.c_str()), 1);
    m->msu1_data[1] = patch.c_str();
    m->msu1_patch_pending = true;
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m.get());
    const std::string target = (dir.path() / "game.msu1.sfc").string();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: wrote MSU-1 patched ROM: " + target + "\n");
    EXPECT_EQ(kxtest::read_text(target), "AXCD");
    EXPECT_TRUE(m->msu1_patch_done);
    EXPECT_STREQ(m->image_path, target.c_str());

    m->msu1_data[1] = image.c_str();  // not a patch
    m->msu1_patch_pending = true;
    testing::internal::CaptureStderr();
    launcher_model_apply_msu1_patch(m.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: IPS patch failed (" + image + ")\n");
}

class RomPatchPrepare : public testing::Test {
protected:
    void SetUp() override {
        image = dir.write("roms/game.sfc", "ABCD").string();
        patch = dir.write("fix.ips", ips(2, 'Z')).string();
        cache = (dir.path() / "cache").string();
        fs::create_directory(cache);
        m->rom_patch_offered = true;
        m->rom_patch_info[1] = cache.c_str();
        m->image_selected = true;
        std::strcpy(m->image_path, image.c_str());
        std::strcpy(m->sha1_hex, sha1_of("ABCD").c_str());
        m->rom_verdict = 1;
        launcher_model_set_rom_patch(m.get(), patch.c_str());
    }
    TempDir dir;
    std::string image, patch, cache;
    std::unique_ptr<LauncherModel> m = cart();
};

TEST_F(RomPatchPrepare, PreparedImageGoesToTheCacheByItsChecksums) {
    const std::string expected = sha1_of("ABZD");
    m->rom_patch_info[2] = expected.c_str();
    ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->patch_status;
    const std::string file = cache + "/" + sha1_of("ABCD") + "-" + sha1_of(ips(2, 'Z')) + ".sfc";
    EXPECT_STREQ(m->patched_rom_path, file.c_str());
    EXPECT_EQ(kxtest::read_text(file), "ABZD");
    EXPECT_FALSE(fs::exists(file + ".tmp"));
    EXPECT_STREQ(m->patch_status, "Patch prepared and checksum-verified.");
    EXPECT_STREQ(m->settings.patched_rom_sha1, expected.c_str());
    EXPECT_STREQ(m->settings.patched_rom_path, image.c_str());
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(didezoui_crc32_compute("ABZD", 4)));
    EXPECT_STREQ(m->settings.patched_rom_crc32, crc);
}

TEST_F(RomPatchPrepare, RefusalsSayWhy) {
    const std::string other = sha1_of("other");
    const struct {
        const char* name;
        void (*arrange)(LauncherModel*, const std::string&);
        const char* want;
    } cases[] = {
        {"another release", [](LauncherModel* m, const std::string& o) { m->rom_patch_info[2] = o.c_str(); },
         "This executable was built for a different patch release."},
        {"unverified source", [](LauncherModel* m, const std::string&) { m->rom_verdict = 2; },
         "The source ROM must verify before applying a patch."},
        {"no cache folder", [](LauncherModel* m, const std::string&) { m->rom_patch_info[1] = ""; },
         "Patch file or cache directory is unavailable."},
        {"missing patch",
         [](LauncherModel* m, const std::string&) { std::strcat(m->settings.rom_patch_path, ".gone"); },
         "Could not read the source ROM or patch file."},
        {"not a patch", [](LauncherModel* m, const std::string&) { std::strcpy(m->settings.rom_patch_path, m->image_path); },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
    };
    for (const auto& c : cases) {
        SetUp();
        c.arrange(m.get(), other);
        EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0) << c.name;
        EXPECT_STREQ(m->patch_status, c.want) << c.name;
        EXPECT_STREQ(m->patched_rom_path, "") << c.name;
    }
    EXPECT_TRUE(fs::is_empty(cache));

    // Without the patch enabled the image goes through unchanged.
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
    EXPECT_STREQ(m->settings.patched_rom_path, image.c_str());
    launcher_model_clear_rom_patch(m.get());
    launcher_model_toggle_rom_patch(m.get());
    EXPECT_STREQ(m->patch_status, "Select a patch file first.");
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
}

TEST(RomPatchPaths, ExtensionOfTheFileName) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {{"dir.v2/game", ".rom"}, {"dir/game.sfc", ".sfc"}, {"game.verylongextension", ".rom"},
                 {"a\\b.c\\rom", ".rom"}, {"x.tar.gz", ".gz"}};
    for (const auto& c : cases) EXPECT_STREQ(lm_path_extension(c.path), c.want) << c.path;
}

class Password : public testing::Test {
protected:
    void SetUp() override {
        record = (dir.path() / "save.dat").string();
        m->password_paths[2] = record.c_str();
        m->password_record_offset = 4000;
    }
    TempDir dir;
    std::string record;
    std::unique_ptr<LauncherModel> m = cart();
};

TEST_F(Password, CommitWritesTheRecordAndReloadChecksIt) {
    dir.write("save.dat", "head");
    launcher_model_password_commit(m.get(), " 1234-5678 -\t8765 ");
    EXPECT_STREQ(m->password_text, "1234-5678-8765");
    const std::string data = kxtest::read_text(record);
    ASSERT_EQ(data.size(), 4022u);  // padded to the offset plus the record
    EXPECT_EQ(data.substr(0, 4), "head");
    EXPECT_EQ(data.substr(4, 3996), std::string(3996, '\0'));
    const std::string rec = data.substr(4000);
    EXPECT_EQ(rec.substr(0, 9), std::string("TVLPASS\0\1", 9));
    const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
    EXPECT_EQ(rec.substr(9, 12), std::string(reinterpret_cast<const char*>(digits), 12));
    EXPECT_EQ(uint8_t(rec[21]), password_check_byte(digits));

    for (const char* bad : {"12345678123", "123456781239", "12345678123a", "1234567812345"}) {
        launcher_model_password_commit(m.get(), bad);
        EXPECT_EQ(kxtest::read_text(record), data) << bad;
    }

    std::string broken = data;
    broken[4021] = char(broken[4021] ^ 1);
    std::ofstream(record, std::ios::binary) << broken;
    launcher_model_password_reload(m.get());
    EXPECT_STREQ(m->password_text, "");
}

TEST_F(Password, NewFilesTakeTheSizeGivenAndTextFilesOneLine) {
    m->password_record_offset = 10;
    launcher_model_password_commit(m.get(), "111122223333");
    EXPECT_EQ(fs::file_size(record), 2048u);
    EXPECT_STREQ(m->password_text, "1111-2222-3333");

    auto t = cart();
    const std::string text = dir.write("pw.txt", "hello\r\nsecond\n").string();
    t->password_paths[0] = text.c_str();
    launcher_model_password_reload(t.get());
    EXPECT_STREQ(t->password_text, "hello");
    launcher_model_password_commit(t.get(), "fresh words");
    EXPECT_EQ(kxtest::read_text(text), "fresh words\n");
    EXPECT_STREQ(t->password_text, "fresh words");
}

int32_t g_inspections = 0;
std::string g_seen_save;

int32_t inspect(const char*, const char* save, void* out) {
    ++g_inspections;
    g_seen_save = save ? save : "(null)";
    static_cast<uint8_t*>(out)[0] = 0x42;
    return 1;
}

TEST(TransferPak, PortsFollowThePlayerCountAndTheLimit) {
    auto m = cart(&kSystemProfileN64);
    m->player_count = 4;
    m->pak_port_limit = 2;
    m->tpak_inspect = inspect;
    EXPECT_EQ(launcher_model_pak_ports(m.get()), 2);
    g_inspections = 0;
    launcher_model_set_tpak_rom(m.get(), 2, "outside.gb");  // beyond the limit
    EXPECT_STREQ(m->settings.pak_rom_path[2], "");

    launcher_model_set_tpak_save(m.get(), 1, "pak.sav");
    EXPECT_EQ(g_inspections, 0);  // no ROM yet
    launcher_model_set_tpak_rom(m.get(), 1, "game.gb");
    EXPECT_EQ(m->settings.pak_enabled[1], 1);
    EXPECT_TRUE(m->tpak_inspected[1]);
    EXPECT_EQ(m->tpak_info[1][0], 0x42);
    EXPECT_EQ(g_seen_save, "pak.sav");
    EXPECT_TRUE(launcher_model_tpak_enabled(m.get(), 1));
    launcher_model_toggle_tpak(m.get(), 1);
    EXPECT_EQ(m->settings.pak_enabled[1], -1);
    EXPECT_FALSE(launcher_model_tpak_enabled(m.get(), 1));
    launcher_model_clear_tpak(m.get(), 1);
    EXPECT_FALSE(m->tpak_inspected[1]);
    EXPECT_EQ(m->settings.pak_enabled[1], 0);

    LauncherSystemProfile following = kSystemProfileN64;
    following.paks_follow_players = 1;
    m->profile = &following;
    m->player_count = 6;
    EXPECT_EQ(launcher_model_pak_ports(m.get()), 4);
}

TEST(SolarSensor, TextsAreTrimmedAndValuesClamped) {
    auto m = cart(&kSystemProfileGba);
    launcher_model_set_solar_manual_step(m.get(), 5);
    EXPECT_EQ(m->settings.solar_manual_step, 0);  // not offered
    m->solar_offered = true;
    launcher_model_set_solar_zip(m.get(), " \t0123456789abcdefgh  ");
    EXPECT_STREQ(m->settings.solar_zip, "0123456789abcde");
    launcher_model_set_solar_country(m.get(), "\tUnited Kingdom");
    EXPECT_STREQ(m->settings.solar_country, "United ");
    const int steps[][2] = {{-3, 0}, {4, 4}, {9, 8}};
    for (const auto& s : steps) {
        launcher_model_set_solar_manual_step(m.get(), s[0]);
        EXPECT_EQ(m->settings.solar_manual_step, s[1]);
    }
    const int suns[][2] = {{100, 300}, {800, 800}, {5000, 1200}};
    for (const auto& s : suns) {
        launcher_model_set_solar_full_sun(m.get(), s[0]);
        EXPECT_EQ(m->settings.solar_full_sun, s[1]);
    }
    launcher_model_set_solar_source(m.get(), 7);
    EXPECT_EQ(m->settings.solar_source, 1);
}

}  // namespace
