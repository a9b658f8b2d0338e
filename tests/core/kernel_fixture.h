// A machine with guest RAM, a CPU whose callbacks reach the bus, and a code
// backend made of host functions keyed by guest PC. Guest thread control
// blocks can be laid out in RAM. Each test runs in a folder of its own so the
// crash file of one test never meets another's; subprocesses started with the
// threadsafe death-test style find the same folder through the environment.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/bus_fixture.h"
#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/traps.h"

using HostFn = void (*)(CPUState*);

struct DispatchTable {
    struct Entry {
        uint32_t pc;
        HostFn fn;
    };
    Entry entries[64];
    int count;
    uint32_t seen[256];  // dispatched PCs in order
    int seen_count;
    int unknown;
};
inline DispatchTable g_table;

inline void table_dispatch(CPUState* cpu, uint32_t pc) {
    if (g_table.seen_count < 256) g_table.seen[g_table.seen_count++] = pc;
    for (int i = 0; i < g_table.count; i++) {
        if (g_table.entries[i].pc == pc) {
            g_table.entries[i].fn(cpu);
            return;
        }
    }
    g_table.unknown++;
}

// Guest kernel layout used by the tests.
constexpr uint32_t kTcbBase = 0x80100000u;
constexpr uint32_t kPcb = 0x800FF000u;  // below the TCB table
constexpr uint32_t kHandler = 0x80000C80u;

inline CPUState* g_cpu;

class KernelTest : public BusTest {
protected:
    CPUState cpu{};
    std::string prev_dir;

    void SetUp() override {
        BusTest::SetUp();
        enter_workdir();
        std::memset(&cpu, 0, sizeof(cpu));
        memory_attach_cpu(&cpu);
        g_cpu = &cpu;
        std::memset(&g_table, 0, sizeof(g_table));
        psx_kernel_set_dispatch_fn(table_dispatch);
        psx_exceptions_reset();
        psx_traps_reset();
        psx_scheduler_set_return_tcb(0);
        psx_clear_return_to_lobby();
        psx_scheduler_top_level_resume_clear();
        psx_hle_scheduler_set_default(1);
        i_stat = 0;
        i_mask = 0;
        g_psx_dispatch_depth = 0;
        g_call_unit_depth = 0;
        g_dirty_safe_resume_pc = 0;
        g_cosim_dirty_pump_site = 0;
    }

    void TearDown() override {
        psx_kernel_set_dispatch_fn(nullptr);
        i_stat = 0;
        i_mask = 0;
        if (!prev_dir.empty() && chdir(prev_dir.c_str()) != 0) ADD_FAILURE() << "chdir back";
        BusTest::TearDown();
    }

    void enter_workdir() {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) prev_dir = cwd;
        const char* shared = std::getenv("KX_KERNEL_TEST_DIR");
        std::string dir;
        if (shared && *shared) {
            dir = shared;
        } else {
            // Inside the program's own scratch folder, which goes at exit;
            // re-executed death-test children find it through the variable.
            dir = prev_dir + "/kx-kernel";
            ASSERT_TRUE(std::filesystem::is_directory(dir) || std::filesystem::create_directory(dir));
            setenv("KX_KERNEL_TEST_DIR", dir.c_str(), 1);
        }
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }

    static void on(uint32_t pc, HostFn fn) {
        g_table.entries[g_table.count++] = {pc, fn};
    }

    static std::string crash_text() {
        std::ifstream f("psx_crash.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // The exception vector: lui k0, 0x8000; addiu k0, k0, 0x0C80 (jr k0 after).
    static void install_vector() {
        psx_write_word(0x80000080u, 0x3C1A8000u);
        psx_write_word(0x80000084u, 0x275A0C80u);
        psx_write_word(0x80000088u, 0x03400008u);
    }

public:
    static uint32_t tcb(int i) { return kTcbBase + uint32_t(i) * PSX_TCB_SIZE; }
    static uint32_t word(uint32_t addr) { return psx_read_word(addr); }

protected:
    // A TCB table of n entries; the process block names `current`.
    static void install_tcbs(int n, uint32_t current) {
        psx_write_word(0x108, kPcb);
        psx_write_word(0x110, kTcbBase);
        psx_write_word(0x114, uint32_t(n) * PSX_TCB_SIZE);
        psx_write_word(kPcb, current);
        for (int i = 0; i < n; i++) psx_write_word(tcb(i), PSX_TCB_IN_USE);
    }
    static void set_tcb_resume(int i, uint32_t pc, uint32_t sr = 0x40C) {
        psx_write_word(tcb(i) + 0x88, pc);
        psx_write_word(tcb(i) + 0x94, sr);
    }

    // Makes line 0 pending and enabled with interrupts on.
    void raise_vblank() {
        i_stat = 1;
        i_mask = 1;
        cpu.cop0[PSX_COP0_SR] |= 0x401u;
    }
};
