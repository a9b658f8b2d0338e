#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/irq_state_sections.h"
#include "core/reference_timing.h"
#include "kernel_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Golden sections are hex text under fixtures/core ('#' starts a comment
// line). A mismatch writes what was produced beside the golden.
Bytes golden(const std::string& name) {
    std::ifstream f(std::string(KX_FIXTURE_DIR) + "/core/" + name + ".hex");
    Bytes out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ss(line);
        std::string tok;
        while (ss >> tok) out.push_back(uint8_t(std::stoul(tok, nullptr, 16)));
    }
    return out;
}

void expect_golden(const std::string& name, const Bytes& got) {
    const Bytes want = golden(name);
    ASSERT_FALSE(want.empty()) << name;
    if (got == want) return;
    std::ofstream o(std::string(KX_FIXTURE_DIR) + "/core/" + name + ".got.hex");
    for (size_t i = 0; i < got.size(); ++i) o << std::hex << (got[i] >> 4) << (got[i] & 15) << ((i % 16 == 15) ? "\n" : " ");
    ADD_FAILURE() << name << " differs from its golden; wrote " << name << ".got.hex";
}

int32_t g_fake_sio_seq = 0;
int32_t fake_sio_seq() { return g_fake_sio_seq; }
int fake_sio_card() { return 0; }

class IrqStateSectionsTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        saved_field = *interrupts_field_clock();
        saved_raster = *interrupts_raster_record();
        saved_t1 = *timers_source_timer1();
        saved_t2 = *timers_source_timer2();
        interrupts_set_test_sio(fake_sio_seq, fake_sio_card);
        interrupts_init();
        psx_reference_timing_test_switches(0, 0, 0);
        interrupts_resync_after_restore();  // drops any mark an earlier test left
    }
    void TearDown() override {
        *interrupts_field_clock() = saved_field;
        *interrupts_raster_record() = saved_raster;
        *interrupts_raster_undelivered() = 0;
        *timers_source_timer1() = saved_t1;
        *timers_source_timer2() = saved_t2;
        psx_reference_timing_test_switches(0, 0, 0);
        interrupts_set_test_sio(nullptr, nullptr);
        psx_exceptions_reset();
        KernelTest::TearDown();
    }
    static Bytes raster_bytes() {
        Bytes b(PSX_RASTER_WIRE_BYTES);
        interrupts_raster_wire_write(b.data());
        return b;
    }
    PsxFieldClock saved_field;
    PsxRasterRecord saved_raster;
    PsxTimer1SourceClock saved_t1;
    PsxTimer2SourceClock saved_t2;
};

TEST_F(IrqStateSectionsTest, SchedulerSection) {
    install_tcbs(4, tcb(0));
    psx_scheduler_set_return_tcb(tcb(2));
    Bytes b(PSX_SCHEDULER_SECTION_BYTES);
    psx_scheduler_snapshot_write(b.data(), b.size());
    expect_golden("scheduler_section", b);

    struct Case {
        const char* name;
        uint32_t tcb;
        int pad_at;  // -1 none
        size_t size;
        int ok;
    } cases[] = {
        {"valid TCB", tcb(2), -1, 16, 1},
        {"no TCB", 0, -1, 16, 1},
        {"8 bytes past a TCB", tcb(1) + 8, -1, 16, 0},
        {"past the table", tcb(4), -1, 16, 0},
        {"below the table", kTcbBase - PSX_TCB_SIZE, -1, 16, 0},
        {"non-zero padding", tcb(1), 15, 16, 0},
        {"short", tcb(1), -1, 15, 0},
        {"long", tcb(1), -1, 17, 0},
    };
    for (const Case& c : cases) {
        Bytes x(17, 0);
        for (int k = 0; k < 4; ++k) x[size_t(k)] = uint8_t(c.tcb >> (8 * k));
        if (c.pad_at >= 0) x[size_t(c.pad_at)] = 1;
        EXPECT_EQ(psx_scheduler_snapshot_validate(x.data(), c.size, &cpu), c.ok) << c.name;
        psx_scheduler_set_return_tcb(0x12345678);
        EXPECT_EQ(psx_scheduler_snapshot_read(x.data(), c.size, &cpu), c.ok) << c.name;
        EXPECT_EQ(psx_scheduler_return_tcb(), c.ok ? c.tcb : 0x12345678u) << c.name;
    }
    // A read clears the run loop's pending escape.
    if (psx_scheduler_arm_resume(0x80010000u)) {
        ASSERT_EQ(psx_scheduler_top_level_resume_active(), 1);
        ASSERT_EQ(psx_scheduler_snapshot_read(b.data(), b.size(), &cpu), 1);
        EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
        EXPECT_EQ(psx_scheduler_escape_code(), 0u);
    }
}

TEST_F(IrqStateSectionsTest, TimingWireSection) {
    *interrupts_raster_undelivered() = 1;
    interrupts_sio_timing_set(5, 0x100000002ull);
    const PsxExcTiming t = {0x300000004ull, 0x80010000u, 0x80020000u, 0xC0000000u, 0x80100000u, 0x801000C0u, 1};
    psx_exceptions_timing_set(&t);
    Bytes b(interrupts_timing_wire_bytes());
    ASSERT_EQ(b.size(), 64u);
    interrupts_timing_wire_write(b.data());
    expect_golden("irq_timing_wire", b);

    psx_exceptions_reset();
    interrupts_sio_timing_set(0, 0);
    *interrupts_raster_undelivered() = 0;
    *interrupts_field_clock() = PsxFieldClock{};
    Bytes x = b;
    x[60] = 7;  // pending is read back as 0 or 1
    ASSERT_EQ(interrupts_timing_wire_read(x.data(), x.size()), 1);
    Bytes again(64);
    interrupts_timing_wire_write(again.data());
    EXPECT_EQ(again, b);

    struct Bad {
        const char* name;
        size_t size;
        size_t poke_at;
        uint8_t poke;
    } bad[] = {{"short", 63, 0, 0x70}, {"long", 65, 0, 0x70}, {"two undelivered VBlanks", 64, 16, 2}};
    for (const Bad& c : bad) {
        Bytes y = b;
        y.resize(65);
        y[c.poke_at] = c.poke;
        y[0] = 0x71;
        EXPECT_EQ(interrupts_timing_wire_read(y.data(), c.size), 0) << c.name;
        EXPECT_EQ(interrupts_field_clock()->fraction, 103280u) << c.name << ": nothing changed";
    }
    EXPECT_EQ(interrupts_timing_wire_read(nullptr, 64), 0);
}

TEST_F(IrqStateSectionsTest, RasterRecordValidation) {
    PsxRasterRecord& r = *interrupts_raster_record();
    r.raster_cycle = 1;
    r.fraction = 38360;
    const Bytes good = raster_bytes();
    expect_golden("raster_wire", good);
    ASSERT_EQ(interrupts_raster_wire_read(good.data(), good.size()), 1);

    // Field offsets in the 80-byte record.
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"clocks left 0", 20, 0},       {"clocks left 3214", 20, 3214}, {"segment 2", 24, 2},
        {"tail longer than 200", 24, 1}, {"parity 2", 28, 2},           {"line past the field", 32, 263},
        {"lines 264", 36, 264},         {"field 2", 40, 2},            {"PAL display mode", 44, 0x08},
        {"range first 1024", 48, 1024}, {"range end 1024", 52, 1024},  {"in VBlank 2", 56, 2},
        {"display line 512", 64, 512},  {"displayed lines 512", 68, 512}, {"VRAM line 512", 72, 512},
        {"interlace base 2", 76, 2},
    };
    for (const Case& c : cases) {
        Bytes x = good;
        for (int k = 0; k < 4; ++k) x[c.offset + size_t(k)] = uint8_t(c.value >> (8 * k));
        EXPECT_EQ(interrupts_raster_wire_read(x.data(), x.size()), 0) << c.name;
    }
    // A tail of 200 clocks and 262 lines are fine.
    Bytes tail = good;
    tail[20] = 200;
    tail[21] = 0;
    tail[24] = 1;
    tail[36] = 0x06;
    EXPECT_EQ(interrupts_raster_wire_read(tail.data(), tail.size()), 1);
    // The last rise may not lie after the raster cycle.
    Bytes rise = good;
    rise[8] = 2;
    EXPECT_EQ(interrupts_raster_wire_read(rise.data(), rise.size()), 0);

    Bytes off = good;
    off[16] = 0xE0;  // 38,368
    testing::internal::CaptureStderr();
    EXPECT_EQ(interrupts_raster_wire_read(off.data(), off.size()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[raster-wire] refusing raster state: fraction 38368 inconsistent with cycle 1 (want 38360)\n");
    EXPECT_EQ(interrupts_raster_wire_read(good.data(), 79), 0);
}

TEST_F(IrqStateSectionsTest, SourceProfileRecord) {
    EXPECT_EQ(interrupts_source_snapshot_bytes(), 0u);
    EXPECT_EQ(interrupts_source_snapshot_read(nullptr, 0, 1), 1) << "absent while the profile is off";
    EXPECT_EQ(interrupts_source_snapshot_read(nullptr, 92, 1), 0);

    psx_reference_timing_test_switches(1, 0, 0);
    PsxRasterRecord& r = *interrupts_raster_record();
    r.raster_cycle = 1;
    r.fraction = 38360;
    ASSERT_EQ(interrupts_source_snapshot_bytes(), 92u);
    Bytes b(92);
    interrupts_source_snapshot_write(b.data());
    expect_golden("irq_source_record", b);

    // Without apply only the checks run; with apply the record is taken and
    // the device scheduler recomputes its next service.
    Bytes later = b;
    later[88] = 1;  // interlace base
    later[8] = 1;   // one undelivered VBlank
    psx_next_service_cycle = 12345;
    ASSERT_EQ(interrupts_source_snapshot_read(later.data(), later.size(), 0), 1);
    EXPECT_EQ(r.interlace_base, 0u);
    EXPECT_EQ(psx_next_service_cycle, 12345u);
    ASSERT_EQ(interrupts_source_snapshot_read(later.data(), later.size(), 1), 1);
    EXPECT_EQ(r.interlace_base, 1u);
    EXPECT_EQ(*interrupts_raster_undelivered(), 1u);
    EXPECT_EQ(psx_next_service_cycle, 0u);

    struct Case {
        const char* name;
        size_t offset;
        uint8_t value;
        int status_model;
    } cases[] = {
        {"bad magic", 0, 0x48, 0},
        {"version 3 without the GPUSTAT model", 4, 3, 0},
        {"version 1 with the GPUSTAT model", 4, 1, 1},
        {"two undelivered", 8, 2, 0},
        {"bad raster field", 12 + 40, 2, 0},
    };
    for (const Case& c : cases) {
        psx_reference_timing_test_switches(1, c.status_model, 0);
        Bytes x = b;
        x[c.offset] = c.value;
        EXPECT_EQ(interrupts_source_snapshot_read(x.data(), x.size(), 1), 0) << c.name;
    }
    psx_reference_timing_test_switches(1, 1, 0);
    Bytes v3 = b;
    v3[4] = 3;
    EXPECT_EQ(interrupts_source_snapshot_read(v3.data(), v3.size(), 1), 1);
    EXPECT_EQ(interrupts_source_snapshot_read(v3.data(), 91, 1), 0);
}

TEST_F(IrqStateSectionsTest, TimersSourceWireSection) {
    *timers_source_timer1() = {0x801, 0x1234, 0x2000, -1, 0, 0x1122334455667788ull};
    *timers_source_timer2() = {0x10, 0x258, 100, 3, 1, 1, 5, 1024};
    Bytes b(timers_source_wire_bytes());
    ASSERT_EQ(b.size(), 60u);
    timers_source_wire_write(b.data());
    expect_golden("timers_source_wire", b);
    *timers_source_timer1() = saved_t1;
    *timers_source_timer2() = saved_t2;
    ASSERT_EQ(timers_source_wire_read(b.data(), b.size()), 1);
    Bytes again(60);
    timers_source_wire_write(again.data());
    EXPECT_EQ(again, b);

    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"counter-1 counter beyond 16 bits", 4, 0x10000},
        {"run state 2", 12, 2},
        {"VBlank level 2", 16, 2},
        {"sub-count 8", 40, 8},
        {"deadline 0", 56, 0},
        {"deadline beyond 1,024", 56, 1025},
        {"elapsed past the deadline", 52, 1025},
        {"counter-2 target beyond 16 bits", 36, 0x10000},
    };
    for (const Case& c : cases) {
        Bytes x = b;
        for (int k = 0; k < 4; ++k) x[c.offset + size_t(k)] = uint8_t(c.value >> (8 * k));
        EXPECT_EQ(timers_source_wire_read(x.data(), x.size()), 0) << c.name;
    }
    EXPECT_EQ(timers_source_wire_read(b.data(), 59), 0);
}

TEST_F(IrqStateSectionsTest, ResyncAfterRestore) {
    install_tcbs(4, tcb(0));
    psx_advance_cycles(100000);
    const uint64_t now = psx_get_cycle_count();
    struct Case {
        const char* name;
        bool mark;
        uint64_t cooldown;
        uint32_t old_tcb, new_tcb, pending;
        uint64_t want_cooldown;
        uint32_t want_pending;
    } cases[] = {
        {"no mark clears everything", false, now + 100, tcb(0), tcb(1), 1, 0, 0},
        {"mark keeps the cooldown and the switch", true, now + 100, tcb(0), tcb(1), 7, now + 100, 1},
        {"cooldown beyond 8,192 cycles is cleared", true, now + 8193, tcb(0), tcb(1), 1, 0, 1},
        {"cooldown at 8,192 cycles is kept", true, now + 8192, tcb(0), tcb(1), 0, now + 8192, 0},
        {"switch to a TCB that does not exist", true, 0, tcb(0), tcb(1) + 8, 1, 0, 0},
        {"switch without an old TCB", true, 0, 0, tcb(1), 1, 0, 0},
    };
    for (const Case& c : cases) {
        const PsxExcTiming live = {now + 50, 0x80010000u, 0x80020000u, 0x80000000u, tcb(2), tcb(3), 1};
        psx_exceptions_timing_set(&live);
        if (c.mark) {
            const PsxResumeTiming m = {c.cooldown, 9, now - 5, c.old_tcb, c.new_tcb, c.pending};
            interrupts_resume_timing_set(&m);
        }
        g_fake_sio_seq = 3;
        psx_irq_arm_compiled_resume_pc(0x80030000u);
        g_dirty_safe_resume_pc = 0x80040000u;
        g_cosim_dirty_pump_site = 2;
        g_ls_suppress_record = 4;
        interrupts_resync_after_restore();

        PsxResumeTiming got;
        interrupts_resume_timing_get(&got);
        EXPECT_EQ(got.irq_cooldown, c.want_cooldown) << c.name;
        EXPECT_EQ(got.defer_pending, c.want_pending) << c.name;
        EXPECT_EQ(psx_defer_switch_pending(), int(c.want_pending)) << c.name;
        if (c.want_pending) {
            EXPECT_EQ(got.defer_old_tcb, c.old_tcb) << c.name;
            EXPECT_EQ(got.defer_new_tcb, c.new_tcb) << c.name;
        }
        EXPECT_EQ(got.sio_seq_seen, c.mark ? 9 : 3) << c.name;
        EXPECT_EQ(got.sio_last_activity, c.mark ? now - 5 : now) << c.name;
        EXPECT_EQ(psx_last_irq_check_pc(), 0u) << c.name;
        EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u) << c.name;
        EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull) << c.name;
        EXPECT_EQ(g_dirty_safe_resume_pc, 0u) << c.name;
        EXPECT_EQ(g_cosim_dirty_pump_site, 0u) << c.name;
        EXPECT_EQ(g_ls_suppress_record, 0) << c.name;
        EXPECT_EQ(interrupts_source_irq_slot_live(), 1) << c.name << ": the delay-slot latch is not part of the reset";
    }
    // The mark is used once.
    const PsxResumeTiming m = {now + 10, 0, now, 0, 0, 0};
    interrupts_resume_timing_set(&m);
    interrupts_resync_after_restore();
    interrupts_resync_after_restore();
    PsxResumeTiming got;
    interrupts_resume_timing_get(&got);
    EXPECT_EQ(got.irq_cooldown, 0u);
}

TEST_F(IrqStateSectionsTest, CosimHashAndNegativeControls) {
    interrupts_set_cycles_since_vblank(0x01020304u);
    interrupts_sio_timing_set(0, 0x1112131415161718ull);
    const uint8_t bytes[13] = {4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0};
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    EXPECT_EQ(interrupts_cosim_hash(0xCBF29CE484222325ull), h);
    uint32_t cyc = 0;
    int in_exc = -1;
    interrupts_cosim_dump(&cyc, &in_exc);
    EXPECT_EQ(cyc, 0x01020304u);
    EXPECT_EQ(in_exc, 0);

    struct Case {
        const char* name;
        int (*fn)(const char*);
        int ok;
        const char* message;
    } cases[] = {
        {"timer2_counter", timers_source_perturb, 1, ""},
        {"raster_fraction", interrupts_raster_perturb, 1, "[tas-stateio] negative control: raster.fraction -> 1\n"},
        {"raster_cycle", interrupts_raster_perturb, 1, "[tas-stateio] negative control: raster.cycle -> 1\n"},
        {"raster_rises", interrupts_raster_perturb, 1, "[tas-stateio] negative control: raster.rises -> 1\n"},
        {"", interrupts_raster_perturb, 0, ""},
        {"irq_cooldown", interrupts_timing_perturb, 1, ""},
        {"raster_line", interrupts_raster_perturb, 0, ""},
        {"irq_cooldown", timers_source_perturb, 0, ""},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.fn(c.name), c.ok) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.name;
    }
    EXPECT_EQ(interrupts_raster_perturb(nullptr), 0);
    EXPECT_EQ(timers_source_perturb(nullptr), 0);
    EXPECT_EQ(timers_source_timer2()->counter, saved_t2.counter ^ 1u);
    PsxResumeTiming got;
    interrupts_resume_timing_get(&got);
    EXPECT_EQ(got.irq_cooldown, psx_get_cycle_count() + 1000000u);
}

}  // namespace
