// A machine running a guest program (pad_game unless named) under the guest
// scheduler, as kx-exe-run runs one, stopped at the first block entry after
// each VBlank: there, between frames and at a safe point, a test does what
// the host frame and the interrupt checks would (set the pad, note the frame,
// poll).
#pragma once
#include <gtest/gtest.h>
#include <xxhash.h>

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
#include "exec/bios_interp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_vram.h"

namespace kxstate {

constexpr size_t kVramBytes = size_t(GPU_VRAM_WIDTH) * GPU_VRAM_HEIGHT * 2;

class GuestMachine {
public:
    // False with the reason when the machine or the program cannot start.
    bool boot(std::string* why, const std::string& program = "pad_game") {
        std::ifstream in(KX_GUEST_DIR "/" + program + ".exe", std::ios::binary);
        const std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), {});
        if (exe.size() < 0x800) return fail(why, program + ".exe is missing");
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
        sio_test_set_sync_rx(0);
        sio_init();
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0xFFFF);
        cpu = CPUState{};
        cpu.ld_which = 32;
        cpu.read_fudge = 32;
        cpu.read_absorb_which = 32;
        memory_attach_cpu(&cpu);
        cpu.cop0[PSX_COP0_PRID] = 2;
        memory_set_sr_ptr(&cpu.cop0[PSX_COP0_SR]);
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        psx_bios_interp_set_image(memory_get_bios_ptr(), PSX_BIOS_SIZE);
        const PsxBiosImageInfo* image = psx_bios_interp_image();
        char error[256] = "";
        const PsxBiosBackend* backend = psx_bios_backend_for_image(image->crc32, image->size, error, sizeof error);
        if (!backend || !psx_bios_activate(backend)) return fail(why, error);
        const uint32_t entry = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
        if (uint64_t(size) + 0x800 > exe.size()) return fail(why, program + ".exe is truncated");
        std::memcpy(memory_get_ram_ptr() + (load & 0x1FFFFFu), exe.data() + 0x800, size);
        memory_clear_code_page_bookkeeping();
        cpu.gpr[29] = cpu.gpr[30] = 0x801FFF00u;
        cpu.pc = entry;
        frame = 0;
        psx_interp_set_watch(watch);
        psx_interp_set_watch_pc(0);
        psx_interp_set_watch_blocks(0);
        gpu_set_vblank_callback(on_vblank);
        return true;
    }

    // Later stops: that many more block entries after the VBlank (a busy
    // loop's turns, with its register reads since the last service).
    static void stop_entries_later(int entries) { s_later = entries; }

    void shut() {
        psx_interp_set_watch(nullptr);
        psx_interp_set_watch_blocks(1);
        gpu_set_vblank_callback(nullptr);
        s_later = s_skip = 0;
    }

    // Runs until the next VBlank and stops at the block entry after it.
    bool run_frame() {
        s_vblank_seen = false;
        psx_scheduler_run(&cpu);
        if (!s_vblank_seen) return false;
        ++frame;
        return true;
    }

    // RAM and VRAM in one digest.
    static uint64_t digest() {
        const uint64_t ram = XXH3_64bits(memory_get_ram_ptr(), memory_get_ram_bytes());
        return XXH3_64bits_withSeed(gpu_get_vram_ptr(), kVramBytes, ram);
    }

    // What the game keeps of itself (see pad_game.c).
    static uint32_t game_word(int i) {
        uint32_t v = 0;
        std::memcpy(&v, memory_get_ram_ptr() + 0x100000 + 4 * i, 4);
        return v;
    }

    CPUState cpu{};
    uint64_t frame = 0;

private:
    static bool fail(std::string* why, const std::string& text) {
        if (why) *why = text;
        return false;
    }
    static uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    }
    static void on_vblank() {
        s_vblank_seen = true;
        psx_interp_set_watch_blocks(1);
    }
    // Outside an exception, where a state may be taken.
    static int watch(CPUState* c, uint32_t pc, int reason) {
        if (reason != PSX_INTERP_WATCH_BLOCK || !s_vblank_seen) return 0;
        if (psx_get_in_exception() || !psx_irq_resume_context_snapshot_safe_at(pc)) return 0;
        if (s_skip < s_later) {
            ++s_skip;
            return 0;
        }
        s_skip = 0;
        psx_interp_set_watch_blocks(0);
        c->pc = pc;
        psx_scheduler_escape(PSX_ESC_STOP, 0);
        return 0;
    }
    static inline bool s_vblank_seen = false;
    static inline int s_later = 0, s_skip = 0;
};

}  // namespace kxstate
