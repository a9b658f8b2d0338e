// Services plugins call from native code: commands, RAM stores, guest calls
// in an uncharged window, texture banks and packets, function replacements
// and the texture-pack switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_mod_machine.h"
#include "exec/abi/psx_mod_options.h"
#include "exec/abi/psx_mod_services.h"
#include "exec/mod_hooks.h"
#include "gpu/mod_gpu_hooks.h"
#include "mods/mod_machine_hooks.h"
#include "support/guest_exec.h"
#include "support/synthetic_bios.h"

namespace host_services {

namespace {

const std::string& bios_image() {
    static const std::string bios = kx_write_temp_image(kx_synthetic_bios(9), "kx-mod-services-bios");
    return bios;
}

class ModServices : public ::testing::Test {
protected:
    void SetUp() override {
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios_image().c_str()), 0);
        psx_cycles_reset_for_boot();
        ASSERT_EQ(psx_mod_memory_reset_session(), 1);
        ASSERT_EQ(mod_texture_banks_reset_session(), 1);
        psx_mod_clear_function_replacements();
    }
    void TearDown() override {
        mod_texture_banks_reset_session();
        psx_mod_clear_function_replacements();
    }
};

// --- Commands (the registry is process-wide: names here are this test's own).

int echo(const char* arguments, char* reply, int capacity) {
    std::snprintf(reply, size_t(capacity), "echo:%s", arguments);
    return 7;
}
int unterminated(const char*, char* reply, int capacity) {
    std::memset(reply, 'x', size_t(capacity));
    return 1;
}
int other(const char*, char*, int) { return 2; }

TEST(ModCommands, NamesAndCapacity) {
    const std::string longest(63, 'c');
    EXPECT_EQ(psx_mod_register_command(longest.c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command(std::string(64, 'c').c_str(), echo), 0);
    EXPECT_EQ(psx_mod_register_command("", echo), 0);
    EXPECT_EQ(psx_mod_register_command(nullptr, echo), 0);
    EXPECT_EQ(psx_mod_register_command("t.null", nullptr), 0);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(psx_mod_register_command(("t.cmd" + std::to_string(i)).c_str(), echo), 1);
    EXPECT_EQ(psx_mod_register_command("t.seventeenth", echo), 0);
    EXPECT_EQ(psx_mod_register_command("t.cmd1", other), 1) << "re-registering replaces";

    char reply[64];
    EXPECT_EQ(psx_mod_run_command("t.cmd1", "a", reply, sizeof reply), 2);
    EXPECT_EQ(psx_mod_run_command("t.cmd2", "args", reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:args");
    EXPECT_EQ(psx_mod_run_command("t.cmd2", nullptr, reply, sizeof reply), 7);
    EXPECT_STREQ(reply, "echo:");
    EXPECT_EQ(psx_mod_run_command(longest.c_str(), "z", reply, 1), 7);
    EXPECT_STREQ(reply, "");
    std::strcpy(reply, "kept");
    EXPECT_EQ(psx_mod_run_command("t.missing", "", reply, sizeof reply), -1);
    EXPECT_STREQ(reply, "");
    std::strcpy(reply, "kept");
    EXPECT_EQ(psx_mod_run_command("t.cmd2", "", reply, 0), -1);
    EXPECT_STREQ(reply, "kept") << "no capacity: the reply is not touched";
    EXPECT_EQ(psx_mod_run_command("t.cmd2", "", nullptr, 8), -1);

    ASSERT_EQ(psx_mod_register_command("t.cmd3", unterminated), 1);
    char small[8];
    EXPECT_EQ(psx_mod_run_command("t.cmd3", "", small, sizeof small), 1);
    EXPECT_EQ(std::strlen(small), 7u);
}

// --- RAM stores.

TEST_F(ModServices, HostWriteRamSplitsIntoByteWordByte) {
    for (uint32_t a = 0x80000000u; a < 0x80000010u; a += 4) psx_host_write_word(a, 0);
    const uint8_t bytes[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const uint64_t stores = g_guest_store_count;
    ASSERT_EQ(psx_mod_host_write_ram(0x80000003u, bytes, 6), 1);
    EXPECT_EQ(g_guest_store_count - stores, 3u);
    EXPECT_EQ(psx_read_word(0x80000000u), 0x11000000u);
    EXPECT_EQ(psx_read_word(0x80000004u), 0x55443322u);
    EXPECT_EQ(psx_read_word(0x80000008u), 0x00000066u);

    struct Refusal {
        const char* name;
        uint32_t address;
        const void* data;
        uint32_t size;
    } const refusals[] = {
        {"null data", 0x80001000u, nullptr, 4},
        {"KSEG2", 0xC0001000u, bytes, 4},
        {"outside RAM", 0x1F800000u, bytes, 4},
        {"runs past RAM", 0x801FFFFEu, bytes, 4},
    };
    for (const Refusal& r : refusals) EXPECT_EQ(psx_mod_host_write_ram(r.address, r.data, r.size), 0) << r.name;
    EXPECT_EQ(psx_mod_host_write_ram(0x801FFFFCu, bytes, 4), 1) << "the last word of RAM";
    EXPECT_EQ(psx_mod_host_write_ram(0x80001000u, nullptr, 0), 1) << "nothing to write";
}

// --- Guest calls.

TEST_F(ModServices, UnchargedCallRolledBackRestoresTheTimingFields) {
    std::string error;
    ASSERT_TRUE(kx_guest_use_interpreter_backend(error)) << error;
    // v0 = a0 * a1 (a multiply leaves its result time in the CPU); return.
    const uint32_t code[] = {0x00850018u, 0x00001012u, 0x03E00008u, 0x00000000u};
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x80010000u + 4 * i, code[i]);
    CPUState cpu = kx_guest_cpu();
    cpu.gpr[16] = 0x1234u;
    cpu.pc = 0x80020000u;
    cpu.muldiv_ready_cycle = 5;
    cpu.load_delay_reg = 3;
    cpu.load_delay_value = 0xABCDu;
    const CPUState before = cpu;
    const uint64_t clock = psx_get_cycle_count();

    int charged = -1;
    uint64_t cycles = 0;
    EXPECT_EQ(psx_mod_call_guest_uncharged_counted(&cpu, 0x80010000u, 0x80020000u, 6, 7, 0, 0, 100000, &charged,
                                                   &cycles),
              42u);
    EXPECT_EQ(charged, 0);
    EXPECT_GT(cycles, 0u);
    EXPECT_EQ(psx_get_cycle_count(), clock);
    EXPECT_EQ(std::memcmp(&cpu.muldiv_ready_cycle, &before.muldiv_ready_cycle,
                          sizeof(CPUState) - offsetof(CPUState, muldiv_ready_cycle)),
              0);
    EXPECT_EQ(std::memcmp(cpu.gpr, before.gpr, sizeof cpu.gpr), 0);
    EXPECT_EQ(cpu.pc, before.pc);

    // A charged call keeps its cycles on the clock.
    EXPECT_EQ(psx_mod_call_guest(&cpu, 0x80010000u, 0x80020000u, 5, 5, 0, 0), 25u);
    EXPECT_GT(psx_get_cycle_count(), clock);
    EXPECT_EQ(cpu.gpr[16], 0x1234u);
}

// --- Texture banks.

TEST_F(ModServices, BanksNeverChangeOnceDefinedAndShareOneBudget) {
    std::vector<uint16_t> pixels(1024 * 512, 0x7FFF);
    for (uint32_t bank = 1; bank <= 256; ++bank)
        ASSERT_EQ(psx_mod_define_texture_bank(bank, 1024, 512, pixels.data()), 1) << bank;
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1024, 512, pixels.data()), 0) << "over 256 MiB";
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, pixels.data()), 0);
    ASSERT_EQ(psx_mod_forget_texture_bank_range(256, 1), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(257, 1, 1, pixels.data()), 1) << "forgetting returns the bytes";
    ASSERT_EQ(mod_texture_banks_reset_session(), 1);

    const uint16_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
    ASSERT_EQ(psx_mod_define_texture_bank(5, 2, 2, a), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 2, b), 0);
    EXPECT_EQ(psx_mod_define_texture_bank(5, 2, 2, a), 1);
    EXPECT_EQ(psx_mod_define_texture_bank(5, 4, 1, a), 0);
    int w = 0, h = 0;
    const uint16_t* got = mod_texture_bank_pixels(5, &w, &h);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(got[3], 4);

    struct Refusal {
        uint32_t bank, width, height;
        const uint16_t* pixels;
    } const refusals[] = {{0, 1, 1, a}, {6, 0, 1, a}, {6, 1025, 1, a}, {6, 1, 0, a}, {6, 1, 513, a}, {6, 1, 1, nullptr}};
    for (const Refusal& r : refusals)
        EXPECT_EQ(psx_mod_define_texture_bank(r.bank, r.width, r.height, r.pixels), 0)
            << r.bank << " " << r.width << "x" << r.height;

    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 1), 1);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(65535, 2), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(0, 1), 0);
    EXPECT_EQ(psx_mod_forget_texture_bank_range(5, 0), 0);
}

int g_resolves = 0;
int g_forget_while_resolving = -1;
void resolver(uint32_t bank, int* width, int* height) {
    ++g_resolves;
    g_forget_while_resolving = psx_mod_forget_texture_bank_range(1, 1);
    int w = 0, h = 0;
    EXPECT_EQ(mod_texture_bank_pixels(bank, &w, &h), nullptr) << "a nested request does not resolve again";
    const uint16_t pixel = 0x1234;
    psx_mod_define_texture_bank(bank, 1, 1, &pixel);
    *width = *height = -1;  // overwritten with the bank's size
}

TEST_F(ModServices, ResolverDefinesAMissingBankOnce) {
    psx_mod_set_texture_bank_resolver(resolver);
    g_resolves = 0;
    int w = 0, h = 0;
    const uint16_t* got = mod_texture_bank_pixels(9, &w, &h);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, 0x1234);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(g_resolves, 1);
    EXPECT_EQ(g_forget_while_resolving, 0);
    mod_texture_bank_pixels(9, &w, &h);
    EXPECT_EQ(g_resolves, 1) << "a defined bank needs no resolver";

    EXPECT_EQ(mod_texture_banks_begin_session(0), 1);
    EXPECT_NE(mod_texture_bank_pixels(9, &w, &h), nullptr) << "banks outlive a session start without reset";
    EXPECT_EQ(mod_texture_banks_begin_session(1), 1);
    EXPECT_EQ(mod_texture_bank_pixels(9, &w, &h), nullptr) << "the reset also drops the resolver";
    EXPECT_EQ(w, 0);
    EXPECT_EQ(g_resolves, 1);
}

TEST_F(ModServices, BatchingNeedsTheSwitchABankAndABlendMode) {
    struct Case {
        int on, bank, mask;
        uint32_t mode;
        int expected;
    } const cases[] = {
        {1, 1, 0, 0, 1}, {1, 1, 0, 1, 1}, {1, 1, 0, 3, 1}, {1, 1, 0, 2, 0},
        {1, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        psx_mod_set_texture_bank_batching(c.on);
        EXPECT_EQ(mod_texture_bank_batchable(c.bank, c.mask, int(c.mode)), c.expected)
            << c.on << c.bank << c.mask << c.mode;
    }
}

// --- Texture packets.

void put_float(uint32_t address, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(address, &bits, 4), 1);
}

TEST_F(ModServices, PacketsNameTheirBankAndPrecision) {
    const uint32_t packet = psx_mod_alloc_texture_packet_memory(80, 4);
    ASSERT_NE(packet, 0u);
    uint32_t words[9] = {0x34808080u, 0, 0, 0x34000000u, 0, 0, 0x12000000u, 0, 0};
    EXPECT_EQ(mod_texture_packet_bank(packet, words, 9), 0x1234);
    EXPECT_EQ(mod_texture_packet_bank(packet + 80, words, 9), 0) << "outside every packet";
    EXPECT_EQ(mod_texture_packet_bank(packet, words, 8), 0);
    words[0] = 0x30808080u;
    EXPECT_EQ(mod_texture_packet_bank(packet, words, 9), 0) << "not a shaded textured triangle";

    const uint32_t magic = 0x48545031u;
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(packet + 36, &magic, 4), 1);
    struct Case {
        const char* name;
        int index;  // 0..2 uv, 3..8 positions
        float value;
        int expected;
    } const cases[] = {
        {"all valid", 0, 0.5f, 1},         {"u of 1", 0, 1.0f, 1},       {"u of 0", 0, 0.0f, 0},
        {"u of 1.5", 1, 1.5f, 0},          {"u not a number", 2, NAN, 0}, {"position 2048", 3, 2048.0f, 1},
        {"position 2048.5", 8, 2048.5f, 0}, {"position -2048.5", 5, -2048.5f, 0},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) put_float(packet + 40 + 4 * uint32_t(i), 0.25f);
        for (int i = 0; i < 6; ++i) put_float(packet + 52 + 4 * uint32_t(i), -100.0f + float(i));
        put_float(packet + 40 + 4 * uint32_t(c.index), c.value);  // positions follow the three uv values
        float uv[3] = {}, positions[6] = {};
        EXPECT_EQ(mod_texture_packet_precision(packet, uv, positions), c.expected) << c.name;
        if (c.expected) {
            EXPECT_EQ(c.index < 3 ? uv[c.index] : positions[c.index - 3], c.value) << c.name;
        }
    }
    const uint32_t no_magic = 0;
    ASSERT_EQ(psx_mod_write_gpu_draw_memory(packet + 36, &no_magic, 4), 1);
    float uv[3], positions[6];
    EXPECT_EQ(mod_texture_packet_precision(packet, uv, positions), 0);

    const uint32_t short_packet = psx_mod_alloc_texture_packet_memory(40, 4);
    ASSERT_NE(short_packet, 0u);
    EXPECT_EQ(mod_texture_packet_precision(short_packet, uv, positions), 0) << "no room for precision";
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(39, 4), 0u);
    for (int i = 2; i < 16; ++i) ASSERT_NE(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << i;
    EXPECT_EQ(psx_mod_alloc_texture_packet_memory(40, 4), 0u) << "a 17th packet";
}

// --- Function replacements.

int32_t replacement(CPUState* cpu, uint32_t) {
    cpu->gpr[2] = 1;
    return 1;
}
int32_t declines(CPUState*, uint32_t) { return 0; }

TEST_F(ModServices, ReplacementsHoldSixtyFour) {
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(psx_mod_set_function_replacement(0x80010000u + 16 * i, replacement), 1) << i;
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u, replacement), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80010000u, nullptr), 1);
    EXPECT_EQ(psx_mod_set_function_replacement(0x80020000u, replacement), 1) << "room again after a removal";
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030000u, nullptr), 1) << "nothing to remove";
    EXPECT_EQ(psx_mod_set_function_replacement(0x80030002u, replacement), 0);
    EXPECT_EQ(psx_mod_set_function_replacement(0, replacement), 0);

    CPUState cpu{};
    cpu.gpr[31] = 0x80045670u;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0xA0020000u), 1) << "any view";
    EXPECT_EQ(cpu.pc, 0x80045670u);
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010000u), 0) << "removed";
    ASSERT_EQ(psx_mod_set_function_replacement(0x80020000u, declines), 1);
    cpu.pc = 0;
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80020000u), 0);
    EXPECT_EQ(cpu.pc, 0u);
    psx_mod_clear_function_replacements();
    EXPECT_EQ(psx_mod_try_function_replacement(&cpu, 0x80010010u), 0);
}

// --- Texture-pack switches without a session.

TEST_F(ModServices, TexturePackSwitchesWithoutASession) {
    EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("kestrix: HD textures: ", 0), 0u) << err;
}

}  // namespace

}  // namespace host_services
