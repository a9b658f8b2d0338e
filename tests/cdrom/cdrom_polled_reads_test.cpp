// A guest's busy polls of registers that follow the device events (and its
// GP0 words and idle channels' addresses written on the way), made while the
// drive plays or reads: the drive acts at the end of each step that crosses
// its countdowns, so an access that leaves the devices behind must leave the
// drive as the same access made after a catch-up does.
#include <gtest/gtest.h>

#include <vector>

#include "cdrom_harness.h"
#include "cdrom/cdrom_load_accel.h"
#include "cdrom/cdrom_services.h"
#include "drive_bus_fixture.h"

namespace {

// What a poll turn does besides its cycles: a register's read, or a word
// written (a GP0 word, an idle channel's address or count).
struct PolledAccess {
    const char* name;
    uint32_t addr;
    bool writes;
    uint32_t value;
};
const PolledAccess kPolled[] = {
    {"I_STAT read", 0x1F801070u, false, 0},
    {"GPUSTAT read", 0x1F801814u, false, 0},
    {"DMA 3 CHCR read", 0x1F8010B8u, false, 0},
    {"GP0 no-op word", 0x1F801810u, true, 0},
    {"DMA 2 address, no transfer", 0x1F8010A0u, true, 0x1000u},
    {"DMA 2 block count, no transfer", 0x1F8010A4u, true, 0x00010010u},
};

// What the guest saw of one drive interrupt: the cycle the poll found it at
// and the answer's flags and bytes.
struct SeenIrq {
    uint64_t cycle;
    uint8_t flags;
    std::vector<uint8_t> bytes;
    bool operator==(const SeenIrq& o) const { return cycle == o.cycle && flags == o.flags && bytes == o.bytes; }
};

void PrintTo(const SeenIrq& s, std::ostream* os) {
    *os << "{cycle " << s.cycle << ", INT" << int(s.flags);
    for (uint8_t b : s.bytes) *os << ' ' << std::hex << int(b) << std::dec;
    *os << '}';
}

class PolledAccesses : public DriveBusTest {
protected:
    void SetUp() override {
        DriveBusTest::SetUp();
        turns_ = 0;
        by_flags_ = false;
    }
    void TearDown() override {
        cdrom_set_speed(1);
        BusTest::TearDown();
    }

    // One poll turn: the turn's cycles, then the access (each after the
    // devices' catch-up when `caught_up`, as the reference bus reads) and,
    // every 16th turn, the read that ends the wait: I_STAT's, or the drive's
    // flags while its interrupts are masked.
    bool turn(const PolledAccess& a, bool caught_up) {
        psx_advance_cycles(kTurn);
        if (caught_up) psx_devices_catch_up();
        if (a.writes) mmio_write32(a.addr, a.value);
        else (void)mmio_read32(a.addr);
        if (++turns_ % 16 != 0) return false;
        if (caught_up) psx_devices_catch_up();
        return by_flags_ ? (mmio_read8(0x1F801803u) & 7u) != 0 : (mmio_read32(0x1F801070u) & 4u) != 0;
    }

    // Polls until the drive's interrupt shows, waits `lag` cycles more (a
    // consumer behind the drive), takes the answer and acknowledges it.
    SeenIrq take_irq(const PolledAccess& a, bool caught_up, uint64_t lag = 0) {
        const uint64_t start = psx_get_cycle_count();
        while (!turn(a, caught_up)) {
            if (psx_get_cycle_count() - start > 40000000u) {
                ADD_FAILURE() << "no drive interrupt";
                return {};
            }
        }
        SeenIrq s{psx_get_cycle_count(), 0, {}};
        for (const uint64_t end = s.cycle + lag; psx_get_cycle_count() < end;) (void)turn(a, caught_up);
        s.flags = uint8_t(mmio_read8(0x1F801803u) & 7u);
        while (mmio_read8(0x1F801800u) & 0x20u) s.bytes.push_back(uint8_t(mmio_read8(0x1F801801u)));
        mmio_write8(0x1F801803u, 0x1F);
        mmio_write32(0x1F801070u, ~4u);
        return s;
    }

    // Index 1 stays selected between commands: the flags and answers read there.
    void command(uint8_t cmd, std::initializer_list<uint8_t> params, const PolledAccess& a, bool caught_up) {
        mmio_write8(0x1F801800u, 0);
        for (uint8_t p : params) mmio_write8(0x1F801802u, p);
        mmio_write8(0x1F801801u, cmd);
        mmio_write8(0x1F801800u, 1);
        (void)take_irq(a, caught_up);
    }

    static constexpr uint32_t kTurn = 37;
    uint32_t turns_ = 0;
    bool by_flags_ = false;
};

}  // namespace

// CD-DA play with a position report every ten sectors: each INT1 comes where
// the reads that catch the devices up first find it.
TEST_F(PolledAccesses, CddaReportsComeWhereCaughtUpPollsFindThem) {
    for (const PolledAccess& c : kPolled) {
        SCOPED_TRACE(c.name);
        std::vector<SeenIrq> seen[2];
        for (int caught_up = 0; caught_up < 2; ++caught_up) {
            SetUp();
            cdtest::Drive d(cdtest::Disc::Audio);
            mmio_write8(0x1F801800u, 1);
            mmio_write8(0x1F801802u, 0x1F);
            command(0x0E, {0x04}, c, caught_up);  // Setmode: reports
            command(0x03, {0x01}, c, caught_up);  // Play track 1
            for (int k = 0; k < 3; ++k) seen[caught_up].push_back(take_irq(c, caught_up));
        }
        ASSERT_EQ(seen[0].size(), 3u);
        EXPECT_EQ(seen[0][0].flags, 1u);
        EXPECT_EQ(seen[0], seen[1]);
    }
}

// A data read at twice the speed whose consumer takes each sector late, with
// the drive's interrupts masked (the flags polled): the drive holds its
// countdown while the consumer is behind and goes on at the end of the step
// that fills the hold, so the sectors come where the caught-up polls find
// them.
TEST_F(PolledAccesses, HeldDataReadComesWhereCaughtUpPollsFindIt) {
    for (const PolledAccess& c : kPolled) {
        SCOPED_TRACE(c.name);
        std::vector<SeenIrq> seen[2];
        for (int caught_up = 0; caught_up < 2; ++caught_up) {
            SetUp();
            by_flags_ = true;
            cdtest::Drive d(cdtest::Disc::Data);
            cdrom_set_speed(2);
            mmio_write8(0x1F801800u, 1);
            mmio_write8(0x1F801802u, 0);
            command(0x0E, {0x80}, c, caught_up);              // Setmode: double speed
            command(0x02, {0x00, 0x02, 0x10}, c, caught_up);  // Setloc 00:02:16
            command(0x06, {}, c, caught_up);                  // ReadN
            for (int k = 0; k < 6; ++k) seen[caught_up].push_back(take_irq(c, caught_up, 300000));
        }
        ASSERT_EQ(seen[0].size(), 6u);
        EXPECT_EQ(seen[0][0].flags, 1u);
        EXPECT_EQ(seen[0], seen[1]);
    }
}

// The host opens the tray between two polls of a drive that only waits (a
// disc swap from the menu or the debugger): the lid's INT5 comes where the
// caught-up polls find it, not at the end of the quiet span noted before.
TEST_F(PolledAccesses, HostTrayOpenComesWhereCaughtUpPollsFindIt) {
    for (const PolledAccess& c : kPolled) {
        SCOPED_TRACE(c.name);
        SeenIrq seen[2];
        for (int caught_up = 0; caught_up < 2; ++caught_up) {
            SetUp();
            cdtest::Drive d(cdtest::Disc::Data);
            mmio_write8(0x1F801800u, 1);
            mmio_write8(0x1F801802u, 0x1F);
            command(0x01, {}, c, caught_up);  // Getstat: the drive then only waits
            for (int k = 0; k < 40; ++k) (void)turn(c, caught_up);
            debug_force_cd_reinsert();
            seen[caught_up] = take_irq(c, caught_up);
        }
        EXPECT_EQ(seen[0].flags, 5u);
        EXPECT_EQ(seen[0], seen[1]);
    }
}
