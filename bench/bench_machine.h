// Shared set-up of the benchmark programs: a machine booted on a blank BIOS
// image (no console BIOS is ever needed to time the machine's own paths), and
// a guest program run on it in-process.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "core/guest_kernel.h"
#include "core/idle_skip.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timers.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "exec/abi/bios_interp_abi.h"
#include "exec/abi/psx_abi.h"
#include "exec/bios_interp.h"
#include "gpu/gpu.h"

// Memory on a 512 KiB ROM (blank, or a byte pattern for benchmarks that read
// it) and the guest clock reset; false when the temporary image cannot be
// written or read back.
inline bool kx_bench_boot_bios(const char* tag, bool patterned) {
    const std::string path = std::string("/tmp/kx-bench-") + tag + "-bios-" + std::to_string(::getpid()) + ".bin";
    std::vector<uint8_t> img(PSX_BIOS_SIZE, 0);
    if (patterned)
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 13);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(img.data(), 1, img.size(), f) == img.size();
    std::fclose(f);
    const bool ok = written && memory_init(path.c_str()) == 0;
    std::remove(path.c_str());
    if (ok) psx_cycles_reset_for_boot();
    return ok;
}

inline bool kx_bench_boot_blank_bios(const char* tag) { return kx_bench_boot_bios(tag, false); }

// ---- a guest program running in-process ----
// The whole machine on a blank BIOS with a PS-X EXE loaded as the shell
// would, run by the interpreting BIOS module under the guest scheduler. After
// each VBlank, at the first block entry outside an exception where a state
// could be taken (as the interrupt checks give one), the frame hook runs; it
// may take or put back a state. The run stops after the frames asked for.
namespace kx_bench_guest_detail {
// Non-zero when it moved the guest to cpu->pc.
using FrameHook = int (*)(CPUState* cpu, uint32_t pc);
inline bool s_vblank = false;
inline uint64_t s_frames_left = 0;
inline FrameHook s_hook = nullptr;
inline void on_vblank() {
    s_vblank = true;
    psx_interp_set_watch_blocks(1);
}
inline int watch(CPUState* c, uint32_t pc, int reason) {
    if (reason != PSX_INTERP_WATCH_BLOCK || !s_vblank) return 0;
    if (psx_get_in_exception() || !psx_irq_resume_context_snapshot_safe_at(pc)) return 0;
    s_vblank = false;
    psx_interp_set_watch_blocks(0);
    if (s_frames_left && --s_frames_left == 0) {
        c->pc = pc;
        psx_scheduler_escape(PSX_ESC_STOP, 0);
    }
    return s_hook ? s_hook(c, pc) : 0;
}
inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
}  // namespace kx_bench_guest_detail

// False when the program or the interpreting module cannot be had.
inline bool kx_bench_guest_boot(const char* exe_path, CPUState* cpu) {
    using namespace kx_bench_guest_detail;
    std::ifstream in(exe_path, std::ios::binary);
    const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), {});
    if (exe.size() < 0x800) return false;
    psx_mod_set_main_ram_8mb(0);
    memory_init(nullptr);
    psx_cycles_reset_for_boot();
    interrupts_init();
    timers_init();
    psx_exceptions_reset();
    g_idle_skip_enabled = 1;
    gpu_set_power_on_video_mode(0);
    gpu_init();
    dma_init();
    mdec_init();
    spu_init();
    sio_init();
    *cpu = CPUState{};
    cpu->ld_which = 32;
    cpu->read_fudge = 32;
    cpu->read_absorb_which = 32;
    memory_attach_cpu(cpu);
    cpu->cop0[PSX_COP0_PRID] = 2;
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
    psx_irq_set_cause_ptr(&cpu->cop0[PSX_COP0_CAUSE]);
    psx_bios_interp_set_image(memory_get_bios_ptr(), PSX_BIOS_SIZE);
    const PsxBiosImageInfo* image = psx_bios_interp_image();
    char error[256] = "";
    const PsxBiosBackend* backend = psx_bios_backend_for_image(image->crc32, image->size, error, sizeof error);
    if (!backend || !psx_bios_activate(backend)) return false;
    const uint32_t entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    if (uint64_t(size) + 0x800 > exe.size()) return false;
    std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFu), exe.data() + 0x800, size);
    memory_clear_code_page_bookkeeping();
    cpu->gpr[29] = cpu->gpr[30] = 0x801FFF00u;
    cpu->pc = entry;
    psx_interp_set_watch(watch);
    psx_interp_set_watch_pc(0);
    psx_interp_set_watch_blocks(0);
    gpu_set_vblank_callback(on_vblank);
    return true;
}

// Runs `frames` frames from the boot with the hook (may be null) after each;
// false when the guest stopped otherwise. Once per boot: the run ends with
// an escape that leaves the guest where it stood.
inline bool kx_bench_guest_run(CPUState* cpu, uint64_t frames, kx_bench_guest_detail::FrameHook hook) {
    kx_bench_guest_detail::s_frames_left = frames;
    kx_bench_guest_detail::s_hook = hook;
    psx_scheduler_run(cpu);
    kx_bench_guest_detail::s_hook = nullptr;
    return kx_bench_guest_detail::s_frames_left == 0;
}
