// Machine-state digests on the pad_game guest machine: golden values after
// a fixed number of frames, the fields each digest covers and leaves out,
// the SPU registers-only switch, snapshot telemetry and the pad <-> history
// entry conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "core/checksum.h"
#include "core/scheduler.h"
#include "exec/abi/psx_mod_netplay.h"
#include "mods/title_mod_settings.h"
#include "net/netplay_services.h"
#include "net/session/rollback/netplay_digest.h"
#include "devices/sio_snapshot.h"
#include "state/guest_machine.h"

namespace netplay_digest_test {

uint32_t crc_of_words(const uint32_t* words, size_t n) {
    uint8_t bytes[32];
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
    return crc32_compute(bytes, 4 * n);
}

class DigestMachine : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        netplay_digest_test_reread_env();
        std::string why;
        ASSERT_TRUE(machine_.boot(&why)) << why;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(machine_.run_frame());
    }
    void TearDown() override {
        machine_.shut();
        unsetenv("PSX_RB_SPU_DIG_REGS_ONLY");
        netplay_digest_test_reread_env();
    }
    kxstate::GuestMachine machine_;
};

// Two builds agree only while these values stay put: a change here changes
// what peers compare, so it must be deliberate.
TEST_F(DigestMachine, GoldenValuesAfterTwentyFrames) {
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(&machine_.cpu, &p);
    NetplaySioDigestParts sio{};
    netplay_sio_digest_parts(&sio);
    struct Golden {
        const char* name;
        uint32_t got, want;
    } const golden[] = {
        {"cpu", p.cpu, 0x9BE6CDEFu},
        {"clock", p.clock, 0x79D31D96u},
        {"timer", p.timer, 0x1AD7BDF8u},
        {"ram", p.ram, 0x82D3478Bu},
        {"dirty", p.dirty, 0x758D6336u},
        {"core", p.core, 0x8F06120Cu},
        {"cdrom", netplay_cdrom_digest(), 0x3E4EEBA7u},
        {"av", netplay_av_digest(), 0x637E7346u},
        {"spu_regs", netplay_spu_regs_digest(), 0x525BBB67u},
        {"spu", netplay_spu_digest(), 0x342B9AA6u},
        {"mdec", netplay_mdec_digest(), 0x12C3A1E5u},
        {"aux", netplay_aux_digest(), 0x5107803Bu},
        {"spad", netplay_spad_digest(), 0xEFB5AF2Eu},
        {"dma", netplay_dma_digest(), 0x60314668u},
        {"sio", netplay_sio_digest(), 0x38A97BB0u},
        {"ext", netplay_baseline_ext_digest(), 0x1CDD46A3u},
        {"master", netplay_master_digest(&machine_.cpu), 0xFDB3E242u},
        {"sio_part0", sio.part[0], 0xADE16BC4u},
        {"sio_part4", sio.part[4], 0x141A84BCu},
    };
    for (const Golden& g : golden) EXPECT_EQ(g.got, g.want) << g.name << " got 0x" << std::hex << g.got;
    EXPECT_EQ(p.mod, 0u);
    EXPECT_EQ(netplay_core_digest(&machine_.cpu), p.core);
}

TEST_F(DigestMachine, CpuDigestCoversSrCauseEpcButNoOtherCop0Register) {
    NetplayCoreDigestParts base{};
    netplay_core_digest_parts(&machine_.cpu, &base);
    struct Case {
        int reg;
        bool changes;
    } const cases[] = {{PSX_COP0_BADVADDR, false}, {PSX_COP0_PRID, false}, {3, false},
                       {PSX_COP0_SR, true},        {PSX_COP0_CAUSE, true}, {PSX_COP0_EPC, true}};
    for (const Case& c : cases) {
        CPUState cpu = machine_.cpu;
        cpu.cop0[c.reg] ^= 0x00010000u;
        NetplayCoreDigestParts p{};
        netplay_core_digest_parts(&cpu, &p);
        EXPECT_EQ(p.cpu != base.cpu, c.changes) << "cop0 " << c.reg;
        EXPECT_EQ(p.core != base.core, c.changes) << "cop0 " << c.reg;
        EXPECT_EQ(p.ram, base.ram);
    }
    CPUState cpu = machine_.cpu;
    cpu.load_delay_armed ^= 1;
    cpu.muldiv_ready_cycle += 5;
    EXPECT_EQ(netplay_core_digest(&cpu), base.core);
}

uint64_t mod_digest() { return 0x1234567890ABCDEFull; }
const PSXModNetplayProfile kModProfile = [] {
    PSXModNetplayProfile p{};
    p.id = "digest-test";
    p.version = "1";
    p.state_digest = mod_digest;
    return p;
}();
const PSXModNetplayProfile* select_mod() { return &kModProfile; }

TEST_F(DigestMachine, CoreIsTheCrcOfFiveWordsOrSixWithAModDigest) {
    NetplayCoreDigestParts p{};
    netplay_core_digest_parts(&machine_.cpu, &p);
    const uint32_t five[5] = {p.cpu, p.clock, p.timer, p.ram, p.dirty};
    EXPECT_EQ(p.core, crc_of_words(five, 5));

    const uint32_t pair[2] = {p.core, netplay_cdrom_digest()};
    EXPECT_EQ(netplay_master_digest(&machine_.cpu), crc_of_words(pair, 2));

    ASSERT_EQ(psx_mod_register_netplay_profile(&kModProfile), 1);
    psx_mod_netplay_set_profile_selector(select_mod);
    ASSERT_EQ(psx_mod_netplay_profile(), &kModProfile);
    NetplayCoreDigestParts m{};
    netplay_core_digest_parts(&machine_.cpu, &m);
    psx_mod_netplay_set_profile_selector(nullptr);
    mod_netplay_test_reset_profiles();
    EXPECT_EQ(m.mod, uint32_t(mod_digest()));
    const uint32_t six[6] = {m.cpu, m.clock, m.timer, m.ram, m.dirty, m.mod};
    EXPECT_EQ(m.core, crc_of_words(six, 6));
}

TEST(NetplayDigest, NullCpuGivesZeroes) {
    NetplayCoreDigestParts p;
    std::memset(&p, 0xAB, sizeof p);
    netplay_core_digest_parts(nullptr, &p);
    const NetplayCoreDigestParts zero{};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof p), 0);
    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    netplay_sio_digest_parts(nullptr);  // untouched, no crash
}

TEST_F(DigestMachine, SpuRegistersOnlyOnlyForExactlyOne) {
    const uint32_t regs = netplay_spu_regs_digest(), spu = netplay_spu_digest();
    const uint32_t aux = netplay_aux_digest(), ext = netplay_baseline_ext_digest();
    struct Case {
        const char* value;
        bool on;
    } const cases[] = {{"10", false}, {"yes", false}, {"", false}, {"1", true}};
    for (const Case& c : cases) {
        setenv("PSX_RB_SPU_DIG_REGS_ONLY", c.value, 1);
        netplay_digest_test_reread_env();
        testing::internal::CaptureStderr();
        const uint32_t s = netplay_spu_digest();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("REGS-ONLY") != std::string::npos, c.on) << c.value;
        EXPECT_EQ(netplay_spu_regs_digest(), regs) << c.value;
        EXPECT_EQ(s != spu, c.on) << c.value;
        EXPECT_EQ(netplay_aux_digest() != aux, c.on) << c.value;
        EXPECT_EQ(netplay_baseline_ext_digest() != ext, c.on) << c.value;
        if (c.on) {
            const uint32_t word[1] = {regs};
            EXPECT_EQ(s, crc_of_words(word, 1));
        }
    }
}

TEST_F(DigestMachine, SioPartsSplitTheSectionAndTheDigestLeavesTheMetadataOut) {
    const uint32_t bytes = sio_snapshot_bytes();
    ASSERT_GT(bytes, 0u);
    std::vector<uint8_t> section(bytes);
    ASSERT_TRUE(sio_snapshot_write(section.data()));
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    ASSERT_EQ(ends[4], bytes);
    NetplaySioDigestParts parts{};
    netplay_sio_digest_parts(&parts);
    uint32_t from = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(parts.part[i], crc32_compute(section.data() + from, ends[i] - from)) << "part " << i;
        from = ends[i];
    }
    EXPECT_EQ(netplay_sio_digest(), crc32_compute(section.data(), ends[3]));
}

TEST_F(DigestMachine, TelemetryLinePrintedOnEverySixtyFourthSave) {
    rbe_snap_ring* ring = rbe_snap_ring_create(4);
    ASSERT_NE(ring, nullptr);
    testing::internal::CaptureStderr();
    for (uint32_t tick = 1; tick <= 128; ++tick) ASSERT_EQ(netplay_snap_ring_save(ring, tick, &machine_.cpu, 1, 2), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    int lines = 0;
    for (size_t at = err.find("kestrix: rb snap tele n="); at != std::string::npos;
         at = err.find("kestrix: rb snap tele n=", at + 1)) {
        ++lines;
        const unsigned n = unsigned(std::strtoul(err.c_str() + at + 24, nullptr, 10));
        EXPECT_EQ(n % 64, 0u) << n;
    }
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(netplay_snap_ring_save(nullptr, 1, &machine_.cpu, 1, 2), 0);
    EXPECT_EQ(netplay_snap_ring_save(ring, 1, nullptr, 1, 2), 0);
    rbe_snap_ring_destroy(ring);
}

// The container does not carry the cycles since VBlank (part of the clock
// digest), so the clock part is left out of the comparison. The digest is
// taken as a netplay frame takes it, with the devices up to the counter, as
// the save brings them.
TEST_F(DigestMachine, RingSaveAndLoadPutTheMachineBack) {
    rbe_snap_ring* ring = rbe_snap_ring_create(4);
    ASSERT_NE(ring, nullptr);
    psx_devices_catch_up();
    NetplayCoreDigestParts before{};
    netplay_core_digest_parts(&machine_.cpu, &before);
    ASSERT_EQ(netplay_snap_ring_save(ring, 7, &machine_.cpu, 1, 2), 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(machine_.run_frame());
    EXPECT_NE(netplay_core_digest(&machine_.cpu), before.core);
    EXPECT_EQ(netplay_snap_ring_load(ring, 8, &machine_.cpu, 1, 2), 0);
    EXPECT_NE(netplay_snap_ring_load(ring, 7, &machine_.cpu, 1, 2), 0);
    NetplayCoreDigestParts after{};
    netplay_core_digest_parts(&machine_.cpu, &after);
    EXPECT_EQ(after.cpu, before.cpu);
    EXPECT_EQ(after.timer, before.timer);
    EXPECT_EQ(after.ram, before.ram);
    EXPECT_EQ(after.dirty, before.dirty);
    rbe_snap_ring_destroy(ring);
}

// The audit file is opened once per process, so the save runs in a fresh
// one (the threadsafe style starts the test program again).
TEST_F(DigestMachine, AuditFileListsEverySectionWithSmallPayloadsInFull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child starts the test again, so the folder is named by the parent
    // and handed down in the environment.
    if (!std::getenv("KX_SNAP_AUDIT_TEST_DIR"))
        setenv("KX_SNAP_AUDIT_TEST_DIR",
               (std::filesystem::temp_directory_path() / ("kx-snap-audit-" + std::to_string(::getpid()))).c_str(), 1);
    const std::filesystem::path dir = std::getenv("KX_SNAP_AUDIT_TEST_DIR");
    std::filesystem::create_directories(dir);
    EXPECT_EXIT(
        {
            setenv("PSX_RB_SNAP_AUDIT", dir.c_str(), 1);
            rbe_snap_ring* ring = rbe_snap_ring_create(4);
            const int ok = netplay_snap_ring_save(ring, 3, &machine_.cpu, 1, 2);
            std::exit(ok == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::string line;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("snap-audit-p", 0), 0u);
        std::ifstream in(entry.path());
        std::getline(in, line);
    }
    std::filesystem::remove_all(dir);
    unsetenv("KX_SNAP_AUDIT_TEST_DIR");
    ASSERT_EQ(line.rfind("L 3 ", 0), 0u) << line.substr(0, 80);
    // The CPU section is small and listed in full; RAM (over 4 KiB) and the
    // instruction cache by their CRC only.
    EXPECT_NE(line.find(" 1:"), std::string::npos);
    const size_t cpu = line.find(" 1:");
    EXPECT_EQ(line[cpu + 11], '=');
    const size_t ram = line.find(" 3:");
    ASSERT_NE(ram, std::string::npos);
    EXPECT_EQ(line[ram + 11], ' ');
    const size_t icache = line.find(" 6:");
    ASSERT_NE(icache, std::string::npos);
    EXPECT_EQ(line[icache + 11], ' ');
}

TEST(NetplayDigest, PadEntryRoundTrip) {
    PsxNetPad pad;
    pad.buttons = 0xBFFE;
    pad.a0 = 0x10;
    pad.a1 = 0xF0;
    pad.a2 = 0x22;
    pad.a3 = 0x33;
    pad.mode = 1;
    pad.present = 1;
    rnet_ih_entry e;
    std::memset(&e, 0xCC, sizeof e);
    netplay_ih_pad_to_frame(&pad, 42, 1, &e);
    EXPECT_EQ(e.tick, 42u);
    EXPECT_EQ(e.predicted, 1);
    EXPECT_EQ(e.present, 1);
    EXPECT_EQ(e.reserved[0] | e.reserved[1] | e.reserved[2], 0);
    PsxNetPad normalised = pad;
    psx_netplay_normalize_pad(&normalised);
    EXPECT_EQ(e.axis0, int8_t(normalised.a0 ^ 0x80));
    PsxNetPad back;
    netplay_ih_frame_to_pad(&e, &back);
    EXPECT_EQ(std::memcmp(&back, &normalised, sizeof back), 0);
    EXPECT_EQ(back.present, 1);

    // Without a pad: all buttons up, axes 0-1 centred and axes 2-3 zero (not
    // the neutral 0x80); read back in digital mode, all four are centred.
    netplay_ih_pad_to_frame(nullptr, 5, 0, &e);
    EXPECT_EQ(e.buttons, 0xFFFF);
    EXPECT_EQ(e.predicted, 0);
    EXPECT_EQ(e.axis0, 0);
    EXPECT_EQ(e.axis2, 0x00);
    EXPECT_EQ(e.axis3, 0x00);
    netplay_ih_frame_to_pad(&e, &back);
    EXPECT_EQ(back.a0, 0x80);
    EXPECT_EQ(back.a2, 0x80);

    e.mode = 4;
    netplay_ih_frame_to_pad(&e, &back);
    EXPECT_EQ(back.mode, 0);

    // An absent entry, or none, leaves the neutral pad.
    e.present = 0;
    netplay_ih_frame_to_pad(&e, &back);
    EXPECT_EQ(back.buttons, 0xFFFF);
    EXPECT_EQ(back.a2, 0x80);
    netplay_ih_frame_to_pad(nullptr, &back);
    EXPECT_EQ(back.present, 1);
    EXPECT_EQ(back.a3, 0x80);
}

}  // namespace netplay_digest_test
