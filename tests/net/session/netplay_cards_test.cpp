// Memory cards and savestates in a match: the guest's sandbox, the card a
// guest lends the host, and the card blob the peers agree on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/memcard.h"
#include "net/netplay_boot.h"
#include "net/session/netplay_internal.h"
#include "net/transport/rnet_proto.h"
#include "state/boot_services.h"
#include "state/session_services.h"
#include "support/temp_dir.h"

namespace netplay_cards_test {

namespace fs = std::filesystem;

std::vector<uint8_t> card_image(uint8_t seed) {
    std::vector<uint8_t> image(MEMCARD_SIZE);
    memcard_format(image.data());
    for (size_t i = 8192; i < image.size(); ++i) image[i] = uint8_t(seed + i * 7);
    return image;
}

std::vector<uint8_t> card_now(int slot) {
    std::vector<uint8_t> image(MEMCARD_SIZE);
    if (memcard_export_raw(slot, image.data()) != 0) return {};
    return image;
}

std::string card_path(int slot) {
    char path[MEMCARD_PATH_MAX] = "";
    memcard_debug_info(slot, path, sizeof path, nullptr, nullptr, nullptr);
    return path;
}

class NetplayCardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        session_ = std::make_unique<rnet_session>();
        saved_cpu_ = g_np.cpu;
        g_np = PsxNetplayMatch{};
        g_np.session = session_.get();
        g_np.active = 1;
        g_np.seat_count = 2;
        g_np_side = NetplaySideState{};
        memcard_init((dir_ / "home").c_str());
        ASSERT_EQ(memcard_import_raw(0, card_image(1).data()), 0);
        ASSERT_EQ(memcard_import_raw(1, card_image(2).data()), 0);
        home1_ = kxtest::read_text(dir_ / "home" / "card1.mcd");
        home2_ = kxtest::read_text(dir_ / "home" / "card2.mcd");
        ASSERT_EQ(home1_.size(), MEMCARD_SIZE);
        root_ = (dir_ / "root").string() + "/";
        savestate_configure(root_.c_str(), 11, 22, nullptr, 0);
    }
    void TearDown() override {
        g_np = PsxNetplayMatch{};
        g_np.cpu = saved_cpu_;
        g_np_side = NetplaySideState{};
        savestate_configure(nullptr, 0, 0, nullptr, 0);
        memcard_init(nullptr);
    }
    void expect_home_cards_unchanged() {
        EXPECT_EQ(kxtest::read_text(dir_ / "home" / "card1.mcd"), home1_);
        EXPECT_EQ(kxtest::read_text(dir_ / "home" / "card2.mcd"), home2_);
    }

    kxtest::TempDir dir_;
    std::string root_;
    std::string home1_, home2_;
    std::unique_ptr<rnet_session> session_;
    CPUState* saved_cpu_ = nullptr;
};

TEST_F(NetplayCardsTest, SandboxPaths) {
    char out[256];
    np_trim_separators("/x/saves/\\/", out, sizeof out);
    EXPECT_STREQ(out, "/x/saves");
    np_trim_separators("/", out, sizeof out);
    EXPECT_STREQ(out, "");
    ASSERT_EQ(np_sandbox_dir("/x/saves", out, sizeof out), 1);
    EXPECT_STREQ(out, "/x/saves/netplay");
    ASSERT_EQ(np_sandbox_dir("", out, sizeof out), 1);
    EXPECT_STREQ(out, "saves/netplay");
    ASSERT_EQ(np_lent_card_path("/x/saves", out, sizeof out), 1);
    EXPECT_STREQ(out, "/x/saves/netplay/guest_card2.mcd");
    ASSERT_EQ(np_lent_card_path("", out, sizeof out), 1);
    EXPECT_STREQ(out, "saves/netplay/guest_card2.mcd");
    char tiny[8];
    EXPECT_EQ(np_sandbox_dir("/x/saves", tiny, sizeof tiny), 0);
}

TEST_F(NetplayCardsTest, GuestSavesGoIntoTheSandboxOnce) {
    g_np.local_slot = 1;
    testing::internal::CaptureStderr();
    psx_netplay_bind_guest_saves();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string sandbox = (dir_ / "root" / "netplay").string();
    EXPECT_NE(log.find("kestrix: netplay guest sandbox -> " + sandbox + "\n"), std::string::npos) << log;
    EXPECT_EQ(g_np.guest_saves_bound, 1);
    EXPECT_STREQ(savestate_dir(), sandbox.c_str());
    EXPECT_EQ(card_path(0), sandbox + "/card1.mcd");
    EXPECT_EQ(card_path(1), sandbox + "/card2.mcd");
    EXPECT_EQ(kxtest::read_text(sandbox + "/card1.mcd"), home1_);
    EXPECT_EQ(kxtest::read_text(sandbox + "/card2.mcd"), home2_);
    EXPECT_EQ(std::string(g_np.saved_card_path[0]), (dir_ / "home" / "card1.mcd").string());
    EXPECT_EQ(std::string(g_np.saved_savestate_dir), (dir_ / "root").string());
    uint32_t a = 0, b = 0;
    savestate_get_integrity(&a, &b);
    EXPECT_EQ(a, 11u);
    EXPECT_EQ(b, 22u);

    // What the match writes stays in the sandbox.
    ASSERT_EQ(memcard_import_raw(0, card_image(9).data()), 0);
    const uint8_t bytes[3] = {1, 2, 3};
    ASSERT_TRUE(savestate_write_slot(4, bytes, sizeof bytes));
    EXPECT_TRUE(fs::exists(sandbox + "/slot4.kxstate"));
    expect_home_cards_unchanged();

    // Bound once per match: a second call keeps the kept home paths.
    psx_netplay_bind_guest_saves();
    EXPECT_EQ(std::string(g_np.saved_savestate_dir), (dir_ / "root").string());
    EXPECT_EQ(std::string(g_np.saved_card_path[0]), (dir_ / "home" / "card1.mcd").string());
}

TEST_F(NetplayCardsTest, GuestWithoutCardFilesGetsSandboxFiles) {
    memcard_rebind_path(1, "");
    g_np.local_slot = 2;
    psx_netplay_bind_guest_saves();
    const std::string sandbox = (dir_ / "root" / "netplay").string();
    EXPECT_EQ(card_path(1), sandbox + "/card2.mcd");
    EXPECT_STREQ(g_np.saved_card_path[1], "");
}

TEST_F(NetplayCardsTest, NothingIsBoundWithoutAMatch) {
    g_np.active = 0;
    g_np.local_slot = 1;
    psx_netplay_bind_guest_saves();
    EXPECT_EQ(g_np.guest_saves_bound, 0);
    EXPECT_EQ(card_path(0), (dir_ / "home" / "card1.mcd").string());
}

TEST_F(NetplayCardsTest, LentCardSeatFollowsThePortMap) {
    const struct {
        const char* name;
        int present;
        int map[3];
        int host_spectates;
        int seat;
    } cases[] = {
        {"no map", 0, {-1, -1, -1}, 0, 1},
        {"no map, host spectates", 0, {-1, -1, -1}, 1, 2},
        {"seats on their own ports", 1, {0, 1, 2}, 0, 1},
        {"seat 0 on port 1", 1, {1, 0, 2}, 0, 0},
        {"seat 2 on port 1", 1, {0, 2, 1}, 0, 2},
        {"nobody on port 1", 1, {0, -1, 2}, 1, 1},
    };
    for (const auto& c : cases) {
        g_np_side.port_map_present = c.present;
        for (int i = 0; i < 3; ++i) g_np_side.port_map[i] = c.map[i];
        g_np_side.host_spectates = c.host_spectates;
        EXPECT_EQ(np_guest_card_slot(), c.seat) << c.name;
    }
}

TEST_F(NetplayCardsTest, CardBlobCarriesBothCards) {
    std::vector<uint8_t> blob(kNpMcBlobSize, 0xEE);
    uint32_t size = 0;
    ASSERT_EQ(np_build_mc_blob(blob.data(), &size), 0);
    ASSERT_EQ(size, kNpMcBlobSize);
    EXPECT_EQ(blob[0], 1);
    EXPECT_EQ(blob[1], 1);
    EXPECT_EQ(blob[2], 0);
    EXPECT_EQ(blob[3], 0);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 4, blob.begin() + 4 + MEMCARD_SIZE), card_image(1));
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 4 + MEMCARD_SIZE, blob.end()), card_image(2));
    uint32_t crc_size = 0, crc = 0;
    ASSERT_EQ(np_mc_blob_crc(&crc_size, &crc), 1);
    EXPECT_EQ(crc_size, kNpMcBlobSize);
    EXPECT_EQ(crc, rnet_checksum(blob.data(), blob.size()));

    // An absent card is zero in the blob and changes the digest.
    memcard_rebind_path(0, "");
    ASSERT_EQ(np_build_mc_blob(blob.data(), &size), 0);
    EXPECT_EQ(blob[0], 0);
    EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 4, blob.begin() + 4 + MEMCARD_SIZE),
              std::vector<uint8_t>(MEMCARD_SIZE, 0));
    uint32_t crc2 = 0;
    ASSERT_EQ(np_mc_blob_crc(nullptr, &crc2), 1);
    EXPECT_NE(crc2, crc);
}

TEST_F(NetplayCardsTest, ApplyingABlobWritesTheCardsItCarries) {
    std::vector<uint8_t> blob(kNpMcBlobSize, 0);
    blob[1] = 1;
    std::memset(blob.data() + 4, 0x55, MEMCARD_SIZE);  // card 1 absent: ignored
    const std::vector<uint8_t> host2 = card_image(7);
    std::memcpy(blob.data() + 4 + MEMCARD_SIZE, host2.data(), MEMCARD_SIZE);

    // Wrong sizes and flags change no card.
    const struct {
        const char* name;
        size_t size;
        uint8_t flag0;
    } refused[] = {{"one byte short", kNpMcBlobSize - 1, 0}, {"one byte long", kNpMcBlobSize + 1, 0},
                   {"flag not 0 or 1", kNpMcBlobSize, 2}};
    std::vector<uint8_t> padded = blob;
    padded.push_back(0);
    for (const auto& r : refused) {
        padded[0] = r.flag0;
        EXPECT_EQ(np_apply_mc_blob(padded.data(), r.size), -1) << r.name;
    }
    EXPECT_EQ(np_apply_mc_blob(nullptr, kNpMcBlobSize), -1);
    EXPECT_EQ(card_now(0), card_image(1));
    EXPECT_EQ(card_now(1), card_image(2));
    expect_home_cards_unchanged();

    ASSERT_EQ(np_apply_mc_blob(blob.data(), blob.size()), 0);
    EXPECT_EQ(card_now(0), card_image(1));
    EXPECT_EQ(card_now(1), host2);
    EXPECT_EQ(kxtest::read_text(dir_ / "home" / "card2.mcd"), std::string(host2.begin(), host2.end()));
    EXPECT_EQ(kxtest::read_text(dir_ / "home" / "card1.mcd"), home1_);
}

TEST_F(NetplayCardsTest, GuestUploadsItsFirstCard) {
    std::vector<uint8_t> buf(kNpCardUploadSize, 0xEE);
    uint32_t size = 0;
    ASSERT_EQ(np_build_card_upload(buf.data(), &size), 1);
    ASSERT_EQ(size, kNpCardUploadSize);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 4, buf.end()), card_image(1));

    memcard_rebind_path(0, "");
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(np_build_card_upload(buf.data(), &size), 1);
    ASSERT_EQ(size, kNpCardUploadHeader);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(NetplayCardsTest, HostPlaysTheLentCardInItsOwnFile) {
    g_np.local_slot = 0;
    g_np.barrier.guest_memcard = 1;
    std::vector<uint8_t> upload(kNpCardUploadSize, 0);
    upload[0] = 1;
    const std::vector<uint8_t> lent = card_image(5);
    std::memcpy(upload.data() + 4, lent.data(), MEMCARD_SIZE);

    // Another seat's upload settles nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_take_card_upload(2, upload.data(), upload.size()), 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kestrix: netplay ignoring MEMCARD upload from seat 2 (guest_memcard=1)\n"), std::string::npos)
        << log;
    EXPECT_EQ(g_np.barrier.guest_card_settled, 0);
    EXPECT_EQ(g_np.barrier.host_card_sandbox, 0);

    // Without the option even the card seat's upload is ignored.
    g_np.barrier.guest_memcard = 0;
    EXPECT_EQ(np_take_card_upload(1, upload.data(), upload.size()), 0);
    g_np.barrier.guest_memcard = 1;

    // A short upload holds no card: the host keeps its own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_take_card_upload(1, upload.data(), kNpCardUploadSize - 1), 1);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("seat 1 has no card; using host cards"), std::string::npos) << log;
    EXPECT_EQ(g_np.barrier.guest_card_settled, 1);
    EXPECT_EQ(g_np.barrier.host_card_sandbox, 0);
    EXPECT_EQ(card_path(1), (dir_ / "home" / "card2.mcd").string());

    g_np.barrier.guest_card_settled = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(np_take_card_upload(1, upload.data(), upload.size()), 1);
    log = testing::internal::GetCapturedStderr();
    const std::string lent_path = (dir_ / "root" / "netplay" / "guest_card2.mcd").string();
    EXPECT_NE(log.find("kestrix: netplay host slot-2 -> guest card (" + lent_path + ")\n"), std::string::npos) << log;
    EXPECT_NE(log.find("kestrix: netplay MEMCARD upload — seat 1 card installed as slot 2 (131072 bytes)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(g_np.barrier.guest_card_settled, 1);
    EXPECT_EQ(g_np.barrier.host_card_sandbox, 1);
    EXPECT_EQ(g_np.barrier.host_card2_had_file, 1);
    EXPECT_EQ(std::string(g_np.saved_card_path[1]), (dir_ / "home" / "card2.mcd").string());
    EXPECT_EQ(card_path(1), lent_path);
    EXPECT_EQ(card_now(1), lent);
    EXPECT_EQ(kxtest::read_text(lent_path), std::string(lent.begin(), lent.end()));

    // The lent card plays; the host's own card 2 file is not written.
    ASSERT_EQ(memcard_import_raw(1, card_image(6).data()), 0);
    expect_home_cards_unchanged();

    // Binding the host's saves enters the sandbox only once.
    psx_netplay_bind_guest_saves();
    EXPECT_EQ(g_np.guest_saves_bound, 0);
    EXPECT_EQ(card_path(1), lent_path);
}

}  // namespace netplay_cards_test
