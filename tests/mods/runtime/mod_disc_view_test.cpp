// The modified disc as the drive sees it: appended sector runs and CD audio
// tracks, and the committed plan's guarded writes and overlays on each read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom/mod_disc_view.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_runtime.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/disc_images.h"

namespace {

using namespace KestrixV4;
using Bytes = std::vector<uint8_t>;
const std::string kFp(64, 'd');

ModResolution::Write disc_write(ModPatchTarget target, uint64_t offset, Bytes expected, Bytes replace) {
    ModResolution::Write w;
    w.target = target;
    w.address = offset;
    w.expected = std::move(expected);
    w.replace = std::move(replace);
    return w;
}

// A raw Mode 2 sector: sync, header, subheader with `submode`, then zeros.
Bytes raw_sector(uint8_t submode) {
    Bytes s(2352, 0);
    for (int i = 1; i < 11; ++i) s[i] = 0xFF;
    s[15] = 2;
    s[18] = s[22] = submode;
    return s;
}

class DiscView : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.path() / "mods");
        std::string error;
        ASSERT_TRUE(mod_runtime_initialize(dir_.path() / "mods", "SLUS_000.00", 0x80010000u, "", &error)) << error;
    }
    void TearDown() override {
        std::string ignored;
        mod_runtime_initialize(dir_.path() / "gone" / "mods", "", 0, "", &ignored);
    }
    void commit(std::vector<ModResolution::Write> writes, std::vector<ModResolution::Overlay> overlays = {}) {
        ModResolution plan;
        plan.ok = true;
        plan.fingerprint = kFp;
        plan.writes = std::move(writes);
        plan.overlays = std::move(overlays);
        ASSERT_TRUE(install_plan(plan, false, false, nullptr)) << runtime_mods().last_error;
    }
    // Two appended data sectors at 1000 and two audio tracks (PCM, base disc).
    void add_runs() {
        RuntimeMods& mods = runtime_mods();
        bodies_.assign(2 * 2336, 0);
        for (int s = 0; s < 2; ++s) {
            bodies_[s * 2336 + 2] = bodies_[s * 2336 + 6] = 0x08;
            bodies_[s * 2336 + 8] = uint8_t(0x40 + s);
        }
        mods.extent_start = 1000;
        mods.disc_extents.push_back({1000, 2, bodies_.data()});
        pcm_.assign(3 * 2352, 0);
        pcm_[2352] = 0x5A;
        mods.audio_tracks.push_back({150, 3, 0, pcm_.data()});
        mods.audio_tracks.push_back({153, 4, 7000, nullptr});
    }

    kxtest::TempDir dir_;
    Bytes bodies_, pcm_;
};

TEST_F(DiscView, ViewOffAnswersThePlainDisc) {
    commit({disc_write(ModPatchTarget::disc_raw, 5 * 2352 + 100, {0}, {1})});
    add_runs();
    Bytes sector(2352, 0), before = sector;
    EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
    EXPECT_EQ(mod_runtime_disc_sector_count(800), 800u);
    EXPECT_EQ(mod_runtime_read_disc_extent(1000, 1, sector.data(), 2352), 0);
    mod_runtime_patch_disc_sector(5, 1, sector.data(), 2352);
    EXPECT_EQ(sector, before);
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
    uint32_t source = 0;
    EXPECT_EQ(mod_runtime_read_cdda_sector(150, sector.data(), 2352, &source), 0);
}

TEST_F(DiscView, AppendedSectorsAndAudioTracks) {
    commit({});
    add_runs();
    mod_runtime_enable_disc_patches();
    EXPECT_EQ(mod_runtime_disc_extent_start(), 1000u);
    EXPECT_EQ(mod_runtime_disc_sector_count(800), 1002u);
    EXPECT_EQ(mod_runtime_disc_sector_count(5000), 5000u);

    Bytes raw(2352, 0xCC);
    ASSERT_EQ(mod_runtime_read_disc_extent(1001, 1, raw.data(), 2352), 1);
    const Bytes head(raw.begin(), raw.begin() + 16);
    // 1151 = 0 min, 15 s, 26 frames.
    EXPECT_EQ(head, (Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x00, 0x15, 0x26, 2}));
    EXPECT_EQ(raw[24], 0x41);
    Bytes user(2048, 0);
    ASSERT_EQ(mod_runtime_read_disc_extent(1000, 0, user.data(), 2048), 1);
    EXPECT_EQ(user[0], 0x40);
    EXPECT_EQ(mod_runtime_read_disc_extent(1002, 1, raw.data(), 2352), 0);
    EXPECT_EQ(mod_runtime_read_disc_extent(1000, 1, raw.data(), 2048), 0);  // too short for raw

    EXPECT_EQ(mod_runtime_cdda_track_count(), 3);
    struct Start {
        int track;
        uint32_t lba;
    };
    for (Start s : {Start{0, 157}, Start{1, 0}, Start{2, 150}, Start{3, 153}, Start{4, 0}})
        EXPECT_EQ(mod_runtime_cdda_track_start(s.track), s.lba) << s.track;
    Bytes audio(2352, 0);
    uint32_t source = 0;
    EXPECT_EQ(mod_runtime_read_cdda_sector(151, audio.data(), 2352, &source), 1);
    EXPECT_EQ(audio[0], 0x5A);
    EXPECT_EQ(mod_runtime_read_cdda_sector(155, audio.data(), 2352, &source), 2);
    EXPECT_EQ(source, 7002u);
    EXPECT_EQ(mod_runtime_read_cdda_sector(157, audio.data(), 2352, &source), 0);
    EXPECT_EQ(mod_runtime_read_cdda_sector(149, audio.data(), 2352, &source), 0);

    // Opening the runtime again switches the view off.
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(dir_.path() / "mods", "SLUS_000.00", 0x80010000u, "", &error)) << error;
    EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
}

TEST_F(DiscView, PlanWritesAndOverlaysOnEachPass) {
    ModResolution::Write sparse = disc_write(ModPatchTarget::disc_user, 6 * 2048 + 10, {0, 0, 0, 0}, {});
    sparse.fields = {{0, {0xF0}}, {3, {0xF3}}};
    ModResolution::Overlay across;  // last 2 user bytes of sector 6, first 2 of 7
    across.target = ModPatchTarget::disc_user;
    across.offset = 7 * 2048 - 2;
    across.payload = {0xA1, 0xA2, 0xA3, 0xA4};
    commit({disc_write(ModPatchTarget::disc_raw, 6 * 2352 + 18, {0x08}, {0x08}),  // guards the submode
            disc_write(ModPatchTarget::disc_user, 6 * 2048, {0, 0}, {0xE0, 0xE1}), sparse},
           {across});
    build_mod_disc_index(runtime_mods());
    mod_runtime_enable_disc_patches();

    // Form 1 raw read: the user pass runs on the data at offset 24.
    Bytes form1 = raw_sector(0x08);
    mod_runtime_patch_disc_sector(6, 1, form1.data(), 2352);
    EXPECT_EQ(Bytes(form1.begin() + 24, form1.begin() + 26), (Bytes{0xE0, 0xE1}));
    EXPECT_EQ(Bytes(form1.begin() + 34, form1.begin() + 38), (Bytes{0xF0, 0, 0, 0xF3}));
    EXPECT_EQ(Bytes(form1.begin() + 24 + 2046, form1.begin() + 24 + 2048), (Bytes{0xA1, 0xA2}));

    // A user read of the next sector gets the overlay's tail.
    Bytes user7(2048, 0);
    mod_runtime_patch_disc_sector(7, 0, user7.data(), 2048);
    EXPECT_EQ(Bytes(user7.begin(), user7.begin() + 3), (Bytes{0xA3, 0xA4, 0}));

    // Form 2 carries no user data, so no user pass.
    Bytes form2 = raw_sector(0x28);
    runtime_mods().committed_plan.writes[0].expected = {0x28};
    runtime_mods().committed_plan.writes[0].replace = {0x28};
    mod_runtime_patch_disc_sector(6, 1, form2.data(), 2352);
    EXPECT_EQ(form2, raw_sector(0x28));
}

TEST_F(DiscView, FailedGuardDisablesTheOverlayOnce) {
    ModResolution::Overlay later;
    later.target = ModPatchTarget::disc_user;
    later.offset = 9 * 2048;
    later.payload = {0x99};
    commit({disc_write(ModPatchTarget::disc_user, 8 * 2048 + 4, {1, 2}, {7, 7})}, {later});
    mod_runtime_enable_disc_patches();
    Bytes sector(2048, 0);
    sector[4] = 1;
    sector[5] = 3;
    const Bytes read = sector;
    testing::internal::CaptureStderr();
    mod_runtime_patch_disc_sector(8, 0, sector.data(), 2048);
    mod_runtime_patch_disc_sector(8, 0, sector.data(), 2048);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "kestrix: disc mod plan " + kFp +
                       " rejected at LBA 8+5 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(sector, read);
    Bytes next(2048, 0);
    mod_runtime_patch_disc_sector(9, 0, next.data(), 2048);
    EXPECT_EQ(next[0], 0);
}

TEST_F(DiscView, EffectiveDiscPathIsTheDerivedDisc) {
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    runtime_mods().derived_disc_path = "/tmp/derived.bin";
    EXPECT_EQ(mod_runtime_effective_disc_path(), "/tmp/derived.bin");
}

}  // namespace
