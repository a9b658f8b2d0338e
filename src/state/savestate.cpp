// Whole-machine snapshot container. Layout (little-endian):
//   header: magic u32, version u32, section count u32, RAM size u32
//   per section: number u32, reserved u32 (0), length u64, payload
//   trailer: CRC-32 of everything before it
// Each component writes and reads its own payload; this file frames them,
// checks them all before applying any, and rolls back if an apply fails.
#include "state/savestate.h"

#include <atomic>

#include <stdlib.h>
#include <string.h>

#include "base/byte_order.h"
#include "core/checksum.h"
#include "core/guest_kernel.h"
#include "core/guest_cycle_scale.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/irq_state_sections.h"
#include "core/memory.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/dma_snapshot.h"
#include "core/dirty_ram.h"
#include "core/exec_services.h"
#include "core/gpu_services.h"
#include "devices/mdec.h"
#include "devices/sio_snapshot.h"
#include "devices/spu.h"
#include "devices/spu_snapshot.h"
#include "gpu/gpu.h"
#include "gpu/gpu_snapshot.h"
#include "gpu/gte_enhance.h"
#include "gpu/gpu_vram.h"
#include "gpu/source_gpu.h"
#include "core/pst_walk.h"
#include "cdrom/cdrom_services.h"

namespace {

constexpr uint32_t kHeaderBytes = 16;
constexpr uint32_t kSectionHeadBytes = 16;
constexpr uint32_t kCpuBytes = 32 * 4 + 3 * 4 + 32 * 4 + 64 * 4 + 2 * 8 + 33 + 3 + 4 * 4;
constexpr uint32_t kClockBytes = 20;
// The clock section before it carried the VBlank phase; still accepted.
constexpr uint32_t kClockBytesOld = 16;
constexpr uint32_t kTimersBytes = 3 * (2 + 4 + 2 + 4 + 4);

// What a section check may consult besides its own bytes.
struct CheckContext {
    const uint8_t* ram = nullptr;  // the saved RAM image
    size_t ram_size = 0;
};

struct Section {
    uint32_t id;
    // Bytes for the running configuration; 0 means the section is absent.
    size_t (*bytes)();
    bool (*write)(const CPUState* cpu, uint8_t* out, size_t size);
    bool (*check)(const uint8_t* in, size_t size, const CheckContext& ctx);
    bool (*apply)(const uint8_t* in, size_t size, CPUState* cpu);
};

// ---- CPU ----
// The CPU section's fields in order; the writer hands a const CPUState.
template <class IO, class Cpu>
void cpu_fields(IO& io, Cpu& c) {
    for (auto& v : c.gpr) io.u32(v);
    io.u32(c.pc);
    io.u32(c.hi);
    io.u32(c.lo);
    for (auto& v : c.cop0) io.u32(v);
    for (auto& v : c.gte_data) io.u32(v);
    for (auto& v : c.gte_ctrl) io.u32(v);
    io.u64(c.muldiv_ready_cycle);
    io.u64(c.gte_ready_cycle);
    io.bytes(c.read_absorb, sizeof c.read_absorb);
    io.u8(c.read_absorb_which);
    io.u8(c.read_fudge);
    io.u8(c.ld_which);
    io.u32(c.ld_absorb);
    io.u32(c.load_delay_reg);
    io.u32(c.load_delay_value);
    io.u32(c.load_delay_armed);
}

bool cpu_write(const CPUState* c, uint8_t* out, size_t size) {
    PstOut o{pst_writer(out, size)};
    cpu_fields(o, *c);
    return o.ok && o.w.count == size;
}

bool cpu_parse(const uint8_t* in, size_t size, CPUState* c) {
    if (size != kCpuBytes) return false;
    PstIn r{pst_reader(in, size)};
    cpu_fields(r, *c);
    if (!r.ok || pst_r_remaining(&r.r) != 0) return false;
    // These pick table entries and registers. The next base cycle's entry
    // starts at 32 after boot and gathers register bits (32 | r) until the
    // first load clears it; it is read clamped to 32.
    return c->read_absorb_which <= 63 && c->read_fudge <= 32 && c->ld_which <= 32 && c->load_delay_reg < 32 &&
           c->load_delay_armed <= 1 && c->gpr[0] == 0;
}

bool cpu_check(const uint8_t* in, size_t size, const CheckContext&) {
    CPUState c{};
    return cpu_parse(in, size, &c);
}

bool cpu_apply(const uint8_t* in, size_t size, CPUState* cpu) {
    CPUState c = *cpu;  // keeps the callbacks
    if (!cpu_parse(in, size, &c)) return false;
    *cpu = c;
    // The guest timeline jumped: no precise value may outlive it.
    gte_precision_timeline_invalidate();
    return true;
}

// ---- clock and interrupt lines ----
// The cycles since the last VBlank edge place the next edge: a restore that
// kept the machine's own phase would fire it early or late.
struct LoadedVblankPhase {
    bool set = false;
    uint32_t cycles = 0;
};
LoadedVblankPhase s_loaded_vblank_phase;

template <class IO>
void clock_fields(IO& io) {
    io.u64(psx_cycle_count);
    io.u32(i_stat);
    io.u32(i_mask);
}
bool clock_write(const CPUState*, uint8_t* out, size_t size) {
    PstOut o{pst_writer(out, size)};
    clock_fields(o);
    const uint32_t since_vblank = interrupts_get_cycles_since_vblank();
    o.u32(since_vblank);
    return o.ok && o.w.count == size;
}
bool clock_check(const uint8_t*, size_t size, const CheckContext&) {
    return size == kClockBytes || size == kClockBytesOld;
}
bool clock_apply(const uint8_t* in, size_t size, CPUState*) {
    if (size != kClockBytes && size != kClockBytesOld) return false;
    PstIn r{pst_reader(in, size)};
    clock_fields(r);
    if (size == kClockBytes) {
        uint32_t since_vblank = 0;
        r.u32(since_vblank);
        s_loaded_vblank_phase = {r.ok, since_vblank};
    }
    return r.ok;
}

// ---- RAM and scratchpad ----
bool ram_write(const CPUState*, uint8_t* out, size_t size) {
    if (!g_psx_ram || size != g_psx_ram_size) return false;
    memcpy(out, g_psx_ram, size);
    return true;
}
bool ram_check(const uint8_t*, size_t size, const CheckContext&) { return g_psx_ram && size == g_psx_ram_size; }
// A restore's undo of the memories: each 4 KiB block a restore changed,
// kept as it was, so that a refused restore puts back only those blocks
// instead of a copy of every memory taken before each load.
constexpr size_t kMemBlock = 4096;
enum MemKind { kMemRam, kMemScratch, kMemVram, kMemSpuRam, kMemKinds };
struct MemUndo {
    std::vector<uint8_t> old;
    std::vector<uint32_t> blocks;
};
MemUndo* s_mem_undo = nullptr;  // kMemKinds entries while a restore applies

void ram_put(size_t at, const uint8_t* in, size_t len) { memory_ram_restore(at, in, len); }

void mem_put(MemKind kind, uint8_t* mem, size_t at, const uint8_t* in, size_t len) {
    if (kind == kMemRam) ram_put(at, in, len);
    else memcpy(mem + at, in, len);
}

// Copies in over mem, skipping the blocks that did not change (most of
// them, on a rewind step); smaller blocks spent more on the calls than on
// the bytes.
void mem_apply(MemKind kind, uint8_t* mem, const uint8_t* in, size_t size) {
    MemUndo* undo = s_mem_undo ? &s_mem_undo[kind] : nullptr;
    if (undo && undo->old.size() != size) undo->old.resize(size);
    for (size_t b = 0; b < size; b += kMemBlock) {
        const size_t len = b + kMemBlock < size ? kMemBlock : size - b;
        if (memcmp(mem + b, in + b, len) == 0) continue;
        if (undo) {
            memcpy(undo->old.data() + b, mem + b, len);
            undo->blocks.push_back(uint32_t(b));
        }
        mem_put(kind, mem, b, in + b, len);
    }
}

// Puts back the blocks a refused restore changed in one memory.
void mem_undo(MemKind kind, uint8_t* mem, const MemUndo& undo) {
    for (uint32_t b : undo.blocks) {
        const size_t len = b + kMemBlock < undo.old.size() ? kMemBlock : undo.old.size() - b;
        mem_put(kind, mem, b, undo.old.data() + b, len);
    }
}

bool ram_apply(const uint8_t* in, size_t size, CPUState*) {
    if (!g_psx_ram || size != g_psx_ram_size) return false;
    mem_apply(kMemRam, g_psx_ram, in, size);
    return true;
}

bool scratch_write(const CPUState*, uint8_t* out, size_t size) {
    const uint8_t* s = memory_get_scratchpad_ptr();
    if (!s || size != PSX_SCRATCHPAD_SIZE) return false;
    memcpy(out, s, size);
    return true;
}
bool scratch_check(const uint8_t*, size_t size, const CheckContext&) { return size == PSX_SCRATCHPAD_SIZE; }
bool scratch_apply(const uint8_t* in, size_t size, CPUState*) {
    uint8_t* s = memory_get_scratchpad_ptr();
    if (!s || size != PSX_SCRATCHPAD_SIZE) return false;
    mem_apply(kMemScratch, s, in, size);
    return true;
}

// ---- machine core records ----
bool memctl_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != memory_control_snapshot_bytes()) return false;
    memory_control_snapshot_write(out);
    return true;
}
bool memctl_check(const uint8_t*, size_t size, const CheckContext&) { return size == memory_control_snapshot_bytes(); }
bool memctl_apply(const uint8_t* in, size_t size, CPUState*) { return memory_control_snapshot_read(in, size) != 0; }

bool icache_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != psx_icache_snapshot_bytes()) return false;
    psx_icache_snapshot_write(out);
    return true;
}
bool icache_check(const uint8_t* in, size_t size, const CheckContext&) {
    return psx_icache_snapshot_validate(in, size) != 0;
}
bool icache_apply(const uint8_t* in, size_t size, CPUState*) { return psx_icache_snapshot_read(in, size) != 0; }

bool modmem_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != psx_mod_memory_snapshot_bytes()) return false;
    psx_mod_memory_snapshot_write(out);
    return true;
}
bool modmem_check(const uint8_t* in, size_t size, const CheckContext&) {
    return psx_mod_memory_snapshot_validate(in, size) != 0;
}
bool modmem_apply(const uint8_t* in, size_t size, CPUState*) { return psx_mod_memory_snapshot_read(in, size) != 0; }

bool gcs_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != PSX_GCS_SECTION_BYTES) return false;
    psx_guest_cycle_scale_section_write(out);
    return true;
}
bool gcs_check(const uint8_t*, size_t size, const CheckContext&) { return size == PSX_GCS_SECTION_BYTES; }
bool gcs_apply(const uint8_t* in, size_t size, CPUState*) {
    return psx_guest_cycle_scale_section_read(in, size) != 0;
}

// The scheduler's check reads the kernel's thread table; it must see the
// saved RAM, not the live one.
const CheckContext* s_check_ctx = nullptr;
uint32_t saved_ram_read_word(uint32_t addr) {
    if (!s_check_ctx || !s_check_ctx->ram || s_check_ctx->ram_size < 4) return 0;
    const uint64_t off = uint64_t(addr & 0x1FFFFFFFu & g_psx_ram_mask) & ~uint64_t(3);
    if (off + 4 > s_check_ctx->ram_size) return 0;
    return le32(s_check_ctx->ram + off);
}

bool sched_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != PSX_SCHEDULER_SECTION_BYTES) return false;
    psx_scheduler_snapshot_write(out, size);
    return true;
}
bool sched_check(const uint8_t* in, size_t size, const CheckContext& ctx) {
    CPUState probe{};
    probe.read_word = saved_ram_read_word;
    s_check_ctx = &ctx;
    const int ok = psx_scheduler_snapshot_validate(in, size, &probe);
    s_check_ctx = nullptr;
    return ok != 0;
}
bool sched_apply(const uint8_t* in, size_t size, CPUState* cpu) {
    return psx_scheduler_snapshot_read(in, size, cpu) != 0;
}

// The three root counters as the timers hand them over.
struct TimerFields {
    uint16_t counters[3], targets[3];
    uint32_t modes[3], toggles[3], rem[3];
};
template <class IO>
void timer_fields(IO& io, TimerFields& t) {
    for (int i = 0; i < 3; ++i) {
        io.u16(t.counters[i]);
        io.u32(t.modes[i]);
        io.u16(t.targets[i]);
        io.u32(t.toggles[i]);
        io.u32(t.rem[i]);
    }
}
bool timers_write(const CPUState*, uint8_t* out, size_t size) {
    TimerFields t;
    timers_get_snapshot(t.counters, t.modes, t.targets, t.toggles, t.rem);
    PstOut o{pst_writer(out, size)};
    timer_fields(o, t);
    return o.ok && o.w.count == size;
}
bool timers_check(const uint8_t*, size_t size, const CheckContext&) { return size == kTimersBytes; }
bool timers_apply(const uint8_t* in, size_t size, CPUState*) {
    if (size != kTimersBytes) return false;
    TimerFields t;
    PstIn r{pst_reader(in, size)};
    timer_fields(r, t);
    if (!r.ok) return false;
    timers_set_snapshot(t.counters, t.modes, t.targets, t.toggles, t.rem);
    return true;
}

bool tsrc_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != timers_source_wire_bytes()) return false;
    timers_source_wire_write(out);
    return true;
}
bool tsrc_check(const uint8_t*, size_t size, const CheckContext&) { return size == timers_source_wire_bytes(); }
bool tsrc_apply(const uint8_t* in, size_t size, CPUState*) { return timers_source_wire_read(in, size) != 0; }

bool itiming_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != interrupts_timing_wire_bytes()) return false;
    interrupts_timing_wire_write(out);
    return true;
}
bool itiming_check(const uint8_t*, size_t size, const CheckContext&) {
    return size == interrupts_timing_wire_bytes();
}
bool itiming_apply(const uint8_t* in, size_t size, CPUState*) { return interrupts_timing_wire_read(in, size) != 0; }

bool raster_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != interrupts_raster_wire_bytes()) return false;
    interrupts_raster_wire_write(out);
    return true;
}
bool raster_check(const uint8_t*, size_t size, const CheckContext&) {
    return size == interrupts_raster_wire_bytes();
}
bool raster_apply(const uint8_t* in, size_t size, CPUState*) { return interrupts_raster_wire_read(in, size) != 0; }

// ---- devices ----
size_t cd_bytes() { return cdrom_snapshot_bytes(); }
bool cd_write(const CPUState*, uint8_t* out, size_t size) {
    return size == cdrom_snapshot_bytes() && cdrom_snapshot_write(out) == size;
}
bool cd_check(const uint8_t* in, size_t size, const CheckContext&) {
    return size == cdrom_snapshot_bytes() && cdrom_snapshot_validate(in, size) != 0;
}
bool cd_apply(const uint8_t* in, size_t size, CPUState*) {
    return size == cdrom_snapshot_bytes() && cdrom_snapshot_read(in, size) != 0;
}

size_t dma_bytes() { return dma_snapshot_bytes(); }
bool dma_write(const CPUState*, uint8_t* out, size_t size) { return dma_snapshot_write(out, size) == size; }
bool dma_check(const uint8_t* in, size_t size, const CheckContext&) { return dma_snapshot_validate(in, size); }
bool dma_apply(const uint8_t* in, size_t size, CPUState*) { return dma_snapshot_read(in, size); }

size_t dsrc_bytes() { return dma_src_active() ? dma_src_wire_bytes() : 0; }
bool dsrc_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != dma_src_wire_bytes()) return false;
    dma_src_wire_write(out);
    return true;
}
bool dsrc_check(const uint8_t*, size_t size, const CheckContext&) { return size == dma_src_wire_bytes(); }
bool dsrc_apply(const uint8_t* in, size_t size, CPUState*) { return dma_src_wire_read(in, size); }

bool mdec_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != mdec_snapshot_bytes()) return false;
    mdec_snapshot_write(out);
    return true;
}
bool mdec_check(const uint8_t* in, size_t size, const CheckContext&) {
    return mdec_snapshot_validate(in, size);
}
bool mdec_apply(const uint8_t* in, size_t size, CPUState*) { return mdec_snapshot_read(in, size); }

bool gpu_write(const CPUState*, uint8_t* out, size_t size) {
    return size == gpu_snapshot_bytes() && gpu_snapshot_write(out) != 0;
}
bool gpu_check(const uint8_t* in, size_t size, const CheckContext&) { return gpu_snapshot_validate(in, size) != 0; }
bool gpu_apply(const uint8_t* in, size_t size, CPUState*) { return gpu_snapshot_read(in, size) != 0; }

// The reference-timed GPU service keeps its raster clocks and its clock and
// command state only while it runs.
size_t sraster_bytes() { return source_gpu_runtime_active() ? source_gpu_raster_wire_bytes() : 0; }
bool sraster_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != source_gpu_raster_wire_bytes()) return false;
    source_gpu_raster_wire_write(out);
    return true;
}
bool sraster_check(const uint8_t*, size_t size, const CheckContext&) { return size == source_gpu_raster_wire_bytes(); }
bool sraster_apply(const uint8_t* in, size_t size, CPUState*) {
    return source_gpu_raster_wire_read(in, uint32_t(size)) != 0;
}
size_t sservice_bytes() { return source_gpu_runtime_active() ? source_gpu_service_wire_bytes() : 0; }
bool sservice_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != source_gpu_service_wire_bytes()) return false;
    source_gpu_service_wire_write(out);
    return true;
}
bool sservice_check(const uint8_t*, size_t size, const CheckContext&) {
    return size == source_gpu_service_wire_bytes();
}
bool sservice_apply(const uint8_t* in, size_t size, CPUState*) {
    return source_gpu_service_wire_read(in, uint32_t(size)) != 0;
}

size_t vram_bytes() { return size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 2; }
bool vram_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != vram_bytes()) return false;
    memcpy(out, gpu_get_vram_ptr(), size);
    return true;
}
bool vram_check(const uint8_t*, size_t size, const CheckContext&) { return size == vram_bytes(); }
bool vram_apply(const uint8_t* in, size_t size, CPUState*) {
    if (size != vram_bytes()) return false;
    mem_apply(kMemVram, reinterpret_cast<uint8_t*>(gpu_get_vram_ptr()), in, size);
    gpu_vram_dirty_mark_all();
    return true;
}

bool sio_write(const CPUState*, uint8_t* out, size_t size) {
    return size == sio_snapshot_bytes() && sio_snapshot_write(out) != 0;
}
bool sio_check(const uint8_t* in, size_t size, const CheckContext&) { return sio_snapshot_validate(in, size) != 0; }
bool sio_apply(const uint8_t* in, size_t size, CPUState*) { return sio_snapshot_read(in, size) != 0; }

// Set while a restore writes the copy it keeps to put the machine back.
bool s_writing_kept = false;
bool spu_write(const CPUState*, uint8_t* out, size_t size) {
    return size == spu_snapshot_bytes() && (s_writing_kept ? spu_snapshot_write_kept(out) : spu_snapshot_write(out));
}
bool spu_check(const uint8_t* in, size_t size, const CheckContext&) { return spu_snapshot_validate(in, size); }
bool spu_apply(const uint8_t* in, size_t size, CPUState*) { return spu_snapshot_read(in, size); }

bool spuram_write(const CPUState*, uint8_t* out, size_t size) {
    const uint8_t* ram = spu_get_ram_ptr();
    if (!ram || size != spu_get_ram_bytes()) return false;
    memcpy(out, ram, size);
    return true;
}
bool spuram_check(const uint8_t*, size_t size, const CheckContext&) { return size == spu_get_ram_bytes(); }
bool spuram_apply(const uint8_t* in, size_t size, CPUState*) {
    uint8_t* ram = spu_get_ram_ptr();
    if (!ram || size != spu_get_ram_bytes()) return false;
    mem_apply(kMemSpuRam, ram, in, size);
    return true;
}

bool spucd_write(const CPUState*, uint8_t* out, size_t size) {
    return size == spu_cd_snapshot_bytes() && spu_cd_snapshot_write(out);
}
bool spucd_check(const uint8_t* in, size_t size, const CheckContext&) {
    return spu_cd_snapshot_validate(in, size);
}
bool spucd_apply(const uint8_t* in, size_t size, CPUState*) { return spu_cd_snapshot_read(in, size); }

// ---- interpreter checkpoint and load-delay slot ----
bool ckpt_write(const CPUState*, uint8_t* out, size_t size) {
    if (size != DIRTY_RAM_CHECKPOINT_BYTES) return false;
    dirty_ram_checkpoint_write(out);
    return true;
}
bool ckpt_check(const uint8_t* in, size_t size, const CheckContext&) {
    return dirty_ram_checkpoint_validate(in, size) != 0;
}
bool ckpt_apply(const uint8_t* in, size_t size, CPUState*) { return dirty_ram_checkpoint_read(in, size) != 0; }

size_t ckpt_bytes() { return DIRTY_RAM_CHECKPOINT_BYTES; }
size_t cpu_bytes() { return kCpuBytes; }
size_t clock_bytes() { return kClockBytes; }
size_t ram_bytes() { return g_psx_ram ? g_psx_ram_size : 0; }
size_t scratch_bytes() { return PSX_SCRATCHPAD_SIZE; }
size_t memctl_bytes() { return memory_control_snapshot_bytes(); }
size_t icache_bytes() { return psx_icache_snapshot_bytes(); }
size_t modmem_bytes() { return psx_mod_memory_snapshot_bytes(); }
size_t gcs_bytes() { return PSX_GCS_SECTION_BYTES; }
size_t sched_bytes() { return PSX_SCHEDULER_SECTION_BYTES; }
size_t timers_bytes() { return kTimersBytes; }
size_t tsrc_bytes() { return timers_source_wire_bytes(); }
size_t itiming_bytes() { return interrupts_timing_wire_bytes(); }
size_t raster_bytes() { return interrupts_raster_wire_bytes(); }
size_t mdec_bytes() { return mdec_snapshot_bytes(); }
size_t gpu_bytes() { return gpu_snapshot_bytes(); }
size_t sio_bytes() { return sio_snapshot_bytes(); }
size_t spu_bytes() { return spu_snapshot_bytes(); }
size_t spuram_bytes() { return spu_get_ram_ptr() ? spu_get_ram_bytes() : 0; }
size_t spucd_bytes() { return spu_cd_snapshot_bytes(); }

// Apply order: CPU and memory first (later checks and reads consult RAM),
// then the core's records, then the devices (the drive before DMA, which
// reads the drive's FIFO); apply_all takes VRAM last of all.
const Section kSections[] = {
    {kSecCpu, cpu_bytes, cpu_write, cpu_check, cpu_apply},
    {kSecExecCheckpoint, ckpt_bytes, ckpt_write, ckpt_check, ckpt_apply},
    {kSecRam, ram_bytes, ram_write, ram_check, ram_apply},
    {kSecScratchpad, scratch_bytes, scratch_write, scratch_check, scratch_apply},
    {kSecClock, clock_bytes, clock_write, clock_check, clock_apply},
    {kSecMemControl, memctl_bytes, memctl_write, memctl_check, memctl_apply},
    {kSecIcache, icache_bytes, icache_write, icache_check, icache_apply},
    {kSecModMemory, modmem_bytes, modmem_write, modmem_check, modmem_apply},
    {kSecCycleScale, gcs_bytes, gcs_write, gcs_check, gcs_apply},
    {kSecScheduler, sched_bytes, sched_write, sched_check, sched_apply},
    {kSecTimers, timers_bytes, timers_write, timers_check, timers_apply},
    {kSecTimersSource, tsrc_bytes, tsrc_write, tsrc_check, tsrc_apply},
    {kSecIrqTiming, itiming_bytes, itiming_write, itiming_check, itiming_apply},
    {kSecRaster, raster_bytes, raster_write, raster_check, raster_apply},
    {kSecCdrom, cd_bytes, cd_write, cd_check, cd_apply},
    {kSecDma, dma_bytes, dma_write, dma_check, dma_apply},
    {kSecDmaSource, dsrc_bytes, dsrc_write, dsrc_check, dsrc_apply},
    {kSecMdec, mdec_bytes, mdec_write, mdec_check, mdec_apply},
    {kSecGpu, gpu_bytes, gpu_write, gpu_check, gpu_apply},
    {kSecSourceRaster, sraster_bytes, sraster_write, sraster_check, sraster_apply},
    {kSecSourceService, sservice_bytes, sservice_write, sservice_check, sservice_apply},
    {kSecVram, vram_bytes, vram_write, vram_check, vram_apply},
    {kSecSio, sio_bytes, sio_write, sio_check, sio_apply},
    {kSecSpu, spu_bytes, spu_write, spu_check, spu_apply},
    {kSecSpuRam, spuram_bytes, spuram_write, spuram_check, spuram_apply},
    {kSecSpuCd, spucd_bytes, spucd_write, spucd_check, spucd_apply},
};
constexpr size_t kSectionCount = sizeof kSections / sizeof kSections[0];

struct Found {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    bool present = false;
};

// Parses the frame and finds every section; checks the header, the CRC, and
// that the set of sections is exactly the one this machine defines.
bool parse(const uint8_t* data, size_t size, Found found[kSectionCount], std::string* error, bool verify_crc = true) {
    auto fail = [&](const char* text) {
        if (error) *error = text;
        return false;
    };
    if (!data || size < uint64_t(kHeaderBytes) + 4) return fail("savestate is truncated");
    if (le32(data) != SAVESTATE_MAGIC) return fail("not a savestate");
    if (le32(data + 4) != SAVESTATE_VERSION) return fail("savestate version is not supported");
    if (verify_crc && crc32_compute(data, size - 4) != le32(data + size - 4)) return fail("savestate checksum mismatch");
    const uint32_t count = le32(data + 8);
    if (le32(data + 12) != g_psx_ram_size) return fail("savestate RAM size differs from this machine");
    if (count > 1024) return fail("savestate section count is out of range");
    const uint64_t body_end = uint64_t(size) - 4;
    uint64_t pos = kHeaderBytes;
    for (uint32_t i = 0; i < count; ++i) {
        if (pos + kSectionHeadBytes > body_end) return fail("savestate section header is truncated");
        const uint32_t id = le32(data + pos);
        const uint32_t reserved = le32(data + pos + 4);
        const uint64_t len = uint64_t(le32(data + pos + 8)) | uint64_t(le32(data + pos + 12)) << 32;
        pos += kSectionHeadBytes;
        if (reserved != 0) return fail("savestate section header is malformed");
        if (len > body_end - pos) return fail("savestate section is truncated");
        size_t k = 0;
        while (k < kSectionCount && kSections[k].id != id) ++k;
        if (k == kSectionCount) return fail("savestate holds a section this machine does not know");
        if (found[k].present) return fail("savestate holds a section twice");
        found[k] = Found{data + pos, len, true};
        pos += len;
    }
    if (pos != body_end) return fail("savestate has trailing bytes");
    for (size_t k = 0; k < kSectionCount; ++k) {
        const bool wanted = kSections[k].bytes() != 0;
        if (wanted && !found[k].present) return fail("savestate lacks a section this machine needs");
        if (!wanted && found[k].present) return fail("savestate holds a section this machine does not use");
    }
    return true;
}

bool check_all(const Found found[kSectionCount], std::string* error) {
    CheckContext ctx;
    for (size_t k = 0; k < kSectionCount; ++k) {
        if (kSections[k].id == kSecRam && found[k].present) {
            ctx.ram = found[k].data;
            ctx.ram_size = size_t(found[k].size);
        }
    }
    for (size_t k = 0; k < kSectionCount; ++k) {
        if (!found[k].present) continue;
        if (!kSections[k].check(found[k].data, size_t(found[k].size), ctx)) {
            if (error) *error = "savestate section " + std::to_string(kSections[k].id) + " is invalid";
            return false;
        }
    }
    return true;
}

// VRAM goes in after every other section: no reader after the GPU's consults
// it, and with nothing left that could refuse, its blocks need no undo (a
// rollback over frames that redraw the screen copied a megabyte for it).
bool apply_all(const Found found[kSectionCount], CPUState* cpu) {
    size_t vram = kSectionCount;
    for (size_t k = 0; k < kSectionCount; ++k) {
        if (!found[k].present) continue;
        if (kSections[k].id == kSecVram) {
            vram = k;
            continue;
        }
        if (!kSections[k].apply(found[k].data, size_t(found[k].size), cpu)) return false;
    }
    if (vram == kSectionCount) return true;
    // Its reader refuses only before it writes.
    MemUndo* const undo = s_mem_undo;
    s_mem_undo = nullptr;
    const bool applied = kSections[vram].apply(found[vram].data, size_t(found[vram].size), cpu);
    s_mem_undo = undo;
    return applied;
}

void after_restore() {
    // Every section is in: the container always carries the raster section.
    if (s_loaded_vblank_phase.set) {
        interrupts_note_state_load(1);
        interrupts_set_cycles_since_vblank(s_loaded_vblank_phase.cycles);
    }
    s_loaded_vblank_phase = {};
    psx_cycles_resync_after_restore();
    dirty_ram_irq_ambient_resync_after_restore();
    interrupts_resync_after_restore();
    gpu_depth24_on_savestate_loaded();
    source_gpu_runtime_rederive_returns();
}

// Sections whose writer copies a memory over all of its payload.
bool writes_whole_payload(uint32_t id) {
    return id == kSecRam || id == kSecScratchpad || id == kSecVram || id == kSecSpuRam;
}

// Bytes of the container for the running configuration, each present
// section's payload size in sizes[]; 0 when the machine has no memory.
uint64_t container_bytes(size_t sizes[kSectionCount], uint32_t* count) {
    if (!g_psx_ram || g_psx_ram_size == 0) return 0;
    uint64_t total = kHeaderBytes + 4;
    *count = 0;
    for (size_t k = 0; k < kSectionCount; ++k) {
        sizes[k] = kSections[k].bytes();
        if (sizes[k]) {
            total += kSectionHeadBytes + uint64_t(sizes[k]);
            ++*count;
        }
    }
    return total;
}

// Writes the container into p, which holds container_bytes() bytes.
// Without `memories` the memory sections' payloads are left as they were:
// a restore keeps its undo of those by block instead.
bool write_container(const CPUState* cpu, uint8_t* p, const size_t sizes[kSectionCount], uint32_t count,
                     std::string* error, bool seal, bool memories = true) {
    put_le32(p, SAVESTATE_MAGIC);
    put_le32(p + 4, SAVESTATE_VERSION);
    put_le32(p + 8, count);
    put_le32(p + 12, g_psx_ram_size);
    size_t pos = kHeaderBytes;
    for (size_t k = 0; k < kSectionCount; ++k) {
        if (!sizes[k]) continue;
        put_le32(p + pos, kSections[k].id);
        put_le32(p + pos + 4, 0);
        put_le32(p + pos + 8, uint32_t(uint64_t(sizes[k])));
        put_le32(p + pos + 12, uint32_t(uint64_t(sizes[k]) >> 32));
        pos += kSectionHeadBytes;
        const bool whole = writes_whole_payload(kSections[k].id);
        if (whole && !memories) {
            pos += sizes[k];
            continue;
        }
        if (!whole) memset(p + pos, 0, sizes[k]);
        if (!kSections[k].write(cpu, p + pos, sizes[k])) {
            if (error) *error = "section " + std::to_string(kSections[k].id) + " could not be written";
            return false;
        }
        pos += sizes[k];
    }
    put_le32(p + pos, seal ? crc32_compute(p, pos) : 0);
    return true;
}

// The container's size and its sections' for a capture; 0 with the reason
// when the machine cannot be captured. Every capture starts here.
uint64_t capture_bytes(const CPUState* cpu, size_t* sizes, uint32_t* count, std::string* error) {
    if (!cpu) {
        if (error) *error = "no CPU state";
        return 0;
    }
    // A restore starts the devices at the counter: written while they lag it,
    // the state would lose the cycles between.
    psx_devices_catch_up();
    const uint64_t total = container_bytes(sizes, count);
    if (total == 0 && error) *error = "machine memory is not set up";
    return total;
}

// The machine as a save state; `seal` writes its checksum, which a copy that
// never leaves the process (the backup of a restore) does without.
bool capture(const CPUState* cpu, std::vector<uint8_t>* out, std::string* error, bool seal, bool memories = true) {
    size_t sizes[kSectionCount];
    uint32_t count = 0;
    const uint64_t total = out ? capture_bytes(cpu, sizes, &count, error) : 0;
    if (!out && error) *error = "no CPU state";
    if (total == 0) return false;
    // A kept buffer of the right size is written over as it stands: clearing
    // megabytes that the memory copies overwrite whole cost a tenth of a
    // restore. The other payloads are cleared for writers that skip padding.
    out->resize(size_t(total));
    if (!write_container(cpu, out->data(), sizes, count, error, seal, memories)) {
        out->clear();
        return false;
    }
    return true;
}

}  // namespace

bool savestate_capture(const CPUState* cpu, std::vector<uint8_t>* out, std::string* error) {
    return capture(cpu, out, error, true);
}

bool savestate_check(const CPUState*, const uint8_t* data, size_t size, std::string* error) {
    Found found[kSectionCount];
    return parse(data, size, found, error) && check_all(found, error);
}

bool savestate_capture_unsealed(const CPUState* cpu, std::vector<uint8_t>* out, std::string* error) {
    return capture(cpu, out, error, false);
}

bool savestate_check_unsealed(const uint8_t* data, size_t size, std::string* error) {
    Found found[kSectionCount];
    return parse(data, size, found, error, false) && check_all(found, error);
}

bool savestate_capture_unsealed_into(const CPUState* cpu, uint8_t** data, size_t* capacity, size_t* out_size,
                                     std::string* error) {
    if (!data || !capacity || !out_size) {
        if (error) *error = "no CPU state";
        return false;
    }
    *out_size = 0;
    size_t sizes[kSectionCount];
    uint32_t count = 0;
    const uint64_t total = capture_bytes(cpu, sizes, &count, error);
    if (total == 0) return false;
    if (!*data || *capacity < total) {
        auto* grown = static_cast<uint8_t*>(realloc(*data, size_t(total)));
        if (!grown) {
            if (error) *error = "out of memory for the snapshot";
            return false;
        }
        *data = grown;
        *capacity = size_t(total);
    }
    if (!write_container(cpu, *data, sizes, count, error, false)) return false;
    *out_size = size_t(total);
    return true;
}

namespace {
std::atomic<bool> s_restoring{false};
void (*s_apply_hook)(void) = nullptr;
}  // namespace

void savestate_test_set_apply_hook(void (*hook)(void)) { s_apply_hook = hook; }

namespace {

bool restore(CPUState* cpu, const uint8_t* data, size_t size, std::string* error, bool sealed) {
    if (!cpu) {
        if (error) *error = "no CPU state";
        return false;
    }
    // The kept machine below is one buffer; a second restore inside the first
    // would overwrite the copy the first may need to put the machine back.
    if (s_restoring.exchange(true)) {
        if (error) *error = "a save state is already being restored; this one is refused";
        return false;
    }
    struct Done {
        ~Done() { s_restoring.store(false); }
    } done;
    Found found[kSectionCount];
    if (!parse(data, size, found, error, sealed) || !check_all(found, error)) return false;
    // A reader may still refuse what its check let through; the machine as
    // it stands is kept so that such a refusal undoes everything: the small
    // sections whole, the memories by the blocks the load changes. The
    // buffers stay between loads: fresh ones cost page faults on every load
    // and rewind step.
    static std::vector<uint8_t> backup;
    static MemUndo mem_undo_log[kMemKinds];
    std::string backup_error;
    s_writing_kept = true;
    const bool kept = capture(cpu, &backup, &backup_error, false, false);
    s_writing_kept = false;
    if (!kept) {
        if (error) *error = "current state could not be kept: " + backup_error;
        return false;
    }
    for (MemUndo& u : mem_undo_log) u.blocks.clear();
    if (s_apply_hook) s_apply_hook();
    s_loaded_vblank_phase = {};
    CPUState staged = *cpu;
    s_mem_undo = mem_undo_log;
    const bool applied = apply_all(found, &staged);
    s_mem_undo = nullptr;
    if (applied) {
        *cpu = staged;
        after_restore();
        return true;
    }
    // Put back in the order of the sections, as a load of the kept state
    // would.
    Found old[kSectionCount];
    CPUState restored = *cpu;
    if (parse(backup.data(), backup.size(), old, nullptr, false)) {
        for (size_t k = 0; k < kSectionCount; ++k) {
            if (!old[k].present) continue;
            switch (kSections[k].id) {
            case kSecRam: mem_undo(kMemRam, g_psx_ram, mem_undo_log[kMemRam]); break;
            case kSecScratchpad: mem_undo(kMemScratch, memory_get_scratchpad_ptr(), mem_undo_log[kMemScratch]); break;
            case kSecVram:
                mem_undo(kMemVram, reinterpret_cast<uint8_t*>(gpu_get_vram_ptr()), mem_undo_log[kMemVram]);
                gpu_vram_dirty_mark_all();
                break;
            case kSecSpu: spu_snapshot_read_kept(old[k].data, size_t(old[k].size)); break;
            case kSecSpuRam: mem_undo(kMemSpuRam, spu_get_ram_ptr(), mem_undo_log[kMemSpuRam]); break;
            default: kSections[k].apply(old[k].data, size_t(old[k].size), &restored); break;
            }
        }
    }
    after_restore();
    if (error) *error = "a section refused to load; the machine was put back";
    return false;
}

}  // namespace

bool savestate_restore(CPUState* cpu, const uint8_t* data, size_t size, std::string* error) {
    return restore(cpu, data, size, error, true);
}

bool savestate_restore_unsealed(CPUState* cpu, const uint8_t* data, size_t size, std::string* error) {
    return restore(cpu, data, size, error, false);
}
