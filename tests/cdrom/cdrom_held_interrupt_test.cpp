// A drive interrupt the guest has seen and not yet acknowledged (a handler
// takes thousands of cycles to get there): until the acknowledgement only the
// drive's countdowns move it, so the devices are served at those and after
// the guest's register accesses, not one cycle at a time, and the guest sees
// what a machine stepped one cycle at a time shows it.
#include <gtest/gtest.h>

#include <vector>

#include "cdrom_harness.h"
#include "cdrom/cdrom_load_accel.h"
#include "cdrom/cdrom_services.h"
#include "drive_bus_fixture.h"

namespace {

uint64_t s_held_steps;
int s_in_handler;
uint32_t no_test_event() { return 0xFFFFFFFFu; }
int in_handler() { return s_in_handler; }
void count_held_step(uint32_t) { ++s_held_steps; }

// What the guest saw of one interrupt: the cycle its poll found it at, the
// flags, the answer, the first bytes of the sector's data, the cycle a DMA
// of it was found done at and the drive's line as the CPU's interrupt check
// found it just after the handler's return.
struct Shown {
    uint64_t cycle;
    uint8_t flags;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> data;
    uint64_t dma_done = 0;
    uint32_t line_after_return = 0;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{cycle " << s.cycle << ", INT" << int(s.flags) << std::hex;
    for (uint8_t b : s.bytes) *os << ' ' << int(b);
    *os << " data";
    for (uint8_t b : s.data) *os << ' ' << int(b);
    *os << std::dec << " dma " << s.dma_done << " line after return " << s.line_after_return << '}';
}

// What the guest does half way through holding an INT1.
enum class Midway { None, Getstat, Dma };

struct HeldCase {
    const char* name;
    uint8_t mode;        // Setmode's byte: 0x80 double speed, 0x04 play reports
    bool enabled;        // the drive's interrupts enabled; else its flags are polled
    uint32_t hold;       // cycles from seeing an interrupt to acknowledging it
    Midway midway = Midway::None;  // with Dma, at every INT1
    int speed = 1;      // the host's speed-up of reads
    bool play = false;  // CD-DA play with position reports instead of a read
    uint32_t tail = 0;  // cycles the handler runs on after its acknowledgement
};
const HeldCase kHeldCases[] = {
    {"normal speed, short hold", 0x00, true, 6000},
    {"normal speed, hold past the next sector", 0x00, true, 500000},
    {"double speed, hold past the next sector", 0x80, true, 300000},
    {"double speed, masked, hold past the next sector", 0x80, false, 300000},
    {"double speed sped up, hold past the next sector", 0x80, true, 300000, Midway::None, 2},
    {"normal speed, command queued behind an owed INT1", 0x00, true, 500000, Midway::Getstat},
    {"normal speed, sector taken by DMA", 0x00, true, 20000, Midway::Dma},
    {"double speed sped up, sector taken by DMA, hold past the next sector", 0x80, true, 300000, Midway::Dma, 2},
    {"play reports, hold past the next sector", 0x04, true, 500000, Midway::None, 1, true},
    // The queued command's INT3, and with the longer hold the owed INT1s, come
    // while the handler is still running, so they wait for its return.
    {"normal speed, queued INT3 inside the handler", 0x00, true, 6000, Midway::Getstat, 1, false, 40000},
    {"normal speed, hold past the next sector, owed INT1 and queued INT3 inside the handler", 0x00, true, 500000,
     Midway::Getstat, 1, false, 40000},
};

class HeldInterrupts : public DriveBusTest {
protected:
    void SetUp() override {
        DriveBusTest::SetUp();
        psx_scheduler_set_test_device(no_test_event, count_held_step);
        s_in_handler = 0;
        held_steps_ = held_cycles_ = 0;
    }
    void TearDown() override {
        psx_event_step_conservative_set(0);
        cdrom_set_speed(1);
        BusTest::TearDown();
    }

    bool shows(bool enabled) {
        psx_advance_cycles(kTurn);
        if (enabled) return (mmio_read32(0x1F801070u) & 4u) != 0;
        return (mmio_read8(0x1F801803u) & 7u) != 0;
    }

    // The sector's 512 words by DMA into RAM, polled until done.
    void dma_sector(Shown& s) {
        mmio_write8(0x1F801800u, 0);
        mmio_write8(0x1F801803u, 0x80);
        mmio_write32(0x1F8010F0u, mmio_read32(0x1F8010F0u) | 0x8000u);
        mmio_write32(0x1F8010B0u, 0x00010000u);
        mmio_write32(0x1F8010B4u, 0x00010200u);
        mmio_write32(0x1F8010B8u, 0x11000000u);
        // The channel steps a word a cycle: its steps are not the drive's.
        const uint64_t steps = s_held_steps;
        while (mmio_read32(0x1F8010B8u) & 0x01000000u) psx_advance_cycles(kTurn);
        s_held_steps = steps;
        s.dma_done = psx_get_cycle_count();
        for (uint32_t i = 0; i < 8; ++i) s.data.push_back(uint8_t(ram_word(0x10000u + (i & ~3u)) >> (8 * (i & 3))));
        mmio_write8(0x1F801803u, 0x00);
        mmio_write8(0x1F801800u, 1);
    }

    // Polls for the interrupt, holds it `c.hold` cycles of work that touches
    // no register but for `midway`'s, then takes the answer and a data
    // sector's first bytes and acknowledges.
    Shown take(const HeldCase& c, Midway midway = Midway::None) {
        const uint64_t start = psx_get_cycle_count();
        while (!shows(c.enabled)) {
            if (psx_get_cycle_count() - start > 40000000u) {
                ADD_FAILURE() << "no drive interrupt";
                return {};
            }
        }
        Shown s{psx_get_cycle_count(), 0, {}, {}};
        const uint64_t steps = s_held_steps;
        for (uint32_t k = 0; k < c.hold; k += kTurn) {
            if (k == c.hold / kTurn / 2 * kTurn) {
                if (midway == Midway::Getstat) {
                    mmio_write8(0x1F801800u, 0);
                    mmio_write8(0x1F801801u, 0x01);
                    mmio_write8(0x1F801800u, 1);
                } else if (midway == Midway::Dma && (mmio_read8(0x1F801803u) & 7u) == 1) {
                    dma_sector(s);
                }
            }
            psx_advance_cycles(kTurn);
        }
        held_steps_ += s_held_steps - steps;
        held_cycles_ += c.hold;
        s.flags = uint8_t(mmio_read8(0x1F801803u) & 7u);
        while (mmio_read8(0x1F801800u) & 0x20u) s.bytes.push_back(uint8_t(mmio_read8(0x1F801801u)));
        if (s.flags == 1 && s.data.empty()) {
            mmio_write8(0x1F801800u, 0);
            mmio_write8(0x1F801803u, 0x80);
            for (int i = 0; i < 8; ++i) s.data.push_back(uint8_t(mmio_read8(0x1F801802u)));
            mmio_write8(0x1F801803u, 0x00);
            mmio_write8(0x1F801800u, 1);
        }
        mmio_write8(0x1F801803u, 0x1F);
        mmio_write32(0x1F801070u, ~4u);
        if (c.tail) {
            const uint64_t tail_steps = s_held_steps;
            s_in_handler = 1;
            for (uint32_t k = 0; k < c.tail; k += kTurn) psx_advance_cycles(kTurn);
            psx_devices_exception_returning();  // as the core's return does
            s_in_handler = 0;
            // The CPU's check reads I_STAT as the devices left it: no access
            // brings them up first.
            psx_advance_cycles(kTurn);
            s.line_after_return = i_stat & 4u;
            held_steps_ += s_held_steps - tail_steps;
            held_cycles_ += c.tail;
        }
        return s;
    }

    void command(const HeldCase& c, uint8_t cmd, std::initializer_list<uint8_t> params, std::vector<Shown>& seen) {
        mmio_write8(0x1F801800u, 0);
        for (uint8_t p : params) mmio_write8(0x1F801802u, p);
        mmio_write8(0x1F801801u, cmd);
        mmio_write8(0x1F801800u, 1);
        seen.push_back(take(c));
    }

    // The interrupts a read of six sectors shows, and the drive's snapshot
    // and the clock after them.
    std::vector<Shown> run(const HeldCase& c, std::vector<uint8_t>& snapshot) {
        cdtest::Drive d(c.play ? cdtest::Disc::Audio : cdtest::Disc::Data);
        cdrom_set_speed(c.speed);
        if (c.tail) cdrom_set_exception_probe(in_handler);
        std::vector<Shown> seen;
        mmio_write8(0x1F801800u, 1);
        mmio_write8(0x1F801802u, c.enabled ? 0x1F : 0);
        command(c, 0x0E, {c.mode}, seen);  // Setmode
        if (c.play) {
            command(c, 0x02, {0x00, 0x02, 0x00}, seen);  // Setloc
            command(c, 0x03, {0x01}, seen);              // Play track 1
        } else {
            command(c, 0x02, {0x00, 0x02, 0x02}, seen);  // Setloc 00:02:02, two sectors before the licence
            command(c, 0x06, {}, seen);                  // ReadN
        }
        for (int k = 0; k < 6; ++k)
            seen.push_back(take(c, c.midway == Midway::Dma || k == 0 ? c.midway : Midway::None));
        // A handler's tail touches no register, so the devices may lag the
        // clock: they are brought up to it as a save state's capture does.
        psx_devices_catch_up();
        snapshot.assign(cdrom_snapshot_bytes(), 0);
        cdrom_snapshot_write(snapshot.data());
        seen.push_back({psx_get_cycle_count(), 0, {}, {}});
        return seen;
    }

    static constexpr uint32_t kTurn = 37;
    uint64_t held_steps_ = 0, held_cycles_ = 0;
};

}  // namespace

TEST_F(HeldInterrupts, HeldAnswersShowAsSingleCycleStepsShowThem) {
    for (const HeldCase& c : kHeldCases) {
        SCOPED_TRACE(c.name);
        std::vector<Shown> seen[2];
        std::vector<uint8_t> snapshot[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
            SetUp();
            psx_event_step_conservative_set(stepped);
            seen[stepped] = run(c, snapshot[stepped]);
            if (!stepped) {
                // A held interrupt takes a few device steps, not one a cycle.
                EXPECT_LT(held_steps_ * 200, held_cycles_) << held_steps_ << " steps over " << held_cycles_;
            }
            TearDown();
        }
        ASSERT_EQ(seen[0].size(), 10u);
        EXPECT_EQ(seen[0][2].flags, 3u);
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_TRUE(snapshot[0] == snapshot[1]);
        bool licence = false;
        for (const Shown& s : seen[0]) {
            if (s.flags != 1) continue;
            licence |= !s.data.empty() && s.data[0] == ' ';
            if (c.midway == Midway::Dma) EXPECT_GT(s.dma_done, s.cycle);
        }
        EXPECT_EQ(licence, !c.play) << "the licence sector's data";
    }
}
