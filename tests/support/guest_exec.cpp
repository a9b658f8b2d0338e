#include "support/guest_exec.h"

#include "config/ps1_exe.h"
#include "core/memory.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_interp.h"
#include "exec/interpreter.h"

namespace {
constexpr uint32_t kBreakExit = 0x03FF000Du;  // break 0x3ff closes every test program
}

CPUState kx_guest_cpu() {
    CPUState cpu{};
    cpu.ld_which = 32;
    cpu.read_fudge = 32;
    memory_attach_cpu(&cpu);
    cpu.gpr[29] = 0x801FFF00u;
    return cpu;
}

bool kx_guest_load_exe(const std::string& path, CPUState& cpu, uint32_t& entry_pc, std::string& error) {
    auto exe = Kestrix::PS1ExeParser::parse_file(path, error);
    if (!exe) return false;
    const uint32_t load = exe->header.load_address();
    const std::vector<uint8_t>& text = exe->text;
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const uint32_t w = uint32_t(text[i]) | uint32_t(text[i + 1]) << 8 | uint32_t(text[i + 2]) << 16 |
                           uint32_t(text[i + 3]) << 24;
        psx_write_word(load + static_cast<uint32_t>(i), w);
    }
    cpu.gpr[28] = exe->header.word(0x14);
    entry_pc = exe->header.entry_pc();
    return true;
}

bool kx_guest_use_interpreter_backend(std::string& error) {
    char text[256] = "";
    const PsxBiosBackend* b = psx_bios_catchall_backend(text, sizeof text);
    if (!b) {
        error = text;
        return false;
    }
    if (psx_bios_activate(b) != 1) {
        error = "the interpreting BIOS module could not be activated";
        return false;
    }
    return true;
}

KxGuestRun kx_guest_run_to_exit(CPUState& cpu, uint32_t pc, long max_steps) {
    KxGuestRun run;
    interp_clear_unsupported();
    interp_refresh_extras();
    for (; run.steps < max_steps && fetch_word(pc) != kBreakExit && !interp_unsupported().set; ++run.steps) {
        uint32_t next = 0;
        pc = exec_one(&cpu, pc, &next) ? cpu.pc : next;
    }
    run.pc = pc;
    run.finished = fetch_word(pc) == kBreakExit;
    if (interp_unsupported().set) run.unsupported = interp_unsupported().reason;
    return run;
}
