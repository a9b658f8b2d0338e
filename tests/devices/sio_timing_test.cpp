// Serial-port registers, paced byte timing, ACK visibility and interrupt 7,
// the control-register side effects, the reference models and synchronous
// receive.
#include <cstring>
#include <optional>
#include <string>

#include "core/debug_hooks.h"
#include "core/mmio.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

bool irq7() { return (i_stat & 0x80u) != 0; }

void connect_digital(int port = 0) {
    sio_set_pad_connected(port, 1);
    sio_set_pad_state_slot(port, 0xFFFF);
}

using SioRegisterTest = SioTest;

TEST_F(SioRegisterTest, ResetValuesAndWindow) {
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_read(kCtrl), 0u);

    struct Case {
        const char* name;
        uint32_t write_addr;
        uint32_t value;
        uint32_t read_addr;
        uint32_t expect;
    };
    const Case cases[] = {
        {"MODE is stored", kMode, 0x004D, kMode, 0x004D},
        {"BAUD is stored at 16 bits", kBaud, 0x12088, kBaud, 0x2088},
        {"SIO1 mode", 0x1F801058, 0xBEEF, 0x1F801058, 0xBEEF},
        {"SIO1 control drops bits 4 and 6", 0x1F80105A, 0xFFFF, 0x1F80105A, 0xFFAF},
        {"SIO1 baud", 0x1F80105E, 0x1234, 0x1F80105E, 0x1234},
        {"STAT ignores writes", kStat, 0xFFFF, kStat, 0x0005},
        {"odd address reads 0", kMode, 0x00FF, kMode + 1, 0},
        {"odd address ignores writes", kMode + 1, 0x1234, kMode, 0},
        {"unused offset reads 0", 0x1F80104C, 0x5555, 0x1F80104C, 0},
        {"SIO1 data is not a register", 0x1F801050, 0x5555, 0x1F801050, 0},
    };
    for (const Case& c : cases) {
        fresh_port();
        sio_write(c.write_addr, c.value);
        EXPECT_EQ(sio_read(c.read_addr), c.expect) << c.name;
    }
}

TEST_F(SioRegisterTest, ResetBitLeavesControlZero) {
    connect_digital();
    ctrl(kSelectPort0);
    sio_write(kMode, 0x0D);
    sio_write(kBaud, 0x88);
    sio_write(kData, 0x01);
    ASSERT_NE(g_sio_timing_active, 0);
    ctrl(kSelectPort0 | SIO_CTRL_RESET);
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_EQ(sio_read(kBaud), 0u);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), 0) << "the byte in flight is gone";
}

using SioTimingTest = SioTest;

TEST_F(SioTimingTest, GatedWriteChangesNothing) {
    const SioCounters before = g_sio_counters;
    ctrl(SIO_CTRL_SELECT);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_stat(), 0x0005);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(g_sio_counters.tx_gated - before.tx_gated, 1u);
    EXPECT_EQ(g_sio_counters.tx_writes - before.tx_writes, 1u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioTimingTest, BackToBackBytesQueueAndThirdIsDropped) {
    const SioCounters before = g_sio_counters;
    ctrl(SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    sio_write(kData, 0x00);
    EXPECT_EQ(g_sio_counters.queued - before.queued, 1u);
    EXPECT_EQ(g_sio_counters.dropped - before.dropped, 1u);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);

    sio_advance(1088);
    EXPECT_EQ(sio_get_seq(), 1);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x6) << "bit 2 sets at the first completion, bit 0 stays clear";
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    sio_advance(1087);
    EXPECT_EQ(sio_get_seq(), 1);
    sio_advance(1);
    EXPECT_EQ(sio_get_seq(), 2);
    EXPECT_EQ(sio_peek_stat() & 0x7, 0x7);
    sio_advance(100000);
    EXPECT_EQ(sio_get_seq(), 2) << "the third byte was lost";
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioTimingTest, AckInterruptAtTheExactCycle) {
    struct Case {
        const char* name;
        uint16_t ctrl_at_write;
        std::optional<uint16_t> ctrl_before_ack;  // written at cycle 1100
        bool irq;
    };
    const Case cases[] = {
        {"enabled at the write", kSelectPort0, std::nullopt, true},
        {"enabled after the write, before the ACK", kSelectPort0 & ~SIO_CTRL_ACK_IRQ, kSelectPort0, true},
        {"enabled at the write, cleared before the ACK", kSelectPort0, kSelectPort0 & ~SIO_CTRL_ACK_IRQ, true},
        {"never enabled", kSelectPort0 & ~SIO_CTRL_ACK_IRQ, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_port();
        connect_digital();
        ctrl(c.ctrl_at_write);
        sio_write(kData, 0x01);
        EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
        sio_advance(1088);
        EXPECT_EQ(sio_peek_rx_data(), 0xFF);
        EXPECT_EQ(sio_peek_stat() & SIO_STAT_ACK, 0) << "the ACK is seen only after its delay";
        EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);
        sio_advance(12);
        if (c.ctrl_before_ack) ctrl(*c.ctrl_before_ack);
        sio_advance(157);
        EXPECT_FALSE(irq7()) << "one cycle early";
        sio_advance(1);
        EXPECT_EQ(irq7(), c.irq);
        EXPECT_EQ((sio_peek_stat() & SIO_STAT_IRQ) != 0, c.irq);
        EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
    }
}

TEST_F(SioTimingTest, AckVisibleForTwoStatReadsAndAcknowledgeClears) {
    connect_digital();
    ctrl(kSelectPort0);
    sio_write(kData, 0x01);
    sio_advance(1088 + 170);
    ASSERT_TRUE(irq7());
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
    EXPECT_NE(sio_read(kStat) & SIO_STAT_ACK, 0u);
    EXPECT_NE(sio_read(kStat) & SIO_STAT_ACK, 0u);
    EXPECT_EQ(sio_read(kStat) & SIO_STAT_ACK, 0u);
    EXPECT_NE(sio_read(kStat) & SIO_STAT_IRQ, 0u) << "the interrupt request stays until acknowledged";

    sio_write(kData, 0x42);
    sio_advance(1088 + 170);
    ASSERT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
    ctrl(kSelectPort0 | SIO_CTRL_ACK);
    EXPECT_EQ(sio_peek_stat() & (SIO_STAT_ACK | SIO_STAT_IRQ), 0);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 0);
}

TEST_F(SioTimingTest, InterruptNotRaisedTwiceWhileFlagged) {
    const SioCounters before = g_sio_counters;
    connect_digital();
    ctrl(kSelectPort0);
    sio_write(kData, 0x01);
    sio_advance(1088 + 170);
    ASSERT_TRUE(irq7());
    i_stat = 0;
    sio_write(kData, 0x42);
    sio_advance(1088 + 170);
    EXPECT_FALSE(irq7()) << "STAT bit 9 was still set";
    EXPECT_EQ(g_sio_counters.irqs - before.irqs, 1u);
}

TEST_F(SioTimingTest, CompletionRunsBeforeAnAckDueAtTheSameCycle) {
    ctrl(kSelectPort1);  // nothing answers on port 1
    sio_write(kData, 0x55);
    SioTransfer& x = g_sio.xfer;
    x.byte_cycles = 100;
    x.ack_pending = 1;
    x.ack_cycles = 100;
    x.ack_irq_en = 1;
    sio_advance(100);
    EXPECT_EQ(sio_get_seq(), 1);
    EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0) << "an ACK run first would have been cleared by the completion";
    EXPECT_TRUE(irq7());
}

TEST_F(SioTimingTest, DeadlineQuery) {
    connect_digital();
    ctrl(kSelectPort0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
    sio_advance(1000);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 88u);
    sio_advance(88 + 170);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(SioTimingTest, TxEnableFallingDropsTheTransfer) {
    connect_digital();
    ctrl(kSelectPort0);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    ctrl(SIO_CTRL_SELECT);
    EXPECT_EQ(sio_peek_stat() & 0x5, 0x5);
    EXPECT_EQ(g_sio_timing_active, 0);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), 0);
    EXPECT_EQ(g_sio.xfer.bus_byte_index, 2u) << "still selected: the selection's byte count stays";
}

TEST_F(SioTimingTest, LegacyCountdownRaisesOnTheLastStep) {
    g_sio.xfer.legacy_pending = 1;
    g_sio.xfer.legacy_countdown = 2;
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 2u);
    sio_tick(0);
    EXPECT_FALSE(irq7());
    sio_tick(0);
    EXPECT_TRUE(irq7());
    EXPECT_EQ(sio_peek_stat() & 0x285, 0x285);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

// A poll's I_STAT reader steps the countdown as the dispatched read does:
// the same value, count, countdown and interrupt, at every width.
TEST_F(SioTimingTest, IstatQuietReaderTicksTheCountdownAsTheDispatchedRead) {
    struct State {
        uint32_t value, istat;
        int countdown;
        bool pending;
        uint64_t accesses;
    };
    struct Case {
        bool pending;
        int countdown;
    } countdowns[] = {{false, 0}, {false, 3}, {true, 0}, {true, 3}, {true, 1}};
    struct Read {
        int width;
        uint32_t addr;
    } reads[] = {{4, 0x1F801070u}, {2, 0x1F801070u}, {2, 0x1F801072u}, {1, 0x1F801070u}, {1, 0x1F801073u}};
    for (const Case& c : countdowns) {
        for (const Read& r : reads) {
            SCOPED_TRACE(::testing::Message() << c.pending << " " << c.countdown << " w" << r.width << std::hex
                                              << " @0x" << r.addr);
            auto read = [&](bool quiet) {
                fresh_port();
                i_stat = 0xABCD0705u;
                g_sio.xfer.legacy_pending = c.pending;
                g_sio.xfer.legacy_countdown = c.countdown;
                const uint64_t n0 = g_mmio_access_count;
                const uint32_t v = quiet ? mmio_quiet_reader(r.addr, r.width)(r.addr)
                                         : mmio_read_quiet_again(r.addr, r.width);
                return State{v, i_stat, g_sio.xfer.legacy_countdown, bool(g_sio.xfer.legacy_pending),
                             g_mmio_access_count - n0};
            };
            const State want = read(false), got = read(true);
            EXPECT_EQ(got.value, want.value);
            EXPECT_EQ(got.istat, want.istat);
            EXPECT_EQ(got.countdown, want.countdown);
            EXPECT_EQ(got.pending, want.pending);
            EXPECT_EQ(got.accesses, want.accesses);
        }
    }
}

// A held poll's turns count I_STAT's later reads at once only where each
// would read the same and move nothing: no serial countdown due, no trace,
// and I_STAT's own reader (or a serial register's: see below). Otherwise
// nothing is counted.
TEST_F(SioTimingTest, IstatReadsCountedAtOnceOnlyWhereTheyChangeNothing) {
    struct Case {
        const char* name;
        uint32_t addr;
        int width;
        bool pending;
        int countdown;
        bool trace;
        bool counted;
    } cases[] = {
        {"word, nothing due", 0x1F801070u, 4, false, 0, false, true},
        {"upper half, nothing due", 0x1F801072u, 2, false, 0, false, true},
        {"byte, countdown off with a count", 0x1F801073u, 1, false, 3, false, true},
        {"pending at 0", 0x1F801070u, 4, true, 0, false, true},
        {"countdown due", 0x1F801070u, 4, true, 3, false, false},
        {"countdown due at its last read", 0x1F801070u, 2, true, 1, false, false},
        {"traced", 0x1F801070u, 4, false, 0, true, false},
        {"I_MASK", 0x1F801074u, 4, false, 0, false, false},
        {"serial status", kStat, 4, false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_port();
        i_stat = 0xABCD0705u;
        g_sio.xfer.legacy_pending = c.pending;
        g_sio.xfer.legacy_countdown = c.countdown;
        g_debug_mmio_trace = c.trace;
        g_sio_counters.accesses = 0;  // no debugger poll among the serial reads
        const uint64_t n0 = g_mmio_access_count;
        const int counted = mmio_quiet_reads_again(mmio_quiet_reader(c.addr, c.width), 1000);
        g_debug_mmio_trace = 0;
        EXPECT_EQ(counted, c.counted ? 1 : 0);
        EXPECT_EQ(g_mmio_access_count - n0, c.counted ? 1000u : 0u);
        EXPECT_EQ(i_stat, 0xABCD0705u);
        EXPECT_EQ(g_sio.xfer.legacy_countdown, c.countdown);
        EXPECT_EQ(bool(g_sio.xfer.legacy_pending), c.pending);
    }
}

int g_polls;
void count_poll() { ++g_polls; }

// A held poll's later reads of a serial register, counted at once where
// allowed, leave the port as the reads one by one would: the same counts,
// debugger polls, status and acknowledge. Refused wherever a read would
// move more than its count.
TEST_F(SioTimingTest, SerialReadsCountedAtOnceLeaveWhatTheReadsOneByOneWould) {
    struct Case {
        const char* name;
        uint32_t addr;
        int width;
        uint32_t accesses;  // the port's count before the first read
        int32_t ack_reads, pulse;
        bool pending, stat_moved, trace, counted;
    } cases[] = {
        {"status half", kStat, 2, 0, 0, 0, false, false, false, true},
        {"status word", kStat, 4, 100, 0, 0, false, false, false, true},
        {"status byte", kStat, 1, 100, 0, 0, false, false, false, true},
        {"mode byte", kMode + 2, 1, 100, 0, 0, false, false, false, true},
        {"control", kCtrl, 2, 100, 0, 0, false, false, false, true},
        {"port 1 baud", 0x1F80105Eu, 2, 100, 0, 0, false, false, false, true},
        {"last read just before a poll", kStat, 2, 1013, 0, 0, false, false, false, true},
        {"a read reaches a poll", kStat, 2, 1014, 0, 0, false, false, false, false},
        {"first read at a poll", kStat, 2, 1023, 0, 0, false, false, false, true},
        {"acknowledge seen by a count of reads", kStat, 2, 100, 2, 0, false, false, false, false},
        {"acknowledge's last read", kStat, 2, 100, 1, 0, false, false, false, true},
        {"pulse", kStat, 2, 100, 0, 5, false, false, false, false},
        {"countdown due", kStat, 2, 100, 0, 0, true, false, false, false},
        {"status moved since the read", kStat, 2, 100, 0, 0, false, true, false, false},
        {"traced", kStat, 2, 100, 0, 0, false, false, true, false},
        {"data byte", kData + 1, 1, 100, 0, 0, false, false, false, false},
    };
    constexpr uint64_t kMore = 9;
    DebugHooks hooks = *g_debug_hooks;
    hooks.poll = count_poll;
    hooks.trace_mmio_read = [](uint32_t, uint32_t, int) {};
    debug_hooks_set(&hooks);
    struct State {
        uint32_t accesses;
        uint64_t mmio;
        int polls;
        uint16_t stat;
        int32_t ack_reads, countdown;
        uint8_t rx_ready;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool at_once, int* counted) {
            fresh_port();
            (void)sio_read(kStat);  // the status as last read
            g_sio.xfer.ack_visible_reads = c.ack_reads;
            g_sio.xfer.ack_pulse = c.pulse;
            g_sio.xfer.legacy_pending = c.pending;
            g_sio.xfer.legacy_countdown = c.pending ? 50 : 0;
            g_sio_counters.accesses = c.accesses;
            g_debug_mmio_trace = c.trace;
            g_polls = 0;
            const uint64_t n0 = g_mmio_access_count;
            const MmioQuietRead reader = mmio_quiet_reader(c.addr, c.width);
            reader(c.addr);
            if (c.stat_moved) g_sio.stat ^= SIO_STAT_ACK;
            *counted = at_once && mmio_quiet_reads_again(reader, kMore);
            if (!*counted)
                for (uint64_t i = 0; i < kMore; ++i) reader(c.addr);
            g_debug_mmio_trace = 0;
            return State{g_sio_counters.accesses,          g_mmio_access_count - n0,
                         g_polls,                          g_sio.stat,
                         g_sio.xfer.ack_visible_reads,     g_sio.xfer.legacy_countdown,
                         uint8_t(g_sio.stat & SIO_STAT_RX_READY)};
        };
        int counted = 0, unused = 0;
        const State want = run(false, &unused), got = run(true, &counted);
        EXPECT_EQ(counted, c.counted ? 1 : 0);
        EXPECT_EQ(got.accesses, want.accesses);
        EXPECT_EQ(got.mmio, want.mmio);
        EXPECT_EQ(got.polls, want.polls);
        EXPECT_EQ(got.stat, want.stat);
        EXPECT_EQ(got.ack_reads, want.ack_reads);
        EXPECT_EQ(got.countdown, want.countdown);
        EXPECT_EQ(got.rx_ready, want.rx_ready);
    }
    debug_hooks_set(nullptr);
}

TEST_F(SioTimingTest, DeselectKeepsCardFlagAndBufferButForgetsTheCommand) {
    ctrl(kSelectPort0);
    g_sio.device = SIO_ADDR_CARD;
    g_sio.card_slot = 0;
    g_sio.card.state = 14;
    g_sio.card.flag = 0x00;
    g_sio.slots[0].state = 14;
    g_sio.slots[0].command = 'W';
    g_sio.slots[0].index = 9;
    g_sio.slots[0].buffer[5] = 0x77;
    g_sio.slots[1].state = 3;
    ASSERT_EQ(sio_card_protocol_active(), 1);
    ctrl(0);
    EXPECT_EQ(g_sio.slots[0].flag, 0x00);
    EXPECT_EQ(g_sio.slots[0].buffer[5], 0x77);
    EXPECT_EQ(g_sio.slots[0].command, 0);
    EXPECT_EQ(g_sio.slots[0].index, 0);
    EXPECT_EQ(g_sio.slots[1].flag, 0x08);
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(g_sio.device, SIO_ADDR_NONE);
}

TEST_F(SioTimingTest, CardProbeWithoutACard) {
    const uint32_t probes = g_sio_counters.mc_probes;
    connect_digital();
    ctrl(kSelectPort0);
    const Exchanged probe = exchange(0x81);
    EXPECT_EQ(probe.rx, 0xFF);
    EXPECT_FALSE(probe.ack);
    EXPECT_EQ(g_sio_counters.mc_probes - probes, 1u);
    const Exchanged next = exchange(0x01);
    EXPECT_TRUE(next.ack) << "after a finished card exchange 0x01 addresses the pad";
}

TEST_F(SioTimingTest, AckModelKeepsACardSelectionAwayFromThePad) {
    struct Case {
        const char* model;
        bool pad_answers;
    };
    const Case cases[] = {{"", true}, {"nymashock-1.29.0-dualshock", false}, {"octoshock-2.2.2-digital", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", c.model, 1);
        fresh_port();
        connect_digital();
        ctrl(kSelectPort0);
        EXPECT_FALSE(exchange(0x81).ack);
        EXPECT_EQ(exchange(0x01).ack, c.pad_answers);
        EXPECT_EQ(exchange(0x42).ack, c.pad_answers);
        ctrl(0);
        ctrl(kSelectPort0);
        EXPECT_TRUE(exchange(0x01).ack) << "the next selection reaches the pad";
        ctrl(0);
    }
}

TEST_F(SioTimingTest, ReferenceAckModelPulses) {
    struct Case {
        const char* model;
        int pad_type;
        uint32_t delay;
        bool pulse;
    };
    const Case cases[] = {
        {"octoshock-2.2.2-digital", SIO_PAD_DIGITAL, 64, true},
        {"octoshock-2.2.2-digital", SIO_PAD_ANALOG, 170, false},
        {"nymashock-1.29.0-dualshock", SIO_PAD_ANALOG, 64, true},
        {"nymashock-2.8-gamepad", SIO_PAD_DIGITAL, 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " type " + std::to_string(c.pad_type));
        setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", c.model, 1);
        fresh_port();
        connect_digital();
        sio_set_pad_type(0, c.pad_type, 0x80, 0x80, 0x80, 0x80);
        ctrl(kSelectPort0);
        sio_write(kData, 0x01);
        sio_advance(1088);
        sio_read(kData);
        EXPECT_EQ(sio_cycles_to_irq(0xFF), c.delay);
        sio_advance(c.delay);
        EXPECT_TRUE(irq7());
        EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
        if (c.pulse) {
            EXPECT_EQ(sio_peek_ack_visible_reads(), 0);
            EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "the pulse is no deadline";
            sio_advance(31);
            EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
            sio_advance(1);
            EXPECT_EQ(sio_peek_stat() & SIO_STAT_ACK, 0) << "the line drops after 32 cycles";
            ctrl(kSelectPort0 | SIO_CTRL_ACK);
        } else {
            EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
        }
    }
    unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");
}

TEST_F(SioTimingTest, SynchronousReceive) {
    fresh_port(1);
    connect_digital();
    sio_set_pad_state_slot(0, 0x1234);
    ctrl(kSelectPort0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF) << "answered at the write";
    EXPECT_EQ(sio_peek_stat() & (SIO_STAT_TX_READY | SIO_STAT_TX_DONE | SIO_STAT_ACK), 0);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1258u);
    sio_advance(1257);
    EXPECT_FALSE(irq7());
    sio_advance(1);
    EXPECT_TRUE(irq7());
    EXPECT_NE(sio_peek_stat() & SIO_STAT_ACK, 0);
    ctrl(kSelectPort0 | SIO_CTRL_ACK);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_read(kData), 0x41u);
    ctrl(kSelectPort0 | SIO_CTRL_ACK);
    sio_write(kData, 0x00);
    EXPECT_EQ(sio_read(kData), 0x5Au);
    ctrl(0);
    EXPECT_EQ(sio_peek_stat() & 0x5, 0x5) << "deselect sets TX ready again";

    ctrl(kSelectPort1);  // nothing on port 1: no ACK, nothing scheduled
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_stat() & 0x85, 0x05);
    EXPECT_EQ(g_sio_timing_active, 0);
}

using SioModelDeathTest = SioTest;

TEST_F(SioModelDeathTest, UnknownModelNamesStopTheProcess) {
    struct Case {
        const char* var;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-x", "Unsupported pad command model: pin-x"},
        {"PSX_INPUT_ROUTE_CARD_MODEL", "other", "Unsupported input route card model: other"},
        {"PSX_INPUT_ROUTE_PAD_ACK_MODEL", "bogus", "Unsupported input route pad ACK model: bogus"},
    };
    for (const Case& c : cases) {
        setenv(c.var, c.value, 1);
        EXPECT_DEATH(sio_init(), c.message);
        unsetenv(c.var);
    }
    setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "octoshock-2.2.2-digital", 1);
    setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
    EXPECT_DEATH(sio_init(), "Source pad ACK timing requires cycle-paced RX");
    clear_model_env();
    setenv("PSX_INPUT_ROUTE_MODE_MODEL", "anything", 1);
    setenv("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL", "pin-f", 1);
    sio_init();  // an unknown mode model is simply off
    EXPECT_EQ(g_sio.mode_model, 0);
    EXPECT_EQ(g_sio.pad_cmd_model, 1);
}

}  // namespace
