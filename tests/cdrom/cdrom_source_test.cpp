// The reference-timed drive: the clock tape and its draws, command clocking,
// the response gate of the source clock, the drive model's Init and head,
// Pause, the source CD-DA model, the source DMA FIFO and the tray model's
// lid notice. Tapes are written by the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/file_util.h"
#include "cdrom/cdrom_services.h"
#include "cdrom_harness.h"
#include "core/checksum.h"
#include "exec/abi/cpu_state.h"
#include "support/disc_images.h"

using cdrom::g_cd;
using cdtest::Disc;
using cdtest::Drive;
using cdtest::Event;
namespace fs = std::filesystem;

namespace {

using Words = std::vector<uint32_t>;
using Bytes = std::vector<uint8_t>;

Bytes tape_bytes(const Words& words, uint32_t reserved = 0) {
    Bytes b(20 + 4 * words.size());
    std::memcpy(b.data(), "PSX-CD-RNG1", 12);
    const uint32_t head[2] = {reserved, static_cast<uint32_t>(words.size())};
    std::memcpy(b.data() + 12, head, 8);
    if (!words.empty()) std::memcpy(b.data() + 20, words.data(), 4 * words.size());
    return b;
}

std::string write_file(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return p.string();
}

const char* const kSourceVars[] = {
    "PSX_CD_TOC_SEEK_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL", "PSX_CD_READ_START_MODEL", "PSX_CD_SOURCE_CLOCK_TAPE",
    "PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", "PSX_CD_DRIVE_MODEL", "PSX_CD_INIT_DRAW_ORDER", "PSX_CD_CDDA_MODEL",
    "PSX_CD_DMA_MODEL", "PSX_CD_TRAY_MODEL"};

// A drive under the source clock with the given tape and extra switches.
class Source : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        drive.reset();
        clear();
    }
    static void clear() {
        for (const char* v : kSourceVars) unsetenv(v);
    }
    void source_env(const Words& words) {
        setenv("PSX_CD_TOC_SEEK_MODEL", "octoshock-2.2.2", 1);
        setenv("PSX_CD_EXPLICIT_SEEK_MODEL", "octoshock-2.2.2", 1);
        setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
        setenv("PSX_CD_SOURCE_CLOCK_TAPE", write_file(dir / "t.tape", tape_bytes(words)).c_str(), 1);
    }
    Drive& start(const Words& words, std::initializer_list<std::pair<const char*, const char*>> extra = {},
                 Disc disc = Disc::Data) {
        source_env(words);
        for (const auto& [k, v] : extra) setenv(k, v, 1);
        drive = std::make_unique<Drive>(disc);
        return *drive;
    }
    // Runs until the next interrupt and returns it (acknowledged).
    Event next(uint64_t limit = 200000000) {
        EXPECT_TRUE(drive->run(limit));
        drive->ack();
        return drive->events.empty() ? Event{} : drive->events.back();
    }
    kxtest::TempDir dir;
    std::unique_ptr<Drive> drive;
};

TEST_F(Source, TapeFileRulesAndIdentity) {
    cdrom::ClockTape t;
    const Bytes good = tape_bytes({1, 2, 3});
    ASSERT_EQ(cdrom::cd_tape_load(&t, write_file(dir / "g", good).c_str()), 1);
    uint8_t sha[32];
    psx_sha256_compute(good.data(), good.size(), sha);
    EXPECT_EQ(std::memcmp(t.digest, sha, 32), 0);
    EXPECT_EQ(t.words, (Words{1, 2, 3}));

    Bytes appended = good;
    appended.push_back(0);
    Bytes big(20);
    std::memcpy(big.data(), "PSX-CD-RNG1", 12);
    const uint32_t too_many = 1048577;
    std::memcpy(big.data() + 16, &too_many, 4);
    Bytes bad_magic = good;
    bad_magic[11] = '!';
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case refused[] = {{"appended byte", appended},
                            {"reserved word", tape_bytes({1}, 1)},
                            {"no words", tape_bytes({})},
                            {"too many words", big},
                            {"short file", Bytes(good.begin(), good.end() - 1)},
                            {"magic", bad_magic}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        cdrom::ClockTape r;
        r.words = {9};
        EXPECT_EQ(cdrom::cd_tape_load(&r, write_file(dir / "r", c.bytes).c_str()), 0);
        EXPECT_EQ(r.words, Words{9});  // a refused file leaves the tape as it was
    }
    EXPECT_EQ(cdrom::cd_tape_load(&t, (dir / "missing").c_str()), 0);

    // A prefix has the identity of the shorter tape's file.
    cdrom::ClockTape longer;
    ASSERT_EQ(cdrom::cd_tape_load(&longer, write_file(dir / "l", tape_bytes({1, 2, 3, 4, 5})).c_str()), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&longer, sha, 3, 2), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&longer, sha, 3, 4), 0);  // position past the count
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&longer, sha, 0, 0), 0);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&t, sha, 3, 3), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&t, sha, 4, 0), 0);  // the tape is shorter
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&longer, longer.digest, 5, 0), 1);
    cdrom::ClockTape other;
    ASSERT_EQ(cdrom::cd_tape_load(&other, write_file(dir / "o", tape_bytes({1, 2, 7, 4, 5})).c_str()), 1);
    EXPECT_EQ(cdrom::cd_tape_identity_matches(&other, sha, 3, 0), 0);
}

TEST_F(Source, DrawsSkipWordsOverTheirLimit) {
    start({0x0000FFFF, 0x00008000, 0xFFFFF000, 0x00000BB8});
    EXPECT_EQ(cdrom::tape_draw(cdrom::TapeDraw::SeekJitter), 0u);
    EXPECT_EQ(g_cd.tape_pos, 2);
    EXPECT_EQ(g_cd.tape_draws, 1u);
    // 0xFFFFF000 masks to 0 for the command clock.
    EXPECT_EQ(cdrom::tape_draw(cdrom::TapeDraw::Command), 0u);
    EXPECT_EQ(cdrom::tape_draw(cdrom::TapeDraw::InitFloor), 3000u);
    EXPECT_EQ(g_cd.tape_draws, 3u);
}

TEST_F(Source, ExtensionTapeKeepsThePrefixAndAStateFromAnotherTapeIsRefused) {
    const Words words(64, 0);
    Words more = words;
    more.resize(128, 0);
    setenv("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", write_file(dir / "x.tape", tape_bytes(more)).c_str(), 1);
    Drive& d = start(words);
    EXPECT_EQ(cdrom::s_tape.words.size(), 128u);
    d.command(0x01);
    next();
    EXPECT_EQ(g_cd.tape_pos, 1);
    const size_t n = cdrom_snapshot_bytes();
    Bytes snap(n);
    ASSERT_EQ(cdrom_snapshot_write(snap.data()), n);
    EXPECT_EQ(cdrom_snapshot_validate(snap.data(), n), 1);

    // The same state under a tape whose first words differ.
    Words changed = words;
    changed[0] = 5;
    unsetenv("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION");
    drive.reset();
    start(changed);
    EXPECT_EQ(cdrom_snapshot_validate(snap.data(), n), 0);
}

TEST_F(Source, CommandRunsAfterItsClockSteps) {
    Drive& d = start({0x00000BB8, 0, 0, 0});
    const uint64_t c = d.now();
    d.command(0x0D, {0x01, 0x02});
    EXPECT_EQ(cdrom_read(0x1F801800u) & 0x80, 0x80);  // busy until it runs
    const Event e = next();
    EXPECT_EQ(e.cycle, c + 3000 + 12315 + 2 * 1815 + 8500);
    EXPECT_EQ(e.type, 3);
    EXPECT_EQ(g_cd.filter_file, 1);
    EXPECT_EQ(g_cd.filter_channel, 2);
}

// Death tests run in a fresh process that cannot remove folders made for it:
// they use no disc, and the tape goes into the program's own working folder.
void init_without_disc(const Words& words, const Words& extension = {}) {
    const char* const models[] = {"PSX_CD_TOC_SEEK_MODEL", "PSX_CD_EXPLICIT_SEEK_MODEL"};
    for (const char* m : models) setenv(m, "octoshock-2.2.2", 1);
    setenv("PSX_CD_READ_START_MODEL", "octoshock-2.2.2-pipeline", 1);
    setenv("PSX_CD_SOURCE_CLOCK_TAPE", write_file("death.tape", tape_bytes(words)).c_str(), 1);
    if (!extension.empty())
        setenv("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION", write_file("death-x.tape", tape_bytes(extension)).c_str(), 1);
    psx_cycle_count = 1000;
    g_psx_cyc_batch = 0;
    cdrom_init(nullptr);
}

void advance_by(uint64_t cycles) {
    const uint64_t end = psx_cycle_count + cycles;
    while (psx_cycle_count < end) {
        uint64_t d = cdrom_cycles_to_irq(0xFFu);
        if (d == 0) d = 1;
        if (d > end - psx_cycle_count) d = end - psx_cycle_count;
        psx_cycle_count += d;
        cdrom_advance(static_cast<uint32_t>(d));
    }
}

TEST(SourceDeath, ExhaustedTapeEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            init_without_disc({0x0000FFFF, 0x00008000, 0xFFFFF000, 0x00000BB8});
            cdrom::tape_draw(cdrom::TapeDraw::SeekJitter);
            cdrom::tape_draw(cdrom::TapeDraw::Command);
            cdrom::tape_draw(cdrom::TapeDraw::InitFloor);
            cdrom::tape_draw(cdrom::TapeDraw::PauseJitter);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source clock random tape exhausted at word 4");
}

TEST(SourceDeath, ExtensionThatChangesThePrefixIsRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Words bad(128, 0);
    bad[1] = 9;
    EXPECT_EXIT(init_without_disc(Words(64, 0), bad), ::testing::ExitedWithCode(2),
                "\\[CDROM\\] Source clock extension must preserve the entire original tape prefix");
}

TEST(SourceDeath, CommandDuringADriveResetIsUnqualified) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            init_without_disc(Words(64, 0));
            cdrom_write(0x1F801801u, 0x0A);
            advance_by(30000);
            cdrom_write(0x1F801800u, 1);
            cdrom_write(0x1F801803u, 0x07);
            cdrom_write(0x1F801800u, 0);
            cdrom_write(0x1F801802u, 0x20);
            cdrom_write(0x1F801801u, 0x19);
            advance_by(100000);
        },
        ::testing::ExitedWithCode(2), "\\[CDROM\\] Source command during drive reset is unqualified");
}

struct Fatal {
    const char* name;
    const char* cdda_model;
    std::vector<uint8_t> params;
    uint8_t cmd;
    bool param_after;
    const char* message;
};
void PrintTo(const Fatal& f, std::ostream* os) { *os << f.name; }

class SourceFatal : public ::testing::TestWithParam<Fatal> {};

TEST_P(SourceFatal, EndsWithStatus2) {
    const Fatal& f = GetParam();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (f.cdda_model) setenv("PSX_CD_CDDA_MODEL", f.cdda_model, 1);
            init_without_disc(Words(16, 0));
            for (uint8_t p : f.params) cdrom_write(0x1F801802u, p);
            cdrom_write(0x1F801801u, f.cmd);
            if (f.param_after) cdrom_write(0x1F801802u, 0);
            advance_by(100000);
        },
        ::testing::ExitedWithCode(2), f.message);
}

const Fatal kFatals[] = {
    {"SeventeenParameters", nullptr, std::vector<uint8_t>(17, 0), 0x0D, false,
     "\\[CDROM\\] Invalid source clock argument count"},
    {"ParameterAfterCommand", nullptr, {}, 0x01, true, "\\[CDROM\\] Source argument after command write is unqualified"},
    {"PlayWithoutCddaModel", nullptr, {}, 0x03, false, "\\[CDROM\\] Source clock CDDA Play seek is not qualified"},
    {"ForwardScan", "octoshock-2.3", {}, 0x04, false, "\\[CDROM\\] Source CDDA scan commands unqualified"},
    {"BackwardScan", "octoshock-2.3", {}, 0x05, false, "\\[CDROM\\] Source CDDA scan commands unqualified"},
};
INSTANTIATE_TEST_SUITE_P(Cdrom, SourceFatal, ::testing::ValuesIn(kFatals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Source, ResponsesWaitTwoThousandCyclesAfterAFullAcknowledge) {
    Drive& d = start(Words(64, 0));
    // Pause while idle completes 5,000 cycles after it runs.
    d.command(0x09);
    ASSERT_TRUE(d.run(100000));
    const uint64_t e = d.now();
    EXPECT_EQ(g_cd.src_resp_at, 0u);  // every interrupt set clears it
    d.run(4000);                      // nothing: the first response is still unacknowledged
    d.ack();
    EXPECT_EQ(g_cd.src_resp_at, psx_cycle_count + 2000);
    const Event second = next();
    EXPECT_EQ(second.cycle, e + 4000 + 2000);
    EXPECT_EQ(second.type, 2);

    // A sector that becomes due while the gate is shut is owed, then
    // delivered when it opens.
    d.command(0x06);
    ASSERT_TRUE(d.run(100000));
    ASSERT_EQ(d.events.back().type, 3);
    const uint64_t base = psx_cycle_count - d.now();
    const uint64_t due = g_cd.next_sector_at;
    EXPECT_FALSE(d.run(due - 1000 - psx_cycle_count));
    d.ack();
    const Event int1 = next();
    EXPECT_EQ(int1.type, 1);
    EXPECT_EQ(int1.cycle, due + 1000 - base);
    EXPECT_EQ(g_cd.int1_pended, 1u);
}


TEST_F(Source, QueuedCommandWaitsForTheGate) {
    Drive& d = start(Words(64, 0));
    d.command(0x09);
    ASSERT_TRUE(d.run(100000));  // INT3 of Pause, left unacknowledged
    const uint64_t e = d.now();
    d.command(0x01);
    EXPECT_FALSE(d.run(30000));  // nothing is clocked while the flags are set
    EXPECT_EQ(g_cd.pending_active, 0u);  // the new command cancelled Pause's completion
    d.ack();
    // Its clock steps start when the gate opens 2,000 cycles after the
    // acknowledge; with no parameters one step of 8,500 remains.
    EXPECT_EQ(next(), (Event{e + 30000 + 2000 + 8500, 3, {0x02}}));
    EXPECT_FALSE(d.run(1000000));
}

TEST_F(Source, InitWithoutTheDriveModelResetsTheDrive) {
    Drive& d = start(Words(64, 0));
    d.command(0x0E, {0x80});
    next();
    d.command(0x0A);
    const Event first = next();
    EXPECT_EQ(first.type, 3);
    EXPECT_EQ(g_cd.src_reset_at, psx_cycle_count + 1136000);
    EXPECT_EQ(next(), (Event{first.cycle + 1136000, 2, {0x02}}));
    EXPECT_EQ(g_cd.mode, 0x20);
    EXPECT_EQ(g_cd.paused, 1);
    EXPECT_EQ(g_cd.setloc_lba, 0);
    EXPECT_EQ(cdrom::head_lba(), 0);
}

// Init of the drive model: answer, reset time from the draws in their
// order, second response, for every drive model value.
TEST_F(Source, DriveModelInitDrawOrderAndResponses) {
    struct Case {
        const char* model;
        const char* order;
        uint64_t reset;  // after the command ran
    };
    // Head at 00:00:00 (LBA -150), motor on and paused: seek 20,000 +
    // 2,475,904 settle. Jitter first: J = 1,000, L = 3,000,000; floor first:
    // L = 1,000, J = 3,000,000 AND 0x7FFF = 18,112.
    const Case cases[] = {
        {"octoshock-2.7", nullptr, 3000000},         {"octoshock-2.4.2", nullptr, 3000000},
        {"octoshock-2.6.2", nullptr, 3000000},       {"nymashock-1.29.0", nullptr, 2495904 + 18112},
        {"nymashock-1.32.1", nullptr, 2495904 + 18112}, {"nymashock-1.29.0", "jitter-first", 3000000},
        {"octoshock-2.7", "floor-first", 2495904 + 18112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.order ? c.order : ""));
        clear();
        if (c.order) setenv("PSX_CD_INIT_DRAW_ORDER", c.order, 1);
        Words w(64, 0);
        w[1] = 1000;
        w[2] = 3000000;
        Drive& d = start(w, {{"PSX_CD_DRIVE_MODEL", c.model}});
        const uint64_t base = psx_cycle_count - d.now();
        const uint64_t at = d.now();
        d.command(0x0A);
        const Event first = next();
        const uint64_t e = at + 12315 + 8500;
        EXPECT_EQ(first, (Event{e, 3, {0x02}}));
        EXPECT_EQ(g_cd.src_reset_at - base, e + c.reset);
        EXPECT_EQ(g_cd.tape_pos, 3);
        EXPECT_EQ(g_cd.mode, 0x20);
        const Event second = next();
        EXPECT_EQ(second, (Event{e + 4100000, 2, {0x02}}));
        // Idle after the reset: the head starts eight sectors back and
        // circles below LBA 0.
        EXPECT_EQ(g_cd.src_reset_at, 0u);
        // The first tick came 903,168 cycles after the reset; the tracker
        // is brought up to date at each command and response.
        const uint64_t first_tick = e + c.reset + 2 * 451584;
        const uint64_t tick = g_cd.head_tick_at - base;
        EXPECT_EQ((tick - first_tick) % 451584, 0u);
        EXPECT_GT(tick, second.cycle);
        EXPECT_LE(tick, second.cycle + 451584);
        EXPECT_EQ(g_cd.setloc_lba, 0);
        drive.reset();
    }
}

TEST_F(Source, ResetStagesWhileTheHeadReads) {
    Drive& d = start(Words(64, 0), {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"}});
    d.command(0x06);
    next();
    // Run to the first data sector, then Init while the read streams.
    while (d.run(200000000) && d.events.back().type != 1) d.ack();
    ASSERT_EQ(d.events.back().type, 1);
    d.ack();
    d.command(0x0A);
    next();
    ASSERT_EQ(g_cd.head_reading, 1);
    const uint64_t r = g_cd.src_reset_at;
    const struct {
        uint64_t at;
        int32_t head;
        int32_t stage;
    } steps[] = {{r, 1, 2}, {r + 451584, 2, 3}, {r + 2 * 451584, -6, 0}};
    for (const auto& s : steps) {
        psx_cycle_count = s.at;
        cdrom_advance(0);
        EXPECT_EQ(g_cd.head_lba, s.head);
        EXPECT_EQ(g_cd.src_init_stage, s.stage);
    }
    EXPECT_EQ(g_cd.head_tick_at, r + 4 * 451584);
}

TEST_F(Source, IdleHeadAfterSeekPCirclesBackEightSectors) {
    Drive& d = start(Words(64, 0), {{"PSX_CD_DRIVE_MODEL", "nymashock-1.32.1"}});
    d.command(0x02, {0x00, 0x15, 0x25});  // LBA 1,000
    next();
    d.command(0x16);
    next();
    const Event done = next();
    ASSERT_EQ(done.type, 2);
    const uint64_t due = psx_cycle_count;
    EXPECT_EQ(g_cd.head_decoded_lba, 991);
    const int32_t expected[] = {992, 993, 994, 995, 996, 997, 998, 999, 991, 992, 993};
    for (int k = 0; k < 11; k++) {
        if (k == 7) {
            // Get location (physical) answers the decoded position: 999 is
            // 00:15:24; the command runs 20,815 cycles after its write.
            psx_cycle_count = due + 9 * 451584 - 20815;
            d.command(0x11);
            const Event loc = next();
            EXPECT_EQ(loc.bytes, (std::vector<uint8_t>{0x01, 0x01, 0x00, 0x13, 0x24, 0x00, 0x15, 0x24}));
        }
        psx_cycle_count = due + uint64_t(k + 2) * 451584;
        EXPECT_EQ(cdrom::source_drive_last_decoded(), expected[k]) << k;
    }
}

TEST_F(Source, PauseUnderTheDriveModelDrawsItsJitter) {
    Words w(64, 0);
    Drive& d = start(w, {{"PSX_CD_DRIVE_MODEL", "octoshock-2.4.2"}});
    d.command(0x02, {0x00, 0x15, 0x25});
    next();
    d.command(0x16);
    next();
    next();
    cdrom::s_tape.words[size_t(g_cd.tape_pos) + 1] = 77777;  // after the command clock word
    d.command(0x09);
    ASSERT_TRUE(d.run(100000));
    // Idle spin: the tracked head (992 two periods after the seek, still
    // not ticked) restarts the tracker; P(c) doubled at single speed.
    const int64_t c = g_cd.head_lba;
    EXPECT_EQ(g_cd.head_target, c);
    const int64_t expected = (c * 42596 / 4500 + 1124584) * 2 + 77777;
    EXPECT_EQ(int64_t(g_cd.pending_at - psx_cycle_count), expected);
    EXPECT_EQ(d.events.back().bytes, std::vector<uint8_t>{0x02});
}

// Two audio tracks of 75 and 50 sectors.
std::string two_tracks(const fs::path& dir) {
    kxtest::write_audio_file(dir / "a.bin", 1, 125);
    kxtest::write_text(dir / "a.cue",
                       "FILE a.bin BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n");
    return (dir / "a.cue").string();
}

TEST_F(Source, CddaModelReportsDelaysAudioAndEndsPlay) {
    source_env(Words(64, 0));
    setenv("PSX_CD_CDDA_MODEL", "octoshock-2.3", 1);
    drive = std::make_unique<Drive>(two_tracks);
    Drive& d = *drive;
    const uint64_t base = psx_cycle_count - d.now();
    d.command(0x0E, {0x06});  // report and auto pause
    next();
    d.command(0x03);
    const Event play = next();
    ASSERT_EQ(play.type, 3);
    const uint64_t e = play.cycle;
    // Motor on and paused at LBA 0: 20,000 + 2,475,904, no jitter.
    EXPECT_EQ(g_cd.cdda_countdown, 2495904);
    const CdromCommandRecord* history = nullptr;
    const uint64_t commands = cdrom_debug_get_command_history(&history);
    const CdromCommandRecord& rec = history[(commands - 1) % kCdromHistorySlots];
    ASSERT_EQ(rec.command, 0x03);
    EXPECT_EQ(rec.play.valid, 1);
    EXPECT_EQ(rec.play.new_seek, 1);
    EXPECT_EQ(rec.play.target_lba, 0);
    EXPECT_EQ(rec.play.lower_bound_cycles, 2495904);
    EXPECT_EQ(rec.play.delay_cycles, 2495904u);
    EXPECT_EQ(rec.play.random_calls_after, rec.play.random_calls_before + 1);
    EXPECT_EQ(g_cd.status, 0x42);
    // A queued response is presented at the advance after the one that
    // queued it: one cycle later under this harness.
    const uint64_t first_sector = e + 2495904 + 451584 + 1;
    std::vector<Event> reports;
    uint64_t pushed_after_two = 0;
    while (drive->run(100000000)) {
        const Event ev = d.events.back();
        d.ack();
        if (ev.type != 1) break;
        reports.push_back(ev);
        if (ev.cycle == first_sector + 10 * 451584) pushed_after_two = g_cd.cdda_sectors;
    }
    ASSERT_EQ(reports.size(), 8u);
    EXPECT_EQ(reports[0].cycle, first_sector);
    EXPECT_EQ(std::vector<uint8_t>(reports[0].bytes.begin(), reports[0].bytes.begin() + 6),
              (std::vector<uint8_t>{0x82, 0x01, 0x01, 0x00, 0x02, 0x00}));
    EXPECT_EQ(std::vector<uint8_t>(reports[1].bytes.begin(), reports[1].bytes.begin() + 6),
              (std::vector<uint8_t>{0x82, 0x01, 0x01, 0x00, 0x80, 0x10}));
    // Eleven sectors read, nine pushed: audio leaves two sectors late.
    EXPECT_EQ(pushed_after_two, 9u);
    // Auto pause at the first sector of track 2 (the 76th after the first tick).
    const Event end = d.events.back();
    EXPECT_EQ(end, (Event{e + 2495904 + 76 * 451584 + 1, 4, {0x82}}));
    EXPECT_EQ(g_cd.cdda_playing, 0);
    EXPECT_EQ(g_cd.paused, 1);
    EXPECT_EQ(g_cd.status & 0x80, 0);
    (void)base;
}

TEST_F(Source, SourceDmaFifoRefillSkipAndEmpty) {
    Drive& d = start(Words(64, 0), {{"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}});
    ASSERT_EQ(g_cd.source_dma, 1);
    // Nothing staged: the stale buffer and zeros, 4,096 bytes.
    d.reg_write(0, 0x1F801803u, 0x80);
    EXPECT_EQ(g_cd.src_fifo_size, 4096);
    EXPECT_EQ(cdrom_dma_ready(), 1);
    d.reg_write(0, 0x1F801803u, 0x00);
    EXPECT_EQ(cdrom_dma_ready(), 0);
    d.command(0x06);
    while (d.run(200000000) && d.events.back().type != 1) d.ack();
    ASSERT_EQ(d.events.back().type, 1);
    ASSERT_EQ(g_cd.src_staged_len, 2048);
    uint8_t sector[2048];
    std::memcpy(sector, cdrom::s_sector_ring[g_cd.ring_write].data, sizeof sector);
    d.reg_write(0, 0x1F801803u, 0x80);
    EXPECT_EQ(g_cd.src_fifo_size, 2048);
    EXPECT_EQ(g_cd.src_staged_len, 0);
    uint32_t w0 = cdrom_dma_read();
    EXPECT_EQ(std::memcmp(&w0, sector, 4), 0);
    // A second bit-7 write while bytes remain does not refill.
    d.reg_write(0, 0x1F801803u, 0x80);
    EXPECT_EQ(g_cd.src_fifo_pos, 4);
    d.reg_write(0, 0x1F801803u, 0x40);  // skip one word
    EXPECT_EQ(g_cd.src_fifo_pos, 8);
    g_cd.src_fifo_pos = 2046;
    d.reg_write(0, 0x1F801803u, 0x40);  // not past the end
    EXPECT_EQ(g_cd.src_fifo_pos, 2048);
    EXPECT_EQ(cdrom_dma_ready(), 0);
}

TEST_F(Source, TrayModelLidNoticeStopsTheDriveAtTheNextAccess) {
    Drive& d = start(Words(64, 0), {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"}, {"PSX_CD_TRAY_MODEL", "octoshock-2.10"}});
    ASSERT_EQ(g_cd.tray_model, 1);
    d.command(0x06);
    const Event read = next();
    const uint64_t base = psx_cycle_count - d.now();
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(g_cd.reading, 1);  // nothing happens before the next access
    // The notice is taken at the next advance; its interrupt waits for the
    // gate of the acknowledge.
    psx_cycle_count = base + read.cycle + 1000;
    cdrom_advance(1000);
    EXPECT_EQ(g_cd.reading, 0);
    EXPECT_EQ(g_cd.lid_irq_pending, 1u);
    EXPECT_EQ(g_cd.irq_flags, 0);
    const Event lid = next();
    EXPECT_EQ(lid.cycle, read.cycle + 2000);
    EXPECT_EQ(lid.type, 5);
    EXPECT_EQ(lid.bytes, (std::vector<uint8_t>{0x16, 0x08}));  // busy: it was reading
    EXPECT_EQ(g_cd.reading, 0);
    EXPECT_EQ(g_cd.status, 0x10);
}

}  // namespace

namespace {

// A section taken mid-run restores into a drive that then does exactly what
// the original did, with every model group of the source block in use.
class SourceSnapshot : public Source {
protected:
    std::vector<Event> run_for(uint64_t cycles) {
        const size_t first = drive->events.size();
        const uint64_t end = psx_cycle_count + cycles;
        while (psx_cycle_count < end) {
            if (drive->run(end - psx_cycle_count)) drive->ack();
        }
        return {drive->events.begin() + std::ptrdiff_t(first), drive->events.end()};
    }
    void expect_replay(uint64_t cycles) {
        const size_t n = cdrom_snapshot_bytes();
        Bytes snap(n);
        ASSERT_EQ(cdrom_snapshot_write(snap.data()), n);
        const uint64_t t = psx_cycle_count;
        const std::vector<Event> first = run_for(cycles);
        EXPECT_FALSE(first.empty());
        psx_cycle_count = t;
        ASSERT_EQ(cdrom_snapshot_read(snap.data(), n), 1);
        Bytes again(n);
        cdrom_snapshot_write(again.data());
        EXPECT_EQ(again, snap);
        EXPECT_EQ(run_for(cycles), first);
    }
};

TEST_F(SourceSnapshot, DriveModelTrayAndDmaGroupsReplay) {
    Words w(4096);
    for (size_t i = 0; i < w.size(); i++) w[i] = uint32_t(i * 2654435761u);
    Drive& d = start(w, {{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"},
                         {"PSX_CD_TRAY_MODEL", "octoshock-2.10"},
                         {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"}});
    d.command(0x02, {0x00, 0x02, 0x20});
    next();
    d.command(0x06);
    next();
    run_for(3000000);
    d.reg_write(0, 0x1F801803u, 0x80);  // a refilled source FIFO in the state
    d.command(0x09);                    // a pause with its jitter draw after the save
    expect_replay(8000000);
    EXPECT_GT(g_cd.tape_draws, 3u);
}

TEST_F(SourceSnapshot, CddaGroupReplays) {
    source_env(Words(256, 7));
    setenv("PSX_CD_CDDA_MODEL", "octoshock-2.3", 1);
    drive = std::make_unique<Drive>(two_tracks);
    drive->command(0x0E, {0x04});
    next();
    drive->command(0x03);
    next();
    run_for(5000000);
    expect_replay(12000000);
}

// The whole section with every group of the source block in use and each
// field holding something of its own, byte for byte against a golden: the
// layout old states were written in.
TEST_F(SourceSnapshot, EveryGroupMatchesTheGoldenAndReadsBack) {
    Words w(64);
    for (size_t i = 0; i < w.size(); i++) w[i] = uint32_t(i * 40503u);
    source_env(w);
    for (const auto& [k, v] : {std::pair{"PSX_CD_DRIVE_MODEL", "octoshock-2.7"},
                               {"PSX_CD_TRAY_MODEL", "octoshock-2.10"},
                               {"PSX_CD_DMA_MODEL", "octoshock-2.2.2"},
                               {"PSX_CD_CDDA_MODEL", "octoshock-2.3"}})
        setenv(k, v, 1);
    drive = std::make_unique<Drive>(Disc::Data);
    psx_cycle_count = 5000000;
    const uint64_t t = psx_cycle_count;
    g_cd.src_read_lba = 1234;
    g_cd.int1_retry_at = t + 1500;
    g_cd.pending_active = 1;
    g_cd.pending_at = t + 7000;
    g_cd.irq_not_before = t + 300;
    g_cd.reading = 1;
    g_cd.read_countdown = 9000;
    g_cd.next_sector_at = t + 9000;
    g_cd.lid_deadline = t + 11000;
    g_cd.lid_open = 1;
    g_cd.shell_open_latch = 1;
    g_cd.lid_irq_pending = 1;
    g_cd.src_cmd_at = t + 100;
    g_cd.src_resp_at = t + 200;
    g_cd.src_reset_at = t + 400;
    g_cd.tape_pos = 3;
    g_cd.tape_draws = 2;
    g_cd.src_write_phase = -1;
    g_cd.src_params_left = 2;
    cdrom::SourceCdda& c = g_cd.source_cdda;
    c = {1, 1, 17, 42, 2, 1, 9, {}, {}, 4, 6};
    for (int i = 0; i < 2352; i++) c.sector[0][i] = uint8_t(i), c.sector[1][i] = uint8_t(i * 5);
    for (int i = 0; i < 8; i++) c.response[i] = uint8_t(0xA0 + i);
    g_cd.head_tracking = 1;
    g_cd.head_lba = 500;
    g_cd.head_target = 600;
    g_cd.head_tick_at = t + 50;
    g_cd.head_reading = 1;
    g_cd.src_init_stage = 2;
    g_cd.head_decoded_lba = 499;
    g_cd.lid_notice_pending = 1;
    g_cd.lid_irq_status = 0x14;
    for (size_t i = 0; i < sizeof cdrom::s_source_fifo; i++) cdrom::s_source_fifo[i] = uint8_t(i * 11);
    g_cd.src_fifo_pos = 10;
    g_cd.src_fifo_size = 2048;
    for (int i = 0; i < cdrom::kRawSize; i++) g_cd.src_staged[i] = uint8_t(i * 13);
    g_cd.src_staged_len = cdrom::kRawSize;

    const size_t n = cdrom_snapshot_bytes();
    ASSERT_EQ(n, size_t{23770 + 61 + 76 + 4748 + 32 + 6448});
    Bytes got(n);
    ASSERT_EQ(cdrom_snapshot_write(got.data()), n);
    EXPECT_EQ(std::memcmp(got.data() + 23770, "SCD2", 4), 0);
    // Flags: both seek models, the pipeline, the clock, drive model 2.7 with
    // its jitter draw first, CD-DA, DMA and the tray.
    EXPECT_EQ(got[23770 + 4] | got[23770 + 5] << 8 | got[23770 + 6] << 16, 0x65FC);

    const std::string golden = std::string(KX_FIXTURE_DIR) + "/cdrom/source_section.bin";
    const std::string got_text(got.begin(), got.end());
    if (std::getenv("KX_UPDATE_GOLDENS")) {
        ASSERT_TRUE(base_write_file_atomic(golden, got_text));
    }
    std::string want, err;
    const bool have = base_read_file(golden, want, &err, 1 << 16);
    // The drive block ahead of the source block carries counters that earlier
    // tests of the program leave behind; its layout has its own golden, so
    // only the source block is compared here.
    constexpr size_t kSourceBlock = 23770;
    const auto tail = [](const std::string& s) { return s.size() > kSourceBlock ? s.substr(kSourceBlock) : ""; };
    if (!have || want.size() != got_text.size() || tail(want) != tail(got_text)) {
        size_t first = kSourceBlock;
        while (have && first < want.size() && first < got_text.size() && want[first] == got_text[first]) first++;
        base_write_file_atomic(golden + ".got", got_text);
        ADD_FAILURE() << (have ? "differs from the golden at offset " + std::to_string(first) : "no golden: " + err)
                      << "; wrote " << golden << ".got";
    }

    // Into a drive whose every field moved on: the read brings back each.
    const cdrom::CdromState saved = g_cd;
    g_cd.source_cdda = cdrom::SourceCdda{};
    g_cd.head_lba = g_cd.head_decoded_lba = 0;
    g_cd.src_cmd_at = g_cd.lid_deadline = 0;
    g_cd.lid_irq_status = 0;
    std::memset(cdrom::s_source_fifo, 0, sizeof cdrom::s_source_fifo);
    ASSERT_EQ(cdrom_snapshot_read(got.data(), n), 1);
    EXPECT_EQ(std::memcmp(&g_cd.source_cdda, &saved.source_cdda, sizeof saved.source_cdda), 0);
    EXPECT_EQ(g_cd.tape_count, 64);
    EXPECT_EQ(g_cd.tape_pos, 3);
    EXPECT_EQ(g_cd.head_decoded_lba, 499);
    EXPECT_EQ(g_cd.lid_deadline, t + 11000);
    Bytes again(n);
    ASSERT_EQ(cdrom_snapshot_write(again.data()), n);
    EXPECT_EQ(again, got);
}

}  // namespace
