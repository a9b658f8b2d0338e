// Fuzz target for the section readers the save-state container dispatches
// to (besides DMA, GPU, MDEC and SPU, which have targets of their own): the
// first byte picks the reader and whether the rest replaces the section or
// is XORed over a valid one (two bytes of offset, then the bytes). Where a
// component has a separate check, it must agree with the reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/dirty_ram.h"
#include "core/guest_cycle_scale.h"
#include "core/guest_kernel.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/irq_state_sections.h"
#include "core/mmio.h"
#include "core/mod_arena.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/sio_snapshot.h"
#include "devices/spu.h"
#include "fuzz_support.h"

namespace {

struct Reader {
    std::vector<uint8_t> (*valid)();
    int (*validate)(const uint8_t* data, size_t size);  // null: the reader checks alone
    int (*read)(const uint8_t* data, size_t size);
};

template <typename Size, typename Write>
std::vector<uint8_t> sized(Size size, Write write) {
    std::vector<uint8_t> out(size);
    write(out.data());
    return out;
}

CPUState& cpu() {
    static CPUState c = [] {
        CPUState s{};
        memory_attach_cpu(&s);
        return s;
    }();
    return c;
}

const Reader kReaders[] = {
    {[] { return sized(memory_control_snapshot_bytes(), memory_control_snapshot_write); }, nullptr,
     memory_control_snapshot_read},
    {[] { return sized(psx_icache_snapshot_bytes(), psx_icache_snapshot_write); }, psx_icache_snapshot_validate,
     psx_icache_snapshot_read},
    {[] { return sized(psx_mod_memory_snapshot_bytes(), psx_mod_memory_snapshot_write); },
     psx_mod_memory_snapshot_validate, psx_mod_memory_snapshot_read},
    {[] { return sized(PSX_GCS_SECTION_BYTES, psx_guest_cycle_scale_section_write); }, nullptr,
     [](const uint8_t* d, size_t n) { return psx_guest_cycle_scale_section_read(d, n); }},
    {[] { return sized(PSX_SCHEDULER_SECTION_BYTES, [](uint8_t* p) {
         psx_scheduler_snapshot_write(p, PSX_SCHEDULER_SECTION_BYTES);
     }); },
     [](const uint8_t* d, size_t n) {
         CPUState probe = cpu();
         return psx_scheduler_snapshot_validate(d, n, &probe);
     },
     [](const uint8_t* d, size_t n) { return psx_scheduler_snapshot_read(d, n, &cpu()); }},
    {[] { return sized(timers_source_wire_bytes(), timers_source_wire_write); }, nullptr, timers_source_wire_read},
    {[] { return sized(interrupts_timing_wire_bytes(), interrupts_timing_wire_write); }, nullptr,
     interrupts_timing_wire_read},
    {[] { return sized(interrupts_raster_wire_bytes(), interrupts_raster_wire_write); }, nullptr,
     interrupts_raster_wire_read},
    {[] { return sized(PSX_IRQ_SECTION_BYTES, interrupts_state_write); }, nullptr, interrupts_state_read},
    {[] { return sized(sio_snapshot_bytes(), sio_snapshot_write); }, sio_snapshot_validate, sio_snapshot_read},
    {[] { return sized(sio_replay_snapshot_bytes(), sio_replay_snapshot_write); }, sio_replay_snapshot_validate,
     sio_replay_snapshot_read},
    {[] { return sized(spu_cd_snapshot_bytes(), spu_cd_snapshot_write); },
     [](const uint8_t* d, size_t n) { return int(spu_cd_snapshot_validate(d, n)); },
     [](const uint8_t* d, size_t n) { return int(spu_cd_snapshot_read(d, n)); }},
    {[] { return sized(DIRTY_RAM_CHECKPOINT_BYTES, dirty_ram_checkpoint_write); }, dirty_ram_checkpoint_validate,
     dirty_ram_checkpoint_read},
};
constexpr size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];

void reset_devices() {
    timers_init();
    dma_init();
    sio_init();
    spu_init();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<std::vector<uint8_t>> valid = [] {
        kxfuzz::boot_machine();
        reset_devices();
        std::vector<std::vector<uint8_t>> out;
        for (const Reader& r : kReaders) out.push_back(r.valid());
        return out;
    }();
    const kxfuzz::Split in = kxfuzz::split(data, size);
    const size_t which = (in.selector >> 1) % kReaderCount;
    const Reader& reader = kReaders[which];
    std::vector<uint8_t> section;
    if (in.selector & 1) {
        section = valid[which];
        if (in.size >= 2 && !section.empty()) {
            const size_t at = (size_t(in.rest[0]) | size_t(in.rest[1]) << 8) % section.size();
            for (size_t i = 2; i < in.size && at + i - 2 < section.size(); ++i) section[at + i - 2] ^= in.rest[i];
        }
    } else {
        section.assign(in.rest, in.rest + in.size);
    }
    const int validated = reader.validate ? reader.validate(section.data(), section.size()) : -1;
    const int read = reader.read(section.data(), section.size());
    if (validated >= 0 && (validated != 0) != (read != 0)) __builtin_trap();
    if (read) {
        // Run the restored devices for a moment.
        for (int i = 0; i < 8; ++i) {
            timers_advance(64);
            dma_advance(64);
        }
    }
    reset_devices();
    return 0;
}
