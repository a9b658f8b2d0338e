// Guest CPU state and the machine globals that compiled code touches directly.
// Generated code includes this header, so everything here is C and the layout
// is fixed: change it only together with the code generator.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t (*PsxReadWordFn)(uint32_t addr);
typedef uint16_t (*PsxReadHalfFn)(uint32_t addr);
typedef uint8_t (*PsxReadByteFn)(uint32_t addr);
typedef void (*PsxWriteWordFn)(uint32_t addr, uint32_t value);
typedef void (*PsxWriteHalfFn)(uint32_t addr, uint32_t value);
typedef void (*PsxWriteByteFn)(uint32_t addr, uint32_t value);

// COP0 register numbers used by the runtime.
enum {
    PSX_COP0_BADVADDR = 8,
    PSX_COP0_SR = 12,
    PSX_COP0_CAUSE = 13,
    PSX_COP0_EPC = 14,
    PSX_COP0_PRID = 15,
};

typedef struct CPUState {
    uint32_t gpr[32];
    uint32_t pc;
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    // GTE data registers 0-31 directly followed by control registers 0-31
    // (FLAG last), in canonical form; compiled code reads and writes them.
    uint32_t gte_data[32];
    uint32_t gte_ctrl[32];
    uint32_t reserved0;  // keeps the callbacks 8-byte aligned
    PsxReadWordFn read_word;
    PsxWriteWordFn write_word;
    PsxReadHalfFn read_half;
    PsxWriteHalfFn write_half;
    PsxReadByteFn read_byte;
    PsxWriteByteFn write_byte;
    // Guest cycle at which a multiply/divide result, or a GTE result, is ready.
    uint64_t muldiv_ready_cycle;
    uint64_t gte_ready_cycle;
    // Load pipeline timing. read_absorb[r]: following base cycles that the
    // latency already charged for a load into r may still absorb (entry 32
    // belongs to "no register"); read_absorb_which: the entry the next base
    // cycle consumes; read_fudge: register of the load the latest load
    // retired (32: none was pending); ld_which: destination of the load in
    // flight (32: none); ld_absorb: its latency, handed over on retirement.
    uint8_t read_absorb[33];
    uint8_t read_absorb_which;
    uint8_t read_fudge;
    uint8_t ld_which;
    uint32_t ld_absorb;
    // Pending load-delay slot: register (0 = none), the value it receives and
    // whether one is armed.
    uint32_t load_delay_reg;
    uint32_t load_delay_value;
    uint32_t load_delay_armed;
    uint32_t reserved1;  // tail padding, explicit
} CPUState;

#ifdef __cplusplus
#define PSX_ABI_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define PSX_ABI_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

PSX_ABI_ASSERT(sizeof(void*) == 8, "the ABI records assume 64-bit hosts");
PSX_ABI_ASSERT(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the ABI records assume a little-endian host");
PSX_ABI_ASSERT(offsetof(CPUState, gpr) == 0, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, pc) == 128, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, hi) == 132, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, lo) == 136, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, cop0) == 140, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, gte_data) == 268, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ctrl) == 396, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, reserved0) == 524, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, read_word) == 528, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, write_word) == 536, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, read_half) == 544, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, write_half) == 552, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, read_byte) == 560, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, write_byte) == 568, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, muldiv_ready_cycle) == 576, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, gte_ready_cycle) == 584, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, read_absorb) == 592, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, read_absorb_which) == 625, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, read_fudge) == 626, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, ld_which) == 627, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, ld_absorb) == 628, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, load_delay_reg) == 632, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, load_delay_value) == 636, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, load_delay_armed) == 640, "CPUState layout");
PSX_ABI_ASSERT(offsetof(CPUState, reserved1) == 644, "CPUState layout");
PSX_ABI_ASSERT(sizeof(CPUState) == 648, "CPUState layout");

// Guest RAM as generated code addresses it: g_psx_ram[addr & g_psx_ram_mask].
extern uint8_t* g_psx_ram;
extern uint32_t g_psx_ram_size;
extern uint32_t g_psx_ram_mask;

// Guest loads and stores (the CPUState callbacks, also called directly).
uint32_t psx_read_word(uint32_t addr);
uint16_t psx_read_half(uint32_t addr);
uint8_t psx_read_byte(uint32_t addr);
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);
uint32_t psx_guest_read_word(uint32_t addr);
uint16_t psx_guest_read_half(uint32_t addr);
uint8_t psx_guest_read_byte(uint32_t addr);

// The guest clock and the cycle batch that generated code charges into.
extern uint64_t psx_cycle_count;
extern uint32_t g_psx_cyc_batch;
extern uint32_t g_psx_cyc_batch_limit;
extern int g_psx_cyc_bb_defer;
extern uint32_t* g_psx_cyc_local_acc;
extern uint64_t psx_next_service_cycle;
extern int psx_in_device_service;
extern uint64_t g_psx_device_gen;
extern uint64_t g_psx_cycle_fast_limit;
extern int g_event_step_conservative;

void psx_advance_cycles(uint32_t n);
void psx_advance_cycles_slow(uint32_t n);
void psx_cpu_charge(uint32_t n);
void psx_cyc_batch_flush(void);
uint64_t psx_get_cycle_count(void);
// psx_get_cycle_count's sum, compiled in by callers on every dispatch.
static inline uint64_t psx_cycle_count_now(void) {
    uint64_t c = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) c += *g_psx_cyc_local_acc;
    return c;
}

// Interrupt controller state read directly by devices.
extern uint32_t i_stat;
extern uint32_t i_mask;

#ifdef __cplusplus
}
#endif
