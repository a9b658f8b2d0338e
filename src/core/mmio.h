// Device register dispatch (physical 0x1F801000-0x1F803FFF), the memory
// control and RAM_SIZE registers and the interrupt controller's write side.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MEMCTRL_SECTION_BYTES 72u

uint32_t mmio_read32(uint32_t addr);
uint32_t mmio_read16(uint32_t addr);
uint32_t mmio_read8(uint32_t addr);
// A read of `width` bytes (1, 2 or 4) of a register that reads the same at
// any cycle up to `cycle` (one that changes only at device events and by
// writes, while no event can have come), made without bringing the devices
// to the cycle: 1 with the value, zero-extended, in *out. 0, with nothing
// read, for any other register or span.
int mmio_read_quiet(uint32_t addr, int width, uint64_t cycle, uint32_t* out);
// Another read of the register that mmio_read_quiet last read, before the
// cycle that read was quiet through and with no service or register write
// since: the read as mmio_read_quiet makes it, without its checks (which
// answer as they did). Gives the value, zero-extended.
uint32_t mmio_read_quiet_again(uint32_t addr, int width);
// mmio_read_quiet_again for one register and width, decoded once: the
// register's own read (I_STAT, GPUSTAT, a drive register) called directly,
// for a loop that reads it at every turn. Same conditions, same effects.
typedef uint32_t (*MmioQuietRead)(uint32_t addr);
MmioQuietRead mmio_quiet_reader(uint32_t addr, int width);
// n more reads by `reader` (as mmio_quiet_reader gave it) counted at once:
// 1 where they would read what the last one read and change nothing but
// the access counts (I_STAT with no serial countdown due, a serial register
// as sio_reads_again allows, a DMA channel's CHCR with its read notes,
// GPUSTAT as gpu_gpustat_reads_again allows; no trace), else 0 with nothing
// counted.
// Between them nothing else may run.
int mmio_quiet_reads_again(MmioQuietRead reader, uint64_t n);
// A read of `width` bytes (2 or 4) of a root counter's register at `cycle`
// (no earlier than the devices' last service), as the bus makes it there
// while no device event can have come: worked out from where that service
// left the counters, with no device brought up to the cycle. 1 with the
// value, zero-extended, in *out (a mode read clears its flags); 0, with
// nothing read, for any other register, width or cycle.
int mmio_read_counter_at(uint32_t addr, int width, uint64_t cycle, uint32_t* out);
// The first cycle at which mmio_read_counter_at reads no more the counters it
// read since the last service or register write (every counter when none),
// 0: it reads none; it holds until a service or a register write.
uint64_t mmio_counter_reads_until(void);
// Another read by mmio_read_counter_at of the register it last read, at a
// cycle no earlier than that read's and below mmio_counter_reads_until(),
// with no service or register write since: the read without its checks
// (which answer as they did). Gives the value, zero-extended.
uint32_t mmio_read_counter_again(uint32_t addr, int width, uint64_t cycle);
// n more such reads of addr counted at once: 1 where each would read v, as
// the last one did, and change nothing but the access counts (a register
// that holds still: timers_read_ahead_holds; no trace), else 0 with nothing
// counted. Between them nothing else may run.
int mmio_counter_reads_again(uint32_t addr, uint32_t v, uint64_t n);
// The reference bus's word read of a DMA register (physical p) while no
// device event can have come by now: the value the read would see after the
// devices' catch-up, read without it. 1 with the value in *out; 0, with
// nothing read, otherwise.
int mmio_read_dma_between_events(uint32_t p, uint32_t* out);
void mmio_write32(uint32_t addr, uint32_t value);
void mmio_write16(uint32_t addr, uint32_t value);
void mmio_write8(uint32_t addr, uint32_t value);
// Register writer of the render-pass store path; width is 1, 2 or 4.
void render_pass_mmio_write(uint32_t addr, uint32_t value, int width);

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width);

// Clears the memory control registers, RAM_SIZE, I_STAT and I_MASK.
void mmio_reset_registers(void);

uint32_t memory_control_snapshot_bytes(void);
void memory_control_snapshot_write(uint8_t* dst);
int memory_control_snapshot_read(const uint8_t* src, size_t size);
// The 16 memory control registers, RAM_SIZE and the cache control register.
void memory_control_get(uint32_t out[18]);
void memory_control_set(const uint32_t in[18]);

uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);

typedef struct PsxImaskTraceRecord {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width;
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
} PsxImaskTraceRecord;
#define PSX_IMASK_TRACE_SIZE 4096u
const PsxImaskTraceRecord* memory_get_imask_trace(uint32_t* write_index, uint64_t* count);
// Empties the mask-write trace and its bit-7 counts (tests, a fresh session).
void memory_imask_trace_reset(void);

extern uint64_t g_mmio_access_count;
extern uint64_t g_shadow_mmio_hits;
extern int g_shadow_mmio_watch;
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_vblank_ack_count;

#ifdef __cplusplus
}
#endif
