// Memory, register, watch and read-trace commands over a booted 2 MiB machine.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "debug_machine.h"
#include "gpu/gpu_vram.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

std::string bulk(const std::string& addr, const std::string& hex) {
    return R"({"cmd":"write_bulk","addr":)" + addr + R"(,"hex":")" + hex + R"("})";
}

TEST_F(DebugMachineTest, WriteBulkChecksEverythingBeforeWriting) {
    ASSERT_EQ(g_psx_ram_size, 0x200000u);
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(ram + 0x1000, 0xEE, 16);
    struct Case {
        std::string line;
        const char* error;
    };
    const std::string max_hex(2048, 'a');
    const Case cases[] = {
        {R"({"cmd":"write_bulk","addr":"1000"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"1000","hex" x "aa"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"1000","hex":aa})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"1000","hex":"a\\a"})", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","addr":"1000","hex":"aabb)", "missing or invalid hex string"},
        {R"({"cmd":"write_bulk","hex":"aa"})", "missing or invalid addr"},
        {bulk("x1000", "aa"), "missing or invalid addr"},
        {bulk("\"0x\"", "aa"), "bad addr"},
        {bulk("\"\"", "aa"), "bad addr"},
        {bulk("\"123456789\"", "aa"), "bad addr"},
        {bulk("\"12g4\"", "aa"), "bad addr"},
        {bulk("0123", "aa"), "bad addr"},
        {bulk("4294967296", "aa"), "bad addr"},
        {R"({"cmd":"write_bulk","hex":"aa","addr":4096x})", "bad addr"},
        {bulk("4096", "abc"), "hex must contain 1 to 1024 complete bytes"},
        {bulk("4096", ""), "hex must contain 1 to 1024 complete bytes"},
        {bulk("4096", max_hex + "aa"), "hex must contain 1 to 1024 complete bytes"},
        {bulk("\"1FFFFF\"", "aabb"), "write outside contiguous main RAM"},
        {bulk("\"80800000\"", "aa"), "write outside contiguous main RAM"},
        {bulk("\"1F800000\"", "aa"), "write outside contiguous main RAM"},
        {bulk("\"0x80001000\"", "aabbccddeeff0g11"), "bad hex"},
        {bulk("\"0x80001000\"", "zz112233"), "bad hex"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(ram[0x1000 + i], 0xEE) << "a refused write changed byte " << i;

    EXPECT_EQ(ask(bulk("\"0X801FFFFF\"", "5a")), json::parse(R"({"id":0,"ok":true})"));
    EXPECT_EQ(ram[0x1FFFFF], 0x5A);
    EXPECT_EQ(ask(bulk("4096", "0011AAbb")), json::parse(R"({"id":0,"ok":true})"));
    EXPECT_EQ(ram[0x1000], 0x00);
    EXPECT_EQ(ram[0x1001], 0x11);
    EXPECT_EQ(ram[0x1002], 0xAA);
    EXPECT_EQ(ram[0x1003], 0xBB);
    EXPECT_EQ(ask(bulk("\"0\"", max_hex))["ok"], true);
    EXPECT_EQ(ram[1023], 0xAA);
    // A 2 MiB mirror is the same RAM.
    EXPECT_EQ(ask(bulk("\"00200010\"", "77"))["ok"], true);
    EXPECT_EQ(ram[0x10], 0x77);
}

TEST_F(DebugMachineTest, ReadRamAndMemWordsClampTheirLengths) {
    uint8_t* ram = memory_get_ram_ptr();
    const uint8_t bytes[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    std::memcpy(ram + 0x2000, bytes, sizeof bytes);
    EXPECT_EQ(request("{\"cmd\":\"read_ram\",\"addr\":\"80002000\",\"len\":4,\"id\":2}\n"),
              "{\"id\":2,\"ok\":true,\"addr\":\"0x80002000\",\"len\":4,\"hex\":\"deadbeef\"}\n");
    EXPECT_EQ(ask(R"({"cmd":"dump_ram","addr":"0x2004","len":0})")["hex"], "01");
    EXPECT_EQ(ask(R"({"cmd":"read_ram","addr":8192,"len":-3})")["hex"], "de");
    EXPECT_EQ(error_of(R"({"cmd":"read_ram","len":3})"), "missing addr");
    const json all = ask(R"({"cmd":"read_ram","addr":"0","len":99999999})");
    EXPECT_EQ(all["len"], 0x200000);
    EXPECT_EQ(all["hex"].get<std::string>().size(), 0x400000u);

    const json w = ask(R"({"cmd":"mem_words","addr":"0x80002001","count":2})");
    EXPECT_EQ(w["addr"], "0x80002001");
    ASSERT_EQ(w["words"].size(), 2u);
    EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"0x80002000","count":0})")["words"],
              json::parse(R"(["0xEFBEADDE"])"));
    EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"0"})")["words"].size(), 16u);
    EXPECT_EQ(ask(R"({"cmd":"mem_words","addr":"0","count":9999})")["words"].size(), 256u);
    EXPECT_EQ(error_of(R"({"cmd":"mem_words"})"), "missing addr");

    EXPECT_EQ(error_of(R"({"cmd":"write_ram","val":"12"})"), "missing addr");
    EXPECT_EQ(error_of(R"({"cmd":"write_ram","addr":"80002000"})"), "missing val");
    EXPECT_EQ(ask(R"({"cmd":"write_ram","addr":"80002000","val":"1A5"})")["ok"], true);
    EXPECT_EQ(ram[0x2000], 0xA5);
}

TEST_F(DebugMachineTest, RegistersNeedTheCpu) {
    cpu_.gpr[4] = 0x1234ABCDu;
    cpu_.pc = 0x80010000u;
    cpu_.cop0[PSX_COP0_SR] = 0x401u;
    s_frame_count = 77;
    const json r = ask(R"({"cmd":"get_registers"})");
    EXPECT_EQ(r["frame"], 77);
    ASSERT_EQ(r["gpr"].size(), 32u);
    EXPECT_EQ(r["gpr"][4], "0x1234ABCD");
    EXPECT_EQ(r["pc"], "0x80010000");
    EXPECT_EQ(r["cop0_sr"], "0x00000401");
    debug_server_set_cpu(nullptr);
    EXPECT_EQ(error_of(R"({"cmd":"get_registers"})"), "no cpu");
}

TEST_F(DebugMachineTest, VramPeekGivesZeroOutsideVram) {
    uint16_t* v = gpu_get_vram_ptr();
    for (int x = 1016; x < 1024; ++x) v[5 * GPU_VRAM_WIDTH + x] = uint16_t(0x1000 + x);
    const json r = ask(R"({"cmd":"vram_peek","x":1020,"y":5,"w":8})");
    EXPECT_EQ(r["hex"], "13fc13fd13fe13ff0000000000000000");
    EXPECT_EQ(r["w"], 8);
    EXPECT_EQ(r["h"], 1);
    const json big = ask(R"({"cmd":"vram_peek","x":-4,"y":600,"w":500,"h":0})");
    EXPECT_EQ(big["w"], 128);
    EXPECT_EQ(big["h"], 1);
    EXPECT_EQ(big["x"], -4);
    EXPECT_EQ(big["hex"], std::string(128 * 4, '0'));
}

TEST_F(DebugMachineTest, WatchSlotsFillAndReuse) {
    for (int i = 0; i < 8; ++i) {
        const json r = ask(R"({"cmd":"watch","addr":"80001000"})");
        ASSERT_EQ(r["slot"], i);
        ASSERT_EQ(r["addr"], "0x80001000");
    }
    EXPECT_EQ(error_of(R"({"cmd":"watch","addr":"80001000"})"), "all watchpoint slots full (max 8)");
    EXPECT_EQ(error_of(R"({"cmd":"watch"})"), "missing addr");
    EXPECT_EQ(error_of(R"({"cmd":"unwatch","addr":"80001004"})"), "watchpoint not found");
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"80001000"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"watch","addr":"1F801070"})")["slot"], 0);
}

TEST_F(DebugMachineTest, ReadTraceRangesAndEmptyDumps) {
    EXPECT_EQ(request("{\"cmd\":\"rtrace_ranges\",\"id\":1}\n"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n"
              "{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
              "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","hi":"10"})"), "missing lo");
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","lo":"10"})"), "missing hi");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"BF801000","hi":"0x10"})"),
              json::parse(R"({"id":0,"ok":true,"slot":2,"lo":"0x1F801000","hi":"0x00000010"})"));
    for (int i = 3; i < 8; ++i) ASSERT_EQ(ask(R"({"cmd":"rtrace_arm","lo":"0","hi":"4"})")["slot"], i);
    EXPECT_EQ(error_of(R"({"cmd":"rtrace_arm","lo":"0","hi":"4"})"), "max ranges reached");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_stats"})"),
              json::parse(R"({"id":0,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,)"
                          R"("ranges":8})"));
    const json empty = json::parse(R"({"id":0,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})");
    EXPECT_EQ(ask(R"({"cmd":"rtrace_dump","addr":"1F801800","count":5})"), empty);
    EXPECT_EQ(ask(R"({"cmd":"mmio_dump"})"), empty);
    EXPECT_EQ(ask(R"({"cmd":"rtrace_clear"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"mmio_clear"})")["ok"], true);
}

}  // namespace
