#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "core/debug_hooks.h"
#include "core/mmio.h"
#include "core/cdrom_regs.h"
#include "core/interrupts.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/dma_trace.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "gpu/gpu_state.h"

namespace {

uint32_t rd(unsigned w, uint32_t a) {
    return w == 4 ? mmio_read32(a) : w == 2 ? mmio_read16(a) : mmio_read8(a);
}

void wr(unsigned w, uint32_t a, uint32_t v) {
    if (w == 4) mmio_write32(a, v);
    else if (w == 2) mmio_write16(a, v);
    else mmio_write8(a, v);
}

::testing::Message store_of(unsigned width, uint32_t addr, uint32_t value) {
    return ::testing::Message() << std::hex << width << " @0x" << addr << " v=0x" << value;
}

}  // namespace

using MmioTest = BusTest;

TEST_F(MmioTest, IstatAcknowledgeClearsOnlyWrittenZeroBitsInTheLane) {
    struct Case {
        unsigned width;
        uint32_t addr, value, before, after;
        bool vblank_ack;
    } cases[] = {
        {4, 0x1F801070, 0xFFFFFFFE, 0x000007FF, 0x000007FE, true},
        {4, 0x1F801070, 0x00000000, 0xFFFFFFFF, 0xFFFFF800, true},
        {4, 0x1F801070, 0x00000000, 0x000007FE, 0x00000000, false},
        {1, 0x1F801071, 0x00, 0x000007FF, 0x000000FF, false},
        {1, 0x1F801070, 0xFE, 0x000007FF, 0x000007FE, true},
        {2, 0x1F801070, 0x00F0, 0x000007FF, 0x000000F0, true},
        {2, 0x1F801072, 0x0000, 0xFFFFFFFF, 0xFFFFFFFF, false},
        {1, 0x1F801073, 0x00, 0x000007FF, 0x000007FF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(store_of(c.width, c.addr, c.value));
        i_stat = c.before;
        const uint64_t acks = g_vblank_ack_count;
        wr(c.width, c.addr, c.value);
        EXPECT_EQ(i_stat, c.after);
        EXPECT_EQ(g_vblank_ack_count - acks, c.vblank_ack ? 1u : 0u);
    }
}

TEST_F(MmioTest, ImaskMergesByLaneAndTracesEveryWrite) {
    struct Case {
        unsigned width;
        uint32_t addr, value, before, after;
        int set_delta, clear_delta;
    } cases[] = {
        {2, 0x1F801074, 0xFFFF, 0x000, 0x7FF, 1, 0},
        {1, 0x1F801074, 0x80, 0x000, 0x080, 1, 0},
        {1, 0x1F801075, 0x07, 0x080, 0x780, 0, 0},
        {4, 0x1F801074, 0xFFFFFFFF, 0x000, 0x7FF, 1, 0},
        {4, 0x1F801074, 0x00000000, 0x080, 0x000, 0, 1},
        {2, 0x1F801076, 0xFFFF, 0x010, 0x010, 0, 0},
        {1, 0x1F801074, 0x7F, 0x0FF, 0x07F, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(store_of(c.width, c.addr, c.value));
        i_mask = c.before;
        uint32_t idx0;
        uint64_t n0;
        memory_get_imask_trace(&idx0, &n0);
        const uint32_t s0 = memory_get_imask_bit7_set_count(), c0 = memory_get_imask_bit7_clear_count();
        g_debug_last_store_pc = 0x80001234;
        wr(c.width, c.addr, c.value);
        EXPECT_EQ(i_mask, c.after);
        EXPECT_EQ(int(memory_get_imask_bit7_set_count() - s0), c.set_delta);
        EXPECT_EQ(int(memory_get_imask_bit7_clear_count() - c0), c.clear_delta);
        uint32_t idx;
        uint64_t n;
        const PsxImaskTraceRecord* ring = memory_get_imask_trace(&idx, &n);
        EXPECT_EQ(n, n0 + 1);
        EXPECT_EQ(idx, (idx0 + 1) % PSX_IMASK_TRACE_SIZE);
        const PsxImaskTraceRecord& r = ring[idx0];
        EXPECT_EQ(r.old_mask, c.before);
        EXPECT_EQ(r.new_mask, c.after);
        EXPECT_EQ(r.width, c.width * 8);
        EXPECT_EQ(r.store_pc, 0x80001234u);
        EXPECT_EQ(r.bit7_set, c.set_delta);
        EXPECT_EQ(r.bit7_cleared, c.clear_delta);
    }
}

TEST_F(MmioTest, ImaskTraceWrapsAfter4096Writes) {
    uint32_t idx0;
    memory_get_imask_trace(&idx0, nullptr);
    for (unsigned i = 0; i < PSX_IMASK_TRACE_SIZE; ++i) interrupt_write_mask_masked(i, 0xFFFFFFFFu, 32);
    uint32_t idx;
    memory_get_imask_trace(&idx, nullptr);
    EXPECT_EQ(idx, idx0);
}

// The SPU's bus is 16 bits wide: a word store is two halfword stores, the
// low half at the address and the high half after it.
TEST_F(MmioTest, WordStoresToSpuRegistersSetBothHalves) {
    struct Case {
        const char* name;
        uint32_t addr, value;
        uint16_t low, high;
    } cases[] = {
        {"main volume left and right", 0x1F801D80, 0x3FFF3FFF, 0x3FFF, 0x3FFF},
        {"voice volume left and right", 0x1F801C10, 0x10B910B9, 0x10B9, 0x10B9},
        {"voice envelope low and high", 0x1F801C18, 0x9FC080FF, 0x80FF, 0x9FC0},
        {"voice pitch and start address", 0x1F801C04, 0x02001000, 0x1000, 0x0200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spu_init();
        mmio_write32(c.addr, c.value);
        EXPECT_EQ(mmio_read16(c.addr), c.low);
        EXPECT_EQ(mmio_read16(c.addr + 2), c.high);
    }
}

TEST_F(MmioTest, RegisterReadsOfInterruptController) {
    i_stat = 0xABCD07FF;
    i_mask = 0x5A5;
    EXPECT_EQ(mmio_read32(0x1F801070), 0xABCD07FFu);
    EXPECT_EQ(mmio_read16(0x1F801072), 0xABCDu);
    EXPECT_EQ(mmio_read8(0x1F801071), 0x07u);
    EXPECT_EQ(mmio_read32(0x1F801074), 0x5A5u);
    EXPECT_EQ(mmio_read16(0x1F801076), 0u);
    EXPECT_EQ(mmio_read8(0x1F801075), 0x05u);
    // Through the bus, from any segment.
    EXPECT_EQ(psx_read_word(0xBF801070), 0xABCD07FFu);
    psx_write_half(0x9F801074, 0);
    EXPECT_EQ(i_mask, 0u);
}

TEST_F(MmioTest, OpenBusCases) {
    struct Case {
        bool read;
        unsigned width;
        uint32_t addr;
        bool counted;
    } cases[] = {
        {true, 4, 0x1F801064, true},  {true, 2, 0x1F801800, true},  {true, 2, 0x1F801810, true},
        {true, 2, 0x1F801814, true},  {true, 2, 0x1F802000, true},  {true, 4, 0x1F802000, false},
        {true, 1, 0x1F802041, false}, {true, 1, 0x1F801100, true},  {true, 1, 0x1F801810, true},
        {true, 1, 0x1F801C00, true},  {true, 1, 0x1F801050, true},  {true, 4, 0x1F801818, true},
        {true, 4, 0x1F801130, true},  {true, 4, 0x1F803000, true},  {true, 4, 0x1F801078, true},
        {false, 2, 0x1F801800, true}, {false, 2, 0x1F801810, true}, {false, 1, 0x1F801814, true},
        {false, 1, 0x1F801C00, true}, {false, 2, 0x1F802000, true}, {false, 4, 0x1F802000, false},
        {false, 1, 0x1F802041, false}, {false, 4, 0x1F801064, true}, {false, 4, 0x1F803FFC, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.read ? "read " : "write ") << c.width << std::hex << " @0x" << c.addr);
        const uint64_t r0 = g_io_openbus_reads, w0 = g_io_openbus_writes;
        if (c.read) EXPECT_EQ(rd(c.width, c.addr), 0u);
        else wr(c.width, c.addr, 0xFFFFFFFF);
        EXPECT_EQ(g_io_openbus_reads - r0, c.read && c.counted ? 1u : 0u);
        EXPECT_EQ(g_io_openbus_writes - w0, !c.read && c.counted ? 1u : 0u);
    }
}

TEST_F(MmioTest, MemoryControlAndRamSizeLanes) {
    mmio_write32(0x1F801008, 0x11223344);
    mmio_write8(0x1F80100A, 0xAA);
    EXPECT_EQ(mmio_read32(0x1F801008), 0x11AA3344u);
    EXPECT_EQ(mmio_read16(0x1F80100A), 0x11AAu);
    EXPECT_EQ(mmio_read8(0x1F80100B), 0x11u);
    mmio_write16(0x1F80103E, 0xBEEF);
    EXPECT_EQ(mmio_read32(0x1F80103C), 0xBEEF0000u);
    mmio_write32(0x1F801060, 0x00000B88);
    mmio_write16(0x1F801062, 0x1234);
    mmio_write8(0x1F801061, 0x07);
    EXPECT_EQ(mmio_read32(0x1F801060), 0x12340788u);
    EXPECT_EQ(mmio_read8(0x1F801063), 0x12u);
    ASSERT_EQ(memory_init(plain_path().c_str()), 0);
    EXPECT_EQ(mmio_read32(0x1F801008), 0u);
    EXPECT_EQ(mmio_read32(0x1F801060), 0u);
}

TEST_F(MmioTest, MemoryControlSectionRoundTripsByteForByte) {
    ASSERT_EQ(memory_control_snapshot_bytes(), 72u);
    for (uint32_t i = 0; i < 16; ++i) mmio_write32(0x1F801000 + 4 * i, 0x01010101u * (i + 1));
    mmio_write32(0x1F801060, 0xB88);
    psx_write_word(0xFFFE0130, 0x1E988);
    uint8_t a[72];
    memory_control_snapshot_write(a);
    uint32_t w;
    std::memcpy(&w, a + 4, 4);
    EXPECT_EQ(w, 0x02020202u);
    std::memcpy(&w, a + 64, 4);
    EXPECT_EQ(w, 0xB88u);
    std::memcpy(&w, a + 68, 4);
    EXPECT_EQ(w, 0x1E988u);

    uint32_t rec[18];
    memory_control_get(rec);
    EXPECT_EQ(rec[15], 0x10101010u);
    EXPECT_EQ(rec[17], 0x1E988u);

    ASSERT_EQ(memory_init(plain_path().c_str()), 0);
    psx_write_word(0xFFFE0130, 0);
    uint8_t changed[72];
    memory_control_snapshot_write(changed);
    EXPECT_NE(std::memcmp(a, changed, 72), 0);

    EXPECT_EQ(memory_control_snapshot_read(a, 71), 0);
    EXPECT_EQ(memory_control_snapshot_read(a, 73), 0);
    EXPECT_EQ(memory_control_snapshot_read(nullptr, 72), 0);
    memory_control_snapshot_write(changed);
    EXPECT_EQ(changed[4], 0);  // refused loads leave the registers alone
    ASSERT_EQ(memory_control_snapshot_read(a, 72), 1);
    uint8_t b[72];
    memory_control_snapshot_write(b);
    EXPECT_EQ(std::memcmp(a, b, 72), 0);
    EXPECT_EQ(memory_get_cache_ctrl(), 0x1E988u);

    memory_control_set(rec);
    memory_control_snapshot_write(b);
    EXPECT_EQ(std::memcmp(a, b, 72), 0);
}

// A recording device behind the scheduler's test seam shows whether the
// devices were brought up to the cycle of a register access.
namespace {
std::vector<uint32_t> g_seam_advances;
uint32_t seam_query() { return 0xFFFFFFFFu; }
void seam_advance(uint32_t n) { g_seam_advances.push_back(n); }

class MmioSyncTest : public BusTest {
protected:
    void SetUp() override {
        BusTest::SetUp();
        g_seam_advances.clear();
        psx_scheduler_set_test_device(seam_query, seam_advance);
    }
    // Runs the scheduler to `cycles` (a service there) and forgets what the
    // device was told on the way.
    static void service_at(uint64_t cycles) {
        psx_advance_cycles(cycles);
        g_seam_advances.clear();
    }
    // A booted machine with every device started, serviced once.
    void boot_devices() {
        boot();
        interrupts_init();
        timers_init();
        sio_init();
        dma_init();
        cdrom_init(nullptr);
        gpu_init();
        psx_scheduler_set_test_device(seam_query, seam_advance);
        service_at(psx_next_service_cycle + 1);
    }
    // Leaves 30 cycles in the compiled code's batch, as a block would.
    static void batch_30_cycles() {
        for (int i = 0; i < 30; ++i) psx_cyc_batch_charge(1);
    }
    // One register access flushed the batch into the counter.
    static void expect_one_access_flushed(uint64_t accesses_before, uint64_t counter) {
        EXPECT_EQ(g_mmio_access_count, accesses_before + 1);
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        EXPECT_EQ(psx_cycle_count, counter);
    }
};
}  // namespace

// A register that changes only at device events reads, between events, as
// it would after the catch-up: the read flushes the batch but brings no
// device up to the counter; nor does a root counter's, whose value at the
// cycle is worked out. One that takes a byte or moves with time otherwise
// (the sound processor's), any read after a register write, and any read
// once the deadline is reached bring every device to the counter first.
TEST_F(MmioSyncTest, RegisterReadsSyncDevicesOnlyWhenTheValueCanHaveMoved) {
    struct Case {
        const char* name;
        unsigned width;
        uint32_t addr;
        bool write_first;   // a register write just before
        bool past_deadline;  // the counter reaches the next service point
        bool syncs;
    } cases[] = {
        {"I_STAT", 4, 0x1F801070, false, false, false},
        {"I_STAT halfword", 2, 0x1F801070, false, false, false},
        {"I_MASK", 4, 0x1F801074, false, false, false},
        {"memory control", 4, 0x1F801010, false, false, false},
        {"serial status", 2, 0x1F801044, false, false, false},
        {"GPUSTAT", 4, 0x1F801814, false, false, false},
        {"drive status", 1, 0x1F801800, false, false, false},
        {"DMA control", 4, 0x1F8010F0, false, false, false},
        {"serial data: the read takes the byte", 1, 0x1F801040, false, false, true},
        {"drive response: the read takes the byte", 1, 0x1F801801, false, false, true},
        {"root counter value", 4, 0x1F801100, false, false, false},
        {"root counter mode halfword", 2, 0x1F801124, false, false, false},
        {"root counter after a write", 4, 0x1F801100, true, false, true},
        {"root counter at the deadline", 4, 0x1F801100, false, true, true},
        {"sound status", 2, 0x1F801DAE, false, false, true},
        {"I_MASK after a write", 4, 0x1F801074, true, false, true},
        {"I_STAT at the deadline", 4, 0x1F801070, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_at(psx_next_service_cycle + 1);  // the deadline 16,384 ahead
        if (c.write_first) mmio_write32(0x1F801000, 0);
        g_seam_advances.clear();
        const uint64_t start = psx_devices_time();
        batch_30_cycles();
        const uint64_t counter = psx_get_cycle_count();
        // An event due where the batch ends (a device that moved its deadline).
        if (c.past_deadline) psx_next_service_cycle = counter;
        const uint64_t n0 = g_mmio_access_count;
        (void)rd(c.width, c.addr);
        expect_one_access_flushed(n0, counter);
        EXPECT_EQ(psx_devices_time(), c.syncs ? counter : start);
        EXPECT_EQ(g_seam_advances.size(), c.syncs ? 1u : 0u);
    }
}

TEST_F(MmioSyncTest, EveryRegisterAccessSyncsDevicesFirst) {
    service_at(1);  // first service after boot
    batch_30_cycles();
    ASSERT_EQ(psx_cycle_count, 1u);  // everything still in the batch
    const uint64_t n0 = g_mmio_access_count;
    // The sound processor's registers are read after a catch-up.
    (void)psx_read_word(0x1F801C00);
    expect_one_access_flushed(n0, 31);
    EXPECT_EQ(psx_devices_time(), 31u);
    ASSERT_EQ(g_seam_advances.size(), 1u);
    EXPECT_EQ(g_seam_advances[0], 30u);
    g_shadow_mmio_watch = 1;
    const uint64_t h0 = g_shadow_mmio_hits;
    psx_write_byte(0x1F801000, 1);
    EXPECT_EQ(g_shadow_mmio_hits, h0 + 1);
    g_shadow_mmio_watch = 0;
}

// A register write that schedules a device event must bring the service in
// before it: the next access, later than the event, then steps the devices
// to the event's cycle. A write that schedules none comes up in one step; a
// plain GP0 word (or an idle channel's address or count) also keeps the
// deadline and leaves the devices behind, so that step starts before it.
TEST_F(MmioSyncTest, AWriteThatSchedulesAnEventIsServicedAtItsCycle) {
    struct Write {
        unsigned width;
        uint32_t addr, value;
    };
    struct Case {
        const char* name;
        std::vector<Write> setup;  // written first, as a guest would
        Write write;               // the one that starts the event
        bool schedules;
        bool keeps_deadline;  // the write leaves the quiet span as it was
    } cases[] = {
        {"root counter 0 interrupt at its target", {{2, 0x1F801108, 300}}, {2, 0x1F801104, 0x0018}, true, false},
        {"root counter 1 interrupt at its target", {{2, 0x1F801118, 900}}, {2, 0x1F801114, 0x0018}, true, false},
        {"root counter 2 interrupt at its target, clock/8", {{2, 0x1F801128, 0x100}}, {2, 0x1F801124, 0x0218}, true, false},
        {"DMA 2 block upload to the GPU",
         {{4, 0x1F8010F0, 0x00000800}, {4, 0x1F8010A0, 0x1000}, {4, 0x1F8010A4, 0x00010010}},
         {4, 0x1F8010A8, 0x01000201},
         true,
         false},
        {"drive command Getstat",
         {{1, 0x1F801800, 1}, {1, 0x1F801802, 0x1F}, {1, 0x1F801800, 0}},
         {1, 0x1F801801, 0x01},
         true,
         false},
        {"serial byte sent to the pad",
         {{2, 0x1F80104E, 0x0088}, {2, 0x1F801048, 0x000D}, {2, 0x1F80104A, 0x1003}},
         {1, 0x1F801040, 0x01},
         true,
         false},
        {"GP0 fill command word", {}, {4, 0x1F801810, 0x02000000}, false, true},
        {"GP0 parameter word", {{4, 0x1F801810, 0x02000000}}, {4, 0x1F801810, 0x00100010}, false, true},
        {"DMA 2 address, no transfer", {}, {4, 0x1F8010A0, 0x1000}, false, true},
        {"DMA 2 block count, no transfer", {}, {4, 0x1F8010A4, 0x00010010}, false, true},
        {"DMA 2 control, no start", {}, {4, 0x1F8010A8, 0x00000201}, false, false},
    };
    constexpr uint64_t kSpan = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boot_devices();
        for (const Write& w : c.setup) wr(w.width, w.addr, w.value);
        service_at(64);
        wr(c.write.width, c.write.addr, c.write.value);
        // A write that keeps the quiet span leaves the devices where the
        // last service did: nothing it does reads them.
        const uint64_t t = psx_cycle_count, from = psx_devices_time();
        EXPECT_EQ(from < t, c.keeps_deadline);
        EXPECT_EQ(psx_devices_quiet_through(t + kSpan), c.keeps_deadline);
        g_seam_advances.clear();
        psx_advance_cycles(uint32_t(kSpan));
        (void)mmio_read16(0x1F801DAE);  // sound status: always brings the devices up
        ASSERT_EQ(psx_devices_time(), t + kSpan);
        std::vector<uint64_t> stops;
        uint64_t at = 0;
        for (uint32_t n : g_seam_advances) stops.push_back(at += n);
        // A split span is a service that stopped at an event on the way.
        EXPECT_EQ(stops.size() > 1, c.schedules) << ::testing::PrintToString(stops);
        EXPECT_EQ(stops.back(), t + kSpan - from);
    }
}

// GP0 words and idle channels' addresses left the devices behind: brought
// up afterwards (as a state capture or a digest does first), they stand as
// when every write brought them up, with the same deadline and quiet span,
// over spans that cross the service's limit and a root counter's target.
TEST_F(MmioSyncTest, DevicesLeftBehindByWritesCatchUpAsWhenEachWriteBroughtThemUp) {
    struct Write {
        uint32_t gap, addr, value;
    };
    const std::vector<Write> writes = {
        {40, 0x1F801810, 0x02102030}, {7, 0x1F801810, 0x00080010}, {900, 0x1F801810, 0x00100010},
        {3000, 0x1F8010A0, 0x1000},   {5, 0x1F8010A4, 0x00010010}, {9000, 0x1F801810, 0xE1000000},
        {16000, 0x1F801810, 0x02000000}, {1, 0x1F801810, 0x00000000}, {20000, 0x1F801810, 0x00200020},
    };
    struct Seen {
        uint16_t counters[3];
        uint32_t modes[3], since_vblank, istat;
        uint64_t advanced, deadline, quiet_until, cycles;
        std::vector<uint64_t> deadlines;  // after each write, with its quiet span's end
    };
    auto run = [&](bool each_brought_up, int* behind) {
        boot_devices();
        wr(2, 0x1F801128, 0x2000);  // counter 2: system clock, interrupt at its target
        wr(2, 0x1F801124, 0x0050);
        service_at(10);
        *behind = 0;
        Seen s{};
        for (const Write& w : writes) {
            psx_advance_cycles(w.gap);
            if (each_brought_up) psx_devices_catch_up();
            wr(4, w.addr, w.value);
            if (psx_devices_time() != psx_cycle_count) ++*behind;
            s.deadlines.push_back(psx_next_service_cycle);
            s.deadlines.push_back(psx_devices_quiet_until());
        }
        psx_advance_cycles(123);
        psx_devices_catch_up();
        uint16_t targets[3];
        uint32_t toggles[3], rems[3];
        timers_get_snapshot(s.counters, s.modes, targets, toggles, rems);
        s.since_vblank = interrupts_get_cycles_since_vblank();
        s.istat = i_stat;
        for (uint32_t n : g_seam_advances) s.advanced += n;
        s.deadline = psx_next_service_cycle;
        s.quiet_until = psx_devices_quiet_until();
        s.cycles = psx_cycle_count;
        return s;
    };
    int behind_each = 0, behind = 0;
    const Seen want = run(true, &behind_each), got = run(false, &behind);
    EXPECT_EQ(behind_each, 0);
    EXPECT_GT(behind, 0);
    EXPECT_EQ(got.cycles, want.cycles);
    EXPECT_EQ(got.advanced, want.advanced);
    EXPECT_EQ(std::memcmp(got.counters, want.counters, sizeof want.counters), 0);
    EXPECT_EQ(std::memcmp(got.modes, want.modes, sizeof want.modes), 0);
    EXPECT_EQ(got.since_vblank, want.since_vblank);
    EXPECT_EQ(got.istat, want.istat);
    EXPECT_EQ(got.deadline, want.deadline);
    EXPECT_EQ(got.quiet_until, want.quiet_until);
    EXPECT_EQ(got.deadlines, want.deadlines);
}

// A poll's further GPUSTAT reads counted at once leave the read count (which
// wraps at 1000 and is saved with the state) and the access count as the
// same reads one by one; not counted at once while the status moves with
// time (a 480-line frame's field bit) or reads are traced.
TEST_F(MmioTest, GpustatReadsCountedAtOnceLeaveTheCountsAsTheReadsOneByOne) {
    struct Case {
        const char* name;
        uint32_t count;
        uint64_t more;
        bool interlaced, traced, counted;
    } cases[] = {
        {"from zero", 0, 7, false, false, true},
        {"across the wrap", 995, 9, false, false, true},
        {"the wrap's read first", 999, 3, false, false, true},
        {"more than a round", 10, 2345, false, false, true},
        {"a count past the wrap", 1500, 4, false, false, true},
        {"none more", 42, 0, false, false, true},
        {"none more past the wrap", 1500, 0, false, false, true},
        {"480-line frame", 0, 7, true, false, false},
        {"traced", 0, 7, false, true, false},
    };
    DebugHooks hooks = *g_debug_hooks;
    hooks.trace_mmio_read = [](uint32_t, uint32_t, int) {};
    debug_hooks_set(&hooks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool at_once, int* counted) {
            g_gpu.vertical_interlace = c.interlaced;
            g_gpu.vres = c.interlaced;
            gpu_status_fields_changed();
            const MmioQuietRead reader = mmio_quiet_reader(0x1F801814u, 4);
            const uint32_t v = reader(0x1F801814u);
            g_gpu_gpustat_poll_count = c.count;
            g_debug_mmio_trace = c.traced;
            const uint64_t n0 = g_mmio_access_count;
            *counted = at_once && mmio_quiet_reads_again(reader, c.more);
            if (!*counted)
                for (uint64_t i = 0; i < c.more; ++i) EXPECT_EQ(reader(0x1F801814u), v);
            g_debug_mmio_trace = 0;
            return std::pair<uint32_t, uint64_t>(g_gpu_gpustat_poll_count, g_mmio_access_count - n0);
        };
        int counted = 0, unused = 0;
        const auto want = run(false, &unused), got = run(true, &counted);
        EXPECT_EQ(counted, c.counted ? 1 : 0);
        EXPECT_EQ(got.first, want.first);
        EXPECT_EQ(got.second, want.second);
    }
    debug_hooks_set(nullptr);
    g_gpu.vertical_interlace = g_gpu.vres = 0;
    gpu_status_fields_changed();
}

// A register's direct quiet reader reads what the dispatched read does, with
// the same counts, for each register and width it picks a reader for.
TEST_F(MmioTest, QuietReaderReadsAsTheDispatchedRead) {
    struct Case {
        unsigned width;
        uint32_t addr;
    } cases[] = {
        {4, 0x1F801070}, {2, 0x1F801070}, {2, 0x1F801072}, {1, 0x1F801071}, {1, 0x1F801073},
        {4, 0x1F801814}, {1, 0x1F801800}, {1, 0x1F801803}, {4, 0x1F801800}, {1, 0x1F80180B},
        {4, 0x1F8010F0}, {4, 0x1F801010}, {2, 0x1F801076}, {4, 0x1F801078},
        // DMA: channel 2's MADR, BCR, CHCR (which notes the read), the
        // word after it, channel 6's CHCR and DICR.
        {4, 0x1F8010A0}, {4, 0x1F8010A4}, {4, 0x1F8010A8}, {4, 0x1F8010AC}, {4, 0x1F8010E8}, {4, 0x1F8010F4},
        // Serial: status, mode, a byte of mode's word, baud, port 1's mode.
        {4, 0x1F801044}, {2, 0x1F801044}, {1, 0x1F801045}, {2, 0x1F801048}, {1, 0x1F80104A}, {4, 0x1F80104C},
        {2, 0x1F80104E}, {2, 0x1F801058},
    };
    i_stat = 0xABCD0765;
    i_mask = 0x5A5;
    mmio_write8(0x1F801800, 1);  // the drive's index: register 3 reads the flags
    mmio_write32(0x1F8010A0, 0x00123450);
    mmio_write32(0x1F8010A4, 0x00100010);
    mmio_write32(0x1F8010A8, 0x00000201);  // not started
    mmio_write32(0x1F8010E8, 0x00000002);
    mmio_write16(0x1F801048, 0x004D);
    mmio_write16(0x1F80104E, 0x0088);
    mmio_write16(0x1F801058, 0x0123);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << std::hex << " @0x" << c.addr);
        DmaOtStats s0, s1, s2;
        dma_debug_get_gpu_ot_stats(&s0);
        const uint64_t n0 = g_mmio_access_count, o0 = g_io_openbus_reads;
        const uint32_t want = mmio_read_quiet_again(c.addr, int(c.width));
        const uint64_t n1 = g_mmio_access_count, o1 = g_io_openbus_reads;
        dma_debug_get_gpu_ot_stats(&s1);
        const MmioQuietRead reader = mmio_quiet_reader(c.addr, int(c.width));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader(c.addr), want);
        EXPECT_EQ(g_mmio_access_count - n1, n1 - n0);
        EXPECT_EQ(g_io_openbus_reads - o1, o1 - o0);
        dma_debug_get_gpu_ot_stats(&s2);
        EXPECT_EQ(s2.reads_total - s1.reads_total, s1.reads_total - s0.reads_total);
    }
}
