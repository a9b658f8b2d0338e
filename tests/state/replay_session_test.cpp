// Replays on a running guest game: a recording of scripted input plays back
// to the same end state, a replay recorded from power-on plays from power-on,
// a damaged or foreign file is refused with its reason and leaves the game as
// it was, a file whose input was changed ends in a mismatch; and the twelve
// replay slots with their names, pictures, export and deletion.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/exec_services.h"
#include "core/state_services.h"
#include "state/session_services.h"
#include "exec/abi/psx_abi.h"
#include "guest_machine.h"
#include "state/replay_file.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

using kxstate::GuestMachine;

uint16_t script(uint64_t frame) {
    static const uint16_t kWords[] = {0xFFFF, 0xFFEF, 0xFFDF, 0xBFFF, 0xFF7F, 0xDFBF, 0xFFFF, 0xBFDF, 0xFFBF};
    return kWords[(frame * 7 / 5) % (sizeof kWords / sizeof kWords[0])];
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<uint8_t> bytes_of(const fs::path& p) {
    const std::string s = slurp(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& b) {
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                               std::streamsize(b.size()));
}

class ReplayGuest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        savestate_set_dir(dir_.path().c_str());
        savestate_set_title_blocked(0);
        replay_session_shutdown();
        replay_session_set_verdict_path(nullptr);
    }
    void TearDown() override {
        replay_session_shutdown();
        replay_session_set_verdict_path(nullptr);
        savestate_set_dir(nullptr);
        machine_.shut();
    }

    // One frame as the host runs it: the replay's boundary decides port 1's
    // word, a waiting start state is served at the safe point, and the guest
    // runs to the next VBlank. A replay that ends at its boundary ends the
    // frame there, as the host's verdict does (ended_ tells).
    bool frame(uint16_t live) {
        const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
        uint8_t analog[4];
        uint16_t word = 0xFFFF;
        const int before = replay_session_state();
        if (!replay_session_boundary(live, centred, &word, analog)) word = live;
        ended_ = before != 0 && replay_session_state() == 0;
        if (ended_) return true;
        sio_set_pad_state_slot(0, word);
        savestate_poll(&machine_.cpu, machine_.cpu.pc);
        return machine_.run_frame();
    }
    bool frames(int n) {
        for (int i = 0; i < n; ++i)
            if (!frame(script(machine_.frame))) return false;
        return true;
    }
    // Runs until the playing replay ends (at most `limit` frames); the
    // frames the guest ran.
    int play_out(int limit) {
        int n = 0;
        while (replay_session_state() != 0 && n < limit) {
            if (!frame(0xFFFF) || ended_) break;
            ++n;
        }
        return n;
    }
    // The host stops a recording after the boundary of its last frame;
    // returns the digest of the machine there.
    uint64_t last_frame_and_stop() {
        const uint8_t centred[4] = {0x80, 0x80, 0x80, 0x80};
        uint16_t word;
        uint8_t analog[4];
        replay_session_boundary(script(machine_.frame), centred, &word, analog);
        const uint64_t end = GuestMachine::digest();
        replay_session_toggle_record();
        EXPECT_EQ(replay_session_state(), 0);
        return end;
    }
    // Records `n` frames of the script to `path`; returns the end digest.
    uint64_t record(const fs::path& path, int n) {
        EXPECT_EQ(replay_session_record_to(path.c_str()), 1);
        EXPECT_EQ(replay_session_state(), 1);
        EXPECT_TRUE(frames(1));
        EXPECT_EQ(replay_session_state(), 2);
        EXPECT_TRUE(replay_session_owns_p1());
        EXPECT_TRUE(frames(n - 1));
        return last_frame_and_stop();
    }

    bool ended_ = false;
    GuestMachine machine_;
    kxtest::TempDir dir_;
};

TEST_F(ReplayGuest, ARecordingPlaysBackToTheSameEndState) {
    const fs::path file = dir_.path() / "run.psxrpl";
    const fs::path verdict = dir_.path() / "verdict.json";
    ASSERT_TRUE(frames(40));
    replay_session_set_verdict_path(verdict.c_str());
    const uint64_t end = record(file, 600);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(slurp(verdict).find("\"result\":\"recorded\",\"frames\":600"), std::string::npos) << slurp(verdict);
    ReplayFile f;
    std::string error;
    ASSERT_TRUE(replay_file_read(file.string(), &f, &error)) << error;
    EXPECT_EQ(f.records.size(), 600u);
    EXPECT_FALSE(f.power_on);
    EXPECT_EQ(replay_product_value(f.product, "codegen").size(), 8u);

    // The game goes its own way meanwhile.
    ASSERT_TRUE(frames(100));
    ASSERT_NE(GuestMachine::digest(), end);

    ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
    EXPECT_EQ(replay_session_state(), 3);
    EXPECT_EQ(play_out(700), 600);
    EXPECT_EQ(replay_session_state(), 0);
    EXPECT_EQ(replay_session_last_result(), 1);
    EXPECT_EQ(GuestMachine::digest(), end);
    const std::string v = slurp(verdict);
    EXPECT_NE(v.find("\"result\":\"matched\",\"frames\":600,\"recorded_frames\":600,\"mismatch_frame\":-1"),
              std::string::npos)
        << v;
}

TEST_F(ReplayGuest, AChangedFileIsRefusedOrEndsInAMismatch) {
    const fs::path file = dir_.path() / "run.psxrpl";
    const fs::path verdict = dir_.path() / "verdict.json";
    ASSERT_TRUE(frames(10));
    record(file, 120);
    const std::vector<uint8_t> good = bytes_of(file);
    ReplayFile parsed;
    ASSERT_TRUE(replay_file_decode(good.data(), good.size(), &parsed, nullptr));
    replay_session_set_verdict_path(verdict.c_str());

    struct Refused {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    std::vector<Refused> refused;
    for (size_t at : {size_t(2), size_t(30), good.size() / 2, good.size() - 3}) {
        auto b = good;
        b[at] ^= 0x01;
        refused.push_back({"one changed byte", b, nullptr});
    }
    refused.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 3),
                       "the replay file is truncated"});
    refused.push_back({"oversized", std::vector<uint8_t>((64u << 20) + 8, 0), "the replay file is larger than 64 MiB"});
    {
        ReplayFile f = parsed;
        f.product = "serial=SLUS-99999\n" + f.product;
        refused.push_back({"another disc", replay_file_encode(f), "it was recorded with disc SLUS-99999, and this run has no disc"});
    }
    {
        ReplayFile f = parsed;
        f.product = "bios_checksum=12345678\nbios=other.bin\n" + f.product;
        refused.push_back({"another BIOS", replay_file_encode(f), nullptr});
    }
    {
        ReplayFile f = parsed;
        f.start_state[f.start_state.size() / 2] ^= 0xFF;  // the state's own checksum catches it
        refused.push_back({"a damaged start state", replay_file_encode(f), nullptr});
    }
    const fs::path bad = dir_.path() / "bad.psxrpl";
    for (const Refused& c : refused) {
        write_bytes(bad, c.bytes);
        const uint64_t before = GuestMachine::digest();
        testing::internal::CaptureStderr();
        const int started = replay_session_play_file(bad.c_str());
        if (started) play_out(5);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(replay_session_state(), 0) << c.name;
        EXPECT_NE(replay_session_last_result(), 1) << c.name;
        if (!started) {
            EXPECT_EQ(GuestMachine::digest(), before) << c.name << ": a refusal changed the game";
            EXPECT_NE(slurp(verdict).find("\"result\":\"refused\""), std::string::npos) << c.name;
        }
        if (c.reason) {
            EXPECT_NE(err.find(c.reason), std::string::npos) << c.name << ": " << err;
        }
        EXPECT_NE(err.find("kestrix: replay: "), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(bytes_of(file), good) << "the recording itself is untouched";

    // Input changed in a frame the game reads: the game runs differently from
    // there, and the digests tell.
    ReplayFile f = parsed;
    f.records[50].buttons ^= 0x0020;  // right on the d-pad
    write_bytes(bad, replay_file_encode(f));
    ASSERT_EQ(replay_session_play_file(bad.c_str()), 1);
    play_out(200);
    EXPECT_EQ(replay_session_state(), 0);
    EXPECT_EQ(replay_session_last_result(), 2);
    const std::string v = slurp(verdict);
    EXPECT_NE(v.find("\"result\":\"mismatch\""), std::string::npos) << v;
    EXPECT_EQ(v.find("\"mismatch_frame\":-1"), std::string::npos) << v;
}

TEST_F(ReplayGuest, APowerOnRecordingPlaysFromPowerOn) {
    const fs::path file = dir_.path() / "boot.psxrpl";
    ASSERT_EQ(replay_session_record_power_on(file.c_str()), 1);
    EXPECT_EQ(replay_session_state(), 2);
    ASSERT_TRUE(frames(199));
    const uint64_t end = last_frame_and_stop();
    ReplayFile f;
    ASSERT_TRUE(replay_file_read(file.string(), &f, nullptr));
    EXPECT_TRUE(f.power_on);
    EXPECT_TRUE(f.start_state.empty());

    std::string why;
    ASSERT_TRUE(machine_.boot(&why)) << why;
    ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
    EXPECT_EQ(replay_session_state(), 4);
    EXPECT_EQ(play_out(300), 199);
    EXPECT_EQ(replay_session_last_result(), 1);
    EXPECT_EQ(GuestMachine::digest(), end);
}

TEST_F(ReplayGuest, SessionRulesAndTheRecMark) {
    const fs::path file = dir_.path() / "run.psxrpl";
    EXPECT_EQ(replay_session_rec_visible(100), 0);
    ASSERT_EQ(replay_session_record_to(file.c_str()), 1);
    EXPECT_EQ(replay_session_rec_visible(1100), 1);
    EXPECT_EQ(replay_session_rec_visible(1600), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(replay_session_record_to((dir_.path() / "b.psxrpl").c_str()), 0);
    EXPECT_EQ(replay_session_play_file(file.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("A replay already records or plays"), std::string::npos);
    // Stopping before the start state was taken records nothing.
    replay_session_toggle_record();
    EXPECT_EQ(replay_session_state(), 0);
    EXPECT_FALSE(fs::exists(file));

    // A run that ends while recording keeps what it has beside the file.
    ASSERT_EQ(replay_session_record_to(file.c_str()), 1);
    ASSERT_TRUE(frames(30));
    replay_session_shutdown();
    EXPECT_EQ(replay_session_state(), 0);
    EXPECT_FALSE(fs::exists(file));
    ReplayFile f;
    ASSERT_TRUE(replay_file_read((dir_.path() / "run.partial.psxrpl").string(), &f, nullptr));
    EXPECT_EQ(f.records.size(), 29u);

    savestate_set_title_blocked(1);
    EXPECT_EQ(replay_session_record_to(file.c_str()), 0);
    savestate_set_title_blocked(0);
}

// A state loaded into a recording would leave a file that never plays back,
// so loads wait until no replay runs, whichever way they were asked for.
TEST_F(ReplayGuest, SaveStateLoadsAreRefusedWhileAReplayRuns) {
    const fs::path file = dir_.path() / "run.psxrpl";
    savestate_reset();
    ASSERT_TRUE(frames(10));
    ASSERT_EQ(savestate_request_save(0), 1);
    savestate_poll(&machine_.cpu, machine_.cpu.pc);
    ASSERT_EQ(savestate_slot_exists(0), 1);
    ASSERT_TRUE(frames(20));

    // Queued before the recording began, served after: refused then.
    ASSERT_EQ(savestate_request_load(0), 1);
    ASSERT_EQ(replay_session_record_to(file.c_str()), 1);
    const uint64_t at_start = GuestMachine::digest();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(frames(1));
    EXPECT_EQ(replay_session_state(), 2);
    SavestateStatus st{};
    savestate_get_status(&st);
    EXPECT_EQ(st.busy, 0);
    EXPECT_EQ(st.result, 0);
    ASSERT_TRUE(frames(40));
    EXPECT_EQ(savestate_request_load(0), 0);
    EXPECT_EQ(g_psx_savestate_pending & PSX_PENDING_SLOT, 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a replay records or plays"), std::string::npos);
    EXPECT_NE(GuestMachine::digest(), at_start);
    ASSERT_TRUE(frames(40));
    const uint64_t end = last_frame_and_stop();

    ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
    ASSERT_TRUE(frames(10));
    EXPECT_EQ(savestate_request_load(0), 0);
    play_out(200);
    EXPECT_EQ(replay_session_last_result(), 1);
    EXPECT_EQ(GuestMachine::digest(), end);

    EXPECT_EQ(savestate_request_load(0), 1) << "loads come back once no replay runs";
    savestate_poll(&machine_.cpu, machine_.cpu.pc);
    savestate_get_status(&st);
    EXPECT_EQ(st.result, 1);
}

TEST_F(ReplayGuest, TheTwelveSlots) {
    char path[1024];
    ASSERT_EQ(replay_session_slot_path(2, path, sizeof path), 1);
    EXPECT_EQ(std::string(path), dir_.path().string() + "/replay_slot03.psxrpl");
    EXPECT_EQ(replay_session_slot_path(12, path, sizeof path), 0);
    EXPECT_EQ(replay_session_slot_path(-1, path, sizeof path), 0);
    char tiny[8];
    EXPECT_EQ(replay_session_slot_path(0, tiny, sizeof tiny), 0);
    EXPECT_EQ(tiny[0], '\0');

    // The replay key records into the first free slot.
    write_bytes(dir_.path() / "replay_slot01.psxrpl", {1});
    ASSERT_TRUE(frames(5));
    replay_session_toggle_record();
    ASSERT_TRUE(frames(20));
    replay_session_toggle_record();
    ASSERT_EQ(replay_session_slot_exists(1), 1);
    fs::remove(dir_.path() / "replay_slot01.psxrpl");
    EXPECT_EQ(replay_session_slot_exists(0), 0);

    char text[128] = "junk";
    uint32_t thumb[128 * 96] = {};
    ASSERT_EQ(replay_session_slot_info(1, text, sizeof text, thumb), 1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(thumb[0] >> 24, 0xFFu) << "the picture of the start";
    EXPECT_EQ(replay_session_slot_info(0, text, sizeof text, thumb), 0);

    struct Rename {
        const char* name;
        int ok;
    } renames[] = {{"", 0}, {"tab\there", 0}, {"Boss rush", 1}};
    for (const Rename& r : renames) EXPECT_EQ(replay_session_rename_slot(1, r.name), r.ok) << r.name;
    EXPECT_EQ(replay_session_rename_slot(1, std::string(97, 'n').c_str()), 0);
    ASSERT_EQ(replay_session_slot_info(1, text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "Boss rush");

    char exported[1024];
    ASSERT_EQ(replay_session_export_slot(1, exported, sizeof exported), 1);
    EXPECT_EQ(std::string(exported), (dir_.path() / "replays" / "replay_slot02.psxrpl").string());
    ASSERT_EQ(replay_session_export_slot(1, exported, sizeof exported), 1);
    EXPECT_EQ(std::string(exported), (dir_.path() / "replays" / "replay_slot02_2.psxrpl").string());
    EXPECT_EQ(slurp(exported), slurp(dir_.path() / "replay_slot02.psxrpl"));

    // Playing a slot; while it plays it can be neither renamed nor deleted.
    ASSERT_EQ(replay_session_play_slot(1), 1);
    EXPECT_EQ(replay_session_rename_slot(1, "Other"), 0);
    EXPECT_EQ(replay_session_delete_slot(1), 0);
    play_out(40);
    EXPECT_EQ(replay_session_last_result(), 1);
    EXPECT_EQ(replay_session_play_slot(0), 0);

    EXPECT_EQ(replay_session_delete_slot(1), 1);
    EXPECT_EQ(replay_session_slot_exists(1), 0);
    EXPECT_EQ(replay_session_delete_slot(1), 0);
}

TEST(ReplayBootPath, FreeNamesInTheFolder) {
    kxtest::TempDir dir;
    const std::string folder = dir.path().string();
    const time_t when = 1767323040;  // 2026-01-02 03:04 UTC
    struct tm tm {};
    localtime_r(&when, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    char out[1024];
    struct Case {
        const char* base;
        std::string want;
    } cases[] = {
        {"Crash: Warped!", "Crash__Warped_"},
        {"", "replay"},
        {"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKL"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(replay_session_boot_path(folder.c_str(), c.base, when, out, sizeof out), 1) << c.base;
        EXPECT_EQ(std::string(out), folder + "/" + c.want + "_" + stamp + ".psxrpl");
    }
    std::ofstream(folder + "/replay_" + stamp + ".psxrpl") << "x";
    ASSERT_EQ(replay_session_boot_path(folder.c_str(), "replay", when, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), folder + "/replay_" + stamp + "_2.psxrpl");
    EXPECT_EQ(replay_session_boot_path(folder.c_str(), "replay", when, out, 20), 0);
    EXPECT_EQ(out[0], '\0');
}

}  // namespace
