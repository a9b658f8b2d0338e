// Guest programs in device tests run as the runtime runs code that has no
// compiled form: the interpreter steps the program, and its calls into clean
// code go through the interpreting BIOS module as the code backend.
#pragma once
#include <cstdint>
#include <string>

#include "exec/abi/cpu_state.h"

// A CPU on the bus accessors with no load pending and sp at the test stack.
CPUState kx_guest_cpu();

// Writes the program text of a PS-X EXE into RAM through the bus (so its
// pages count as written code) and sets gp from the header. Returns false
// with the reason when the file cannot be read.
bool kx_guest_load_exe(const std::string& path, CPUState& cpu, uint32_t& entry_pc, std::string& error);

// Activates the interpreting BIOS module as the code backend.
bool kx_guest_use_interpreter_backend(std::string& error);

struct KxGuestRun {
    bool finished = false;    // reached the test runtime's closing break 0x3ff
    long steps = 0;
    uint32_t pc = 0;
    std::string unsupported;  // the interpreter's reason when it stopped on an instruction
};

// Steps the program from pc until its closing break, an unsupported
// instruction or max_steps top-level steps.
KxGuestRun kx_guest_run_to_exit(CPUState& cpu, uint32_t pc, long max_steps);
