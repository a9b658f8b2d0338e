// The lid and the discs: the roster and its savestate scope, the lid-open
// cycle and its interrupt, disc swaps, savestate mounts and input-route tray
// events, through the drive's registers with a fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cdrom/cdrom_services.h"
#include "cdrom/disc_roster_select.h"
#include "cdrom_harness.h"
#include "core/state_services.h"
#include "state/session_services.h"
#include "exec/abi/cpu_state.h"
#include "net/netplay_services.h"

using cdrom::g_cd;
using cdtest::Disc;
using cdtest::Drive;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Cooked images of 20, 30 and 40 sectors, told apart by their size.
struct Discs {
    kxtest::TempDir dir;
    std::string path[3];
    Discs() {
        for (int i = 0; i < 3; i++) {
            path[i] = (dir / ("disc" + std::to_string(i + 1) + ".iso")).string();
            kxtest::write_cooked_file(path[i], uint32_t(i + 1), uint32_t(20 + 10 * i));
        }
    }
};

class Tray : public ::testing::Test {
protected:
    void TearDown() override {
        netplay_test_set_active(0);
        cdrom_disc_roster_set(nullptr, 0, 0);
        cdrom_disc_scope_tokens_set(nullptr, 0);
        savestate_set_disc_scope(0);
    }
    // Runs the clock by `cycles` with one advance, as the scheduler does at
    // a deadline the drive does not report.
    static void step(uint64_t cycles) {
        psx_cycle_count += cycles;
        cdrom_advance(uint32_t(cycles));
    }
    static Bytes drain_irq(Drive& d) {
        EXPECT_TRUE(d.run(10000));
        d.ack();
        return d.events.back().bytes;
    }
    Discs discs;
};

TEST_F(Tray, RosterKeepsPresentShortPathsWithoutGaps) {
    const std::string long_path(1024, 'x');
    const std::string longest(1023, 'y');
    struct Case {
        const char* name;
        std::vector<const char*> paths;
        int initial;
        int count;
        int selected;
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"second absent", {"a.cue", nullptr, "c.cue"}, 2, 2, 2, {"a.cue", "c.cue"}},
        {"too long skipped", {long_path.c_str(), longest.c_str()}, 1, 1, 1, {longest}},
        {"initial beyond the stored", {"a.cue", nullptr}, 2, 1, 0, {"a.cue"}},
        {"at most eight", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, 9, 8, 0,
         {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"none", {}, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdrom_disc_roster_set(nullptr, 0, 0);
        EXPECT_EQ(cdrom_disc_roster_set(c.paths.data(), int(c.paths.size()), c.initial), c.count);
        EXPECT_EQ(cdrom_disc_roster_count(), c.count);
        EXPECT_EQ(cdrom_disc_selected(), c.selected);
        for (size_t i = 0; i < c.stored.size(); i++) EXPECT_EQ(cdrom_disc_roster_path(int(i) + 1), c.stored[i]);
        EXPECT_STREQ(cdrom_disc_roster_path(c.count + 1), "");
        EXPECT_STREQ(cdrom_disc_roster_path(0), "");
    }
}

TEST_F(Tray, DiscSelectMountsWithALidCycleAndScopesSavestates) {
    struct Case {
        const char* name;
        int discs;
        std::vector<int> tokens;
        int select;
        int scope;
    };
    const Case cases[] = {
        {"token replaces the number", 2, {0, 7}, 2, 7},
        {"zero token keeps the number", 2, {0, 0}, 2, 2},
        {"no token for the disc", 2, {5}, 2, 2},
        {"one-disc roster", 1, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(Disc::None);
        const char* paths[] = {discs.path[0].c_str(), discs.path[1].c_str()};
        cdrom_disc_roster_set(paths, c.discs, 1);
        cdrom_disc_scope_tokens_set(c.tokens.data(), int(c.tokens.size()));
        savestate_set_disc_scope(99);
        // What a disc change must not carry over from the old disc.
        g_cd.delivered_lba = 17;
        g_cd.last_sector_len = 2048;
        cdrom::s_sector_ring[3].size = 2048;
        g_cd.warm_active = 1;
        g_cd.setloc_lba = 40;
        const uint64_t generation = g_cd.stream_generation;

        ASSERT_EQ(cdrom_disc_select(c.select), 1);
        EXPECT_EQ(cdrom_disc_selected(), c.select);
        EXPECT_EQ(savestate_disc_scope(), c.scope);
        EXPECT_EQ(cdrom_mounted_sector_count(), 10 + 10 * c.select);
        EXPECT_EQ(g_cd.delivered_lba, -1);
        EXPECT_EQ(g_cd.last_sector_len, 0);
        EXPECT_EQ(cdrom::s_sector_ring[3].size, 0);
        EXPECT_EQ(g_cd.warm_active, 0);
        EXPECT_EQ(g_cd.setloc_lba, -1);
        EXPECT_EQ(g_cd.stream_generation, generation + 1);
        EXPECT_EQ(g_cd.lid_open, 1);
        EXPECT_EQ(drain_irq(d), (Bytes{0x11, 0x08}));
        EXPECT_EQ(d.events.back().type, 5);
    }
}

TEST_F(Tray, DiscSelectRefusalsAndAPathThatDoesNotOpen) {
    Drive d(Disc::Data);
    const std::string gone = (discs.dir / "gone.iso").string();
    const char* paths[] = {discs.path[0].c_str(), gone.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    EXPECT_EQ(cdrom_disc_select(0), 0);
    EXPECT_EQ(cdrom_disc_select(3), 0);
    EXPECT_NE(g_cd.disc, nullptr);
    EXPECT_EQ(g_cd.lid_open, 0);  // a refused index changes nothing
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(g_cd.disc, nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    EXPECT_EQ(cdrom_has_disc(), 0);
}

// Each way of making the lid cycle: it opens with status 0x11, owes the lid
// interrupt until the flags are free, and closes by itself two seconds on.
TEST_F(Tray, LidCycleInterruptCloseAndShellOpenBit) {
    struct Case {
        const char* name;
        std::function<int(const Discs&)> open;
    };
    const Case cases[] = {
        {"force reinsert", [](const Discs&) { debug_force_cd_reinsert(); return 1; }},
        {"replace disc", [](const Discs& x) { return cdrom_replace_disc(x.path[2].c_str()); }},
        {"roster select",
         [](const Discs& x) {
             const char* p[] = {x.path[1].c_str()};
             cdrom_disc_roster_set(p, 1, 0);
             return cdrom_disc_select(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(Disc::Data);
        g_cd.mode = 0x80;
        d.command(0x06);  // a read runs when the lid opens
        ASSERT_TRUE(d.run(10000));
        ASSERT_EQ(g_cd.irq_flags, 3);  // not acknowledged yet

        const uint64_t opened = psx_cycle_count;
        ASSERT_EQ(c.open(discs), 1);
        EXPECT_EQ(g_cd.status, 0x11);
        EXPECT_EQ(g_cd.reading, 0u);
        EXPECT_EQ(g_cd.lid_irq_pending, 1u);
        EXPECT_EQ(cdrom_has_disc(), 0);
        d.ack();
        EXPECT_EQ(drain_irq(d), (Bytes{0x11, 0x08}));
        EXPECT_EQ(d.events.back().type, 5);
        EXPECT_EQ(g_cd.lid_irq_pending, 0u);

        step(opened + cdrom::kLidOpenCycles - 1 - psx_cycle_count);
        EXPECT_EQ(g_cd.lid_open, 1);
        step(1);
        EXPECT_EQ(g_cd.lid_open, 0);
        EXPECT_EQ(cdrom_has_disc(), 1);
        EXPECT_FALSE(d.run(40000000));  // closing raises nothing
        d.command(0x01);
        EXPECT_EQ(drain_irq(d), Bytes{0x12});
        d.command(0x01);
        EXPECT_EQ(drain_irq(d), Bytes{0x02});
    }
}

TEST_F(Tray, RestoreMountsCommitOrRollBackWithoutALidCycle) {
    Drive d(Disc::Data);
    void* original = g_cd.disc;
    EXPECT_EQ(cdrom_restore_mount_begin(""), 0);
    EXPECT_EQ(cdrom_restore_mount_begin((discs.dir / "gone.iso").c_str()), 0);
    ASSERT_EQ(cdrom_restore_mount_begin(discs.path[0].c_str()), 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), 20);
    EXPECT_EQ(g_cd.lid_open, 0);
    EXPECT_EQ(cdrom_restore_mount_begin(discs.path[1].c_str()), 0);  // one tentative mount at a time
    cdrom_restore_mount_end(0);
    EXPECT_EQ(g_cd.disc, original);
    EXPECT_EQ(g_cd.prev_disc, nullptr);

    ASSERT_EQ(cdrom_restore_mount_begin(discs.path[1].c_str()), 1);
    cdrom_restore_mount_end(1);
    EXPECT_EQ(cdrom_mounted_sector_count(), 30);
    cdrom_restore_mount_end(0);  // nothing open: nothing to roll back
    EXPECT_EQ(cdrom_mounted_sector_count(), 30);
    EXPECT_FALSE(d.run(100000));
}

TEST_F(Tray, RouteEventsAndTheirFailures) {
    struct Case {
        const char* name;
        bool open_first;
        bool netplay;
        int type;
        std::string path;
        int result;
        const char* error;
    };
    const std::string other = discs.path[1];
    const Case cases[] = {
        {"open", false, false, 2, "", 1, ""},
        {"open while open", true, false, 2, "", 0, "tray open failed"},
        {"close", true, false, 3, "", 1, ""},
        {"close while closed", false, false, 3, "", 0, "tray close failed"},
        {"select while open", true, false, 4, other, 1, ""},
        {"select while closed", false, false, 4, other, 0, "disc select failed"},
        {"select a path that does not open", true, false, 4, "/nonexistent/x.iso", 0, "disc select failed"},
        {"select without a path", true, false, 4, "", 0, "unsupported route event"},
        {"unknown type", false, false, 7, "", 0, "unsupported route event"},
        {"open during netplay", false, true, 2, "", 0, "tray open failed"},
        {"close during netplay", true, true, 3, "", 0, "tray close failed"},
        {"select during netplay", true, true, 4, other, 0, "disc select failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drive d(Disc::Data);
        if (c.open_first) {
            ASSERT_EQ(cdrom_route_tray_open(), 1);
            d.settle();
        }
        netplay_test_set_active(c.netplay ? 1 : 0);
        char error[64] = "untouched";
        EXPECT_EQ(cdrom_route_apply_event(c.type, c.path.c_str(), error, sizeof error), c.result);
        EXPECT_STREQ(error, c.result ? "untouched" : c.error);
        netplay_test_set_active(0);
    }
}

TEST_F(Tray, RouteOpenCloseSelectAndObserve) {
    Drive d(Disc::Data);
    CdromRouteObservation o{};
    cdrom_route_observe(&o);
    EXPECT_EQ(o.lid_open, 0);
    EXPECT_EQ(o.disc_present, 1);
    EXPECT_EQ(o.sector_count, int(cdtest::kDataSectors));
    EXPECT_EQ(o.track_count, 1);
    EXPECT_EQ(cdrom_route_media_handle(), g_cd.disc);

    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(g_cd.lid_deadline, cdrom::kLidOpenUntilTold);
    EXPECT_EQ(drain_irq(d), (Bytes{0x11, 0x08}));
    EXPECT_FALSE(d.run(cdrom::kLidOpenCycles * 2));  // open until told
    EXPECT_EQ(g_cd.lid_open, 1);
    cdrom_route_observe(&o);
    EXPECT_EQ(o.lid_open, 1);
    EXPECT_EQ(o.disc_present, 0);

    ASSERT_EQ(cdrom_route_disc_select(discs.path[0].c_str()), 1);
    EXPECT_EQ(g_cd.lid_open, 1);
    ASSERT_EQ(cdrom_route_tray_close(), 1);
    EXPECT_EQ(g_cd.status, (0x11 & 0x0C) | 0x12);
    cdrom_route_observe(&o);
    EXPECT_EQ(o.disc_present, 1);
    EXPECT_EQ(o.sector_count, 20);

    // The reason is cut to the buffer; no buffer, no reason.
    char small[5];
    EXPECT_EQ(cdrom_route_apply_event(3, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "tray");
    EXPECT_EQ(cdrom_route_apply_event(3, nullptr, nullptr, 0), 0);

    // A closed lid without an image cannot be closed again by a route.
    Drive empty(Disc::None);
    ASSERT_EQ(cdrom_route_tray_open(), 1);
    EXPECT_EQ(cdrom_route_tray_close(), 0);
}

TEST_F(Tray, SwapsRefusedDuringNetplayOrForPathsThatDoNotOpen) {
    Drive d(Disc::Data);
    void* mounted = g_cd.disc;
    EXPECT_EQ(cdrom_replace_disc(""), 0);
    EXPECT_EQ(cdrom_replace_disc(nullptr), 0);
    EXPECT_EQ(cdrom_replace_disc((discs.dir / "gone.iso").c_str()), 0);
    netplay_test_set_active(1);
    EXPECT_EQ(cdrom_replace_disc(discs.path[0].c_str()), 0);
    EXPECT_EQ(cdrom_restore_mount_begin(discs.path[0].c_str()), 0);
    netplay_test_set_active(0);
    EXPECT_EQ(g_cd.disc, mounted);
    EXPECT_EQ(g_cd.lid_open, 0);
    EXPECT_FALSE(d.run(100000));
}

}  // namespace
