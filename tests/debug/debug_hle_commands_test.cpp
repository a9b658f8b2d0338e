// The high-level emulation commands: "vsync_query_hle" sets its switches and
// reports its counters; "hle_dump" lists the kernel calls a guest program
// made through the interpreting BIOS module with HLE anchors given;
// "data_shards" switches shards on and off and reports their counters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/exec_services.h"
#include "debug_machine.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/abi/psx_vsync_query_hle.h"
#include "exec/bios_backend.h"
#include "exec/bios_interp.h"
#include "support/elf_symbols.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

class DebugHleTest : public DebugMachineTest {
protected:
    void TearDown() override {
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_pc(0);
        psx_bios_hle_configure(0, 0);
        psx_bios_interp_set_anchors_for_tests(0, 0, nullptr);
        psx_bios_registry_reset_for_tests();
        psx_bios_catchall_reset_for_tests();
        psx_vsync_query_hle_reset_for_tests();
        ds_reset();
        DebugMachineTest::TearDown();
    }
};

TEST_F(DebugHleTest, VsyncQueryHleSetsItsSwitchesAndAnswersItsMembersInOrder) {
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    const std::string reply = request(R"({"cmd":"vsync_query_hle","id":4,"enable":0,"extra":0})" "\n");
    EXPECT_EQ(reply.substr(0, reply.find_last_not_of("\r\n") + 1),
              R"({"id":4,"ok":true,"enabled":0,"horizon_enabled":1,"extra_horizon_enabled":0,"horizon_any":0,)"
              R"("calls":0,"handled":0,"fallback_mode":0,"fallback_diagnostic":0,"fallback_layout":0,)"
              R"("horizon_sites":1,"horizon_hits":0,"horizon_cycles":0,"extra_horizon_sites":0,)"
              R"("extra_horizon_hits":0,"extra_horizon_cycles":0})");
    // Keys not given leave the switches; given ones set them.
    json r = ask(R"({"cmd":"vsync_query_hle","id":5})");
    EXPECT_EQ(r["enabled"], 0);
    EXPECT_EQ(r["extra_horizon_enabled"], 0);
    r = ask(R"({"cmd":"vsync_query_hle","id":6,"enable":1,"horizon":0,"extra":1})");
    EXPECT_EQ(r["enabled"], 1);
    EXPECT_EQ(r["horizon_enabled"], 0);
    EXPECT_EQ(r["extra_horizon_enabled"], 1);
}

TEST_F(DebugHleTest, DataShardsIsOffUntilEnabledAndAnswersItsMembersInOrder) {
    ds_reset();
    const std::string reply = request(R"({"cmd":"data_shards","id":3})" "\n");
    EXPECT_EQ(reply.substr(0, reply.find_last_not_of("\r\n") + 1),
              R"({"id":3,"ok":true,"enabled":0,"enters":0,"replays":0,"captures_armed":0,"captures_ok":0,)"
              R"("captures_poisoned":0,"verify_fail":0,"shards":0,"bytes_replayed":0,"cyc_credited":0,)"
              R"("recording":0,"last_key":"0x00000000","last_poison_key":"0x00000000","poison_mmio":0,)"
              R"("poison_dma":0,"poison_thread":0,"poison_budget":0,"poison_stale":0})");
    EXPECT_EQ(ask(R"({"cmd":"data_shards","id":4,"enable":1})")["enabled"], 1);
    EXPECT_EQ(ask(R"({"cmd":"data_shards","id":5})")["enabled"], 1);
    EXPECT_EQ(ask(R"({"cmd":"data_shards","id":6,"enable":0})")["enabled"], 0);
}

uint32_t s_exit_pc = 0;
int stop_at_exit(CPUState* cpu, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_PC || pc != s_exit_pc) return 0;
    cpu->pc = 0;
    return 1;
}

// Kernel event table of the fixture: 8 blocks at 0x80008000.
constexpr uint32_t kArray = 0x80008000u;
constexpr uint32_t kDeliverRet = 0x80000F00u;

TEST_F(DebugHleTest, GuestEventCallsAreAnsweredAndListed) {
    static const std::vector<uint8_t> rom = kx_synthetic_bios(3);
    const std::string name = std::string(KX_GUEST_DIR) + "/bios_events";
    const auto syms = kx_elf_symbols(name + ".elf");
    psx_bios_registry_reset_for_tests();
    psx_bios_catchall_reset_for_tests();
    psx_bios_catchall_set_enabled(1);
    ASSERT_TRUE(psx_bios_interp_set_image(rom.data(), rom.size()));
    psx_bios_interp_set_anchors_for_tests(0x00030000u, kDeliverRet, "SCPH-1001");
    std::string error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    psx_bios_hle_configure(1, 0);
    ASSERT_NE(g_psx_bios_hle_hook, nullptr);
    psx_write_word(0x120, kArray);
    psx_write_word(0x124, 8 * 28);
    for (uint32_t a = 0; a < 8 * 28; a += 4) psx_write_word(kArray + a, 0);

    uint32_t entry = 0;
    ASSERT_TRUE(kx_guest_load_exe(name + ".exe", cpu_, entry, error)) << error;
    s_exit_pc = syms.at("_guest_exit");
    psx_interp_set_watch(stop_at_exit);
    psx_interp_set_watch_pc(s_exit_pc);
    const uint64_t first = psx_hle_ring_seq();
    cpu_.gpr[31] = 0xFFFFFFF0u;
    psx_dispatch_call(&cpu_, entry, 0xFFFFFFF0u);

    const uint32_t results = syms.at("results");
    const uint32_t want[] = {0xF1000000u, 0xF1000001u, 0, 1, 0, 1, 1, 0x600DF00Du};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(psx_read_word(results + 4 * i), want[i]) << "results[" << i << "]";

    const json r = ask(R"({"cmd":"hle_dump","id":2,"tail":64,"route":1})");
    ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
    std::vector<std::string> fns;
    for (const json& e : r["entries"]) {
        if (e["seq"].get<uint64_t>() < first) continue;
        EXPECT_EQ(e["route"], 1);
        EXPECT_EQ(e["vec"], "0xB0");
        fns.push_back(e["fn"].get<std::string>());
    }
    const std::vector<std::string> calls = {"0x08", "0x08", "0x0B", "0x0C", "0x0C", "0x07", "0x07", "0x0B", "0x0B", "0x09"};
    EXPECT_EQ(fns, calls);
    const json summary = ask(R"({"cmd":"hle_dump","id":3})");
    EXPECT_EQ(summary["backend"], "HLE (LLE fallback)");
}

}  // namespace
