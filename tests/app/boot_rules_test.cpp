// The boot's small rules, the launch timing ring, the BIOS high-level plan
// and the exit trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "app/boot_rules.h"
#include "base/launch_timing.h"
#include "app/run_end.h"
#include "exec/abi/dispatch_trace.h"
#include "exec/bios_hle_plan.h"

namespace {

using KestrixV4::HostLaunchTimingRecord;
using KestrixV4::HostLaunchTimingRing;
using KestrixV4::HostLaunchTimingScope;

TEST(BootRules, LoadSlotAcceptsOnlyWholeNumbersUpToEleven) {
    struct Case {
        const char* text;
        bool ok;
        int slot;
    };
    const Case cases[] = {{"0", true, 0}, {"11", true, 11}, {"007", true, 7}, {"12", false, 0},
                          {"3x", false, 0}, {"-1", false, 0}, {" 3", false, 0}, {"", false, 0},
                          {"99999999999", false, 0}};
    for (const auto& c : cases) {
        int slot = -5;
        EXPECT_EQ(parse_load_slot(c.text, &slot), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(slot, c.slot) << c.text;
        }
    }
}

TEST(BootRules, DiscSpeedBootGenerationAndPadType) {
    EXPECT_EQ(disc_speed_divisor("instant", -1), 0);
    EXPECT_EQ(disc_speed_divisor("4x", -1), 4);
    EXPECT_EQ(disc_speed_divisor("2x", -1), 2);
    EXPECT_EQ(disc_speed_divisor("8x", -1), 1);
    EXPECT_EQ(disc_speed_divisor("4x", 2), 2);  // the user's setting wins
    EXPECT_EQ(disc_speed_divisor("instant", 0), 0);

    EXPECT_EQ(next_boot_generation(0), 1u);
    EXPECT_EQ(next_boot_generation(41), 42u);
    EXPECT_EQ(next_boot_generation(UINT64_MAX), 1u);  // never 0

    EXPECT_EQ(boot_pad_type(1, true, 3), 1);  // a mod's type first
    EXPECT_EQ(boot_pad_type(-1, true, 3), 2);
    EXPECT_EQ(boot_pad_type(-1, false, 3), 3);
    EXPECT_EQ(boot_pad_type(-1, false, 1), 1);
    EXPECT_EQ(boot_pad_type(-1, false, 0), 0);
    EXPECT_EQ(boot_pad_type(-1, false, 2), 0);
}

TEST(BiosHlePlan, TierAndBootSkipFollowTheRequestAndTheAnchors) {
    struct Case {
        PsxBiosHlePlanInput in;
        int tier, skip;
        bool tier_na, skip_na;
    };
    const Case cases[] = {
        {{true, false, false, true, true, true}, 1, 1, false, false},
        {{true, false, false, false, false, true}, 0, 0, true, true},
        {{true, true, false, true, true, true}, 1, 0, false, false},   // keep intro: no skip
        {{true, true, true, true, true, true}, 1, 1, false, false},    // fast boot wins over the intro
        {{false, false, true, false, true, true}, 0, 1, false, false},  // fast boot alone
        {{false, false, false, false, false, true}, 0, 0, false, false},
        {{true, false, false, true, false, false}, 1, 0, false, false},  // entry unknown: no skip, no note
    };
    for (const auto& c : cases) {
        const PsxBiosHlePlan p = psx_bios_hle_plan(c.in);
        EXPECT_EQ(p.kernel_tier, c.tier);
        EXPECT_EQ(p.boot_skip, c.skip);
        EXPECT_EQ(p.tier_unavailable, c.tier_na);
        EXPECT_EQ(p.skip_unavailable, c.skip_na);
    }
}

TEST(LaunchTiming, RingKeepsTheNewest256) {
    auto ring = std::make_unique<HostLaunchTimingRing>();
    for (int i = 0; i < 300; ++i) {
        HostLaunchTimingScope scope(KestrixV4::commit, "pkg", nullptr, *ring);
        scope.ok = i % 2;
    }
    std::vector<HostLaunchTimingRecord> out(256);
    uint64_t total = 0, overwritten = 0;
    ASSERT_EQ(host_launch_timing_snapshot(out.data(), out.size(), &total, &overwritten, *ring), 256u);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(overwritten, 44u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].seq, 45u + i);
        EXPECT_EQ(out[i].ok, uint32_t((44 + i) % 2));
    }
    EXPECT_STREQ(out[0].package, "pkg");

    // max 0 still reports the counts; a smaller max gives the newest.
    total = overwritten = 0;
    EXPECT_EQ(host_launch_timing_snapshot(out.data(), 0, &total, &overwritten, *ring), 0u);
    EXPECT_EQ(total, 300u);
    EXPECT_EQ(overwritten, 44u);
    ASSERT_EQ(host_launch_timing_snapshot(out.data(), 3, &total, &overwritten, *ring), 3u);
    EXPECT_EQ(out[0].seq, 298u);
    EXPECT_EQ(out[2].seq, 300u);
}

TEST(LaunchTiming, NestingLabelsAndStageNames) {
    auto ring = std::make_unique<HostLaunchTimingRing>();
    const std::string l63(63, 'a'), l64(64, 'b');
    uint64_t outer_id = 0;
    {
        HostLaunchTimingScope outer(KestrixV4::runtime_commit, l63.c_str(), nullptr, *ring);
        {
            HostLaunchTimingScope inner(KestrixV4::plugin_activation, nullptr, l64.c_str(), *ring);
        }
        std::thread([&] { HostLaunchTimingScope other(KestrixV4::overlay_worker, nullptr, nullptr, *ring); }).join();
    }
    HostLaunchTimingRecord r[3];
    uint64_t total = 0;
    ASSERT_EQ(host_launch_timing_snapshot(r, 3, &total, nullptr, *ring), 3u);
    // Records enter when their scope closes: inner, other thread, outer.
    outer_id = r[2].scope_id;
    EXPECT_EQ(r[0].parent_id, outer_id);
    EXPECT_EQ(r[1].parent_id, 0u);  // another thread has no parent
    EXPECT_EQ(r[2].parent_id, 0u);
    EXPECT_EQ(r[2].package, l63);
    EXPECT_EQ(r[2].labels_truncated, 0u);
    EXPECT_EQ(std::string(r[0].feature), std::string(63, 'b'));
    EXPECT_EQ(r[0].labels_truncated, 1u);
    EXPECT_EQ(r[0].feature[0], 'b');
    EXPECT_EQ(r[1].package[0], '\0');

    EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(12), "overlay_join");
    EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
    EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
}

uint32_t fake_read_word(uint32_t addr) { return addr ^ 0xA5A5A5A5u; }

std::string trace_of(CPUState& cpu) {
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    write_exit_trace(f, &cpu);
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

TEST(ExitTrace, TailAndStackLayout) {
    const uint64_t saved_seq = g_fntrace_seq;
    CPUState cpu{};
    cpu.pc = 0x80012344u;
    cpu.gpr[31] = 0x80010000u;
    cpu.gpr[29] = 0x801FFF03u;  // low bits cleared before the window
    cpu.read_word = fake_read_word;

    g_fntrace_seq = 0;
    std::string t = trace_of(cpu);
    EXPECT_NE(t.find("  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n"), std::string::npos) << t;

    g_fntrace_seq = 5;
    for (uint32_t i = 0; i < 5; ++i) g_fntrace_ring[i] = PsxFntraceEntry{i, 0x80020000u + i, 1, 2, 3, 0, 0, 0, 4};
    t = trace_of(cpu);
    EXPECT_EQ(t.rfind("{\n  \"final_pc\": \"0x80012344\",\n  \"final_ra\": \"0x80010000\",\n  \"final_sp\": \"0x801FFF03\",\n", 0),
              0u);
    EXPECT_NE(t.find("    {\"seq\":0,\"frame\":0,\"target\":\"0x80020000\",\"ra\":\"0x00000001\",\"sp\":\"0x00000004\","
                     "\"a0\":\"0x00000002\",\"a1\":\"0x00000003\"},\n"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\"seq\":4,\"frame\":4,\"target\":\"0x80020004\",\"ra\":\"0x00000001\",\"sp\":\"0x00000004\","
                     "\"a0\":\"0x00000002\",\"a1\":\"0x00000003\"}\n  ],\n"),
              std::string::npos)
        << t;
    // 40 stack words from (sp & ~3) - 64, the last without a comma.
    EXPECT_NE(t.find("    {\"addr\":\"0x801FFEC0\",\"val\":\"0x25BA5B65\"},\n"), std::string::npos) << t;
    EXPECT_NE(t.find("    {\"addr\":\"0x801FFF5C\",\"val\":\"0x25BA5AF9\"}\n  ]\n}\n"), std::string::npos) << t;
    size_t words = 0;
    for (size_t at = t.find("\"addr\""); at != std::string::npos; at = t.find("\"addr\"", at + 1)) ++words;
    EXPECT_EQ(words, 40u);
    g_fntrace_seq = saved_seq;
}

}  // namespace
