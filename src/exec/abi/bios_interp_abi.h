// What the interpreting BIOS module reaches in the runtime beyond the module
// tables: the image record it describes, one interpreter step, the ROM it
// fetches from, a halt for states it cannot continue from, and the watch
// that tools use to stop a run. C, like every interface a module includes.
#pragma once
#include <stdint.h>

#include "exec/abi/cpu_state.h"
#include "exec/abi/psx_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// The image record the module's descriptor points at: the BIOS file that
// start-up selected (size, CRC-32, word sum, SHA-256), no kernel-bless window
// and no HLE anchors. Filled before activation; lives until exit.
const PsxBiosImageInfo* psx_bios_interp_image(void);

// Result bits of one interpreted instruction.
enum {
    PSX_INTERP_JUMP = 1,     // control left sequential flow: cpu->pc holds the next PC
    PSX_INTERP_RFE = 2,      // an RFE ran: the escape check is due
    PSX_INTERP_ENTERED = 4,  // with JUMP: the block at cpu->pc was entered already
    PSX_INTERP_LOOK = 8,     // alone: the module must look at the PC entered first
    PSX_INTERP_RETURNED = 16,  // with JUMP: cpu->pc is where the dispatch returns (psx_interp_returns)
};
// Where the module's dispatch loop hands control back to its caller: at
// return_pc with the stack pointer back at entry_sp or above.
typedef struct PsxInterpReturn {
    uint32_t return_pc;
    uint32_t entry_sp;
} PsxInterpReturn;
// Control at pc ends the dispatch: back at its return address with the frame
// popped (a deeper frame returning there is a recursive call), or a jump to
// 0, which compiled code treats as a dispatch that ends.
static inline int psx_interp_returns(const CPUState* cpu, uint32_t pc, const PsxInterpReturn* ret) {
    return (pc == ret->return_pc && cpu->gpr[29] >= ret->entry_sp) || pc == 0;
}
// The module's entry of the block at pc: the interrupt check, the tools'
// watch and the BIOS console calls. Returns where execution goes on.
uint32_t psx_bios_interp_enter_block(CPUState* cpu, uint32_t pc);
// Runs guest code from pc, through the interpreter's block cache where it
// gives what stepping would, until control leaves sequential flow, an RFE
// runs or the watch moves execution. Without PSX_INTERP_JUMP the next PC is
// *next_out. The watch (below) is called as the module's loop would call it
// before each instruction. An instruction the interpreter does not
// implement ends the run.
// A block's branch to plain code goes on here with the module's block entry
// (the interrupt check when it has nothing to do, the watch, the console
// calls); control reaching ret, address 0, a kernel call, the shell entry
// or a native guest function, or an interrupt check with work, ends the run
// with PSX_INTERP_JUMP; at ret or 0, found by that entry, with
// PSX_INTERP_RETURNED too (a plain JUMP may still have reached them).
// PSX_INTERP_ENTERED: the entry ran and the watch moved execution to one of
// those.
int psx_bios_interp_run(CPUState* cpu, uint32_t pc, uint32_t* next_out, const PsxInterpReturn* ret);
// psx_bios_interp_enter_block, then psx_bios_interp_run from where execution
// goes on, unless the module may have to answer a call there itself (a
// kernel call, the shell entry, the native guest functions' window): then
// PSX_INTERP_LOOK with that PC in *next_out, and nothing run.
int psx_bios_interp_enter_run(CPUState* cpu, uint32_t pc, uint32_t* next_out, const PsxInterpReturn* ret);
// The 512 KiB BIOS ROM as loaded (stable for the process).
const uint8_t* psx_bios_interp_rom(void);
// Ends the run with the message.
PSX_ABI_NORETURN void psx_bios_interp_halt(const char* message);

// Watch of a running module, for tools: when set, the module calls it with
// PSX_INTERP_WATCH_PC before executing the instruction at the watch's PC,
// with PSX_INTERP_WATCH_BREAK before a BREAK and, while its block entries
// are on, with PSX_INTERP_WATCH_BLOCK at every
// block entry (a watch that needs no block entries until some event clears
// it and sets it again at that event: a call per entry costs as much as a
// short block). A non-zero result means the watch acted: it moved execution
// to cpu->pc, or changed guest code or other machine state (cpu->pc then
// left as it was); the module then checks the block it enters anew. Zero
// means it changed nothing. The watch may escape to the run loop.
enum {
    PSX_INTERP_WATCH_PC = 1,
    PSX_INTERP_WATCH_BREAK = 2,
    PSX_INTERP_WATCH_BLOCK = 3,
};
typedef int (*PsxInterpWatchFn)(CPUState* cpu, uint32_t pc, int reason);
// The watch (null: none, at start), its PC (0 at start) and whether it sees
// the block entries (1 at start). Set through these only: the module's loop
// tests what it works out from all three, kept with them, at each entry.
void psx_interp_set_watch(PsxInterpWatchFn fn);
void psx_interp_set_watch_pc(uint32_t pc);
void psx_interp_set_watch_blocks(int on);

#ifdef __cplusplus
}
#endif
