// What guest code may reach while a mod render pass re-runs it, as the
// machine core consults it on register reads and stores.
#pragma once
#include <stdint.h>

#include "core/exec_services.h"
#include "exec/abi/psx_icache.h"

#ifdef __cplusplus
extern "C" {
#endif

// Non-zero while a mod render pass re-runs guest code.
extern int g_psx_render_pass_active;
// 1 when a device register read may go ahead; during a pass a read of the
// serial, CD-ROM, MDEC or SPU registers is refused and told to the port.
int render_pass_mmio_read_allowed(uint32_t addr, int width);

// Drop classes of guest stores made during a pass.
enum RenderPassDropClass { kDropSpu, kDropCd, kDropTimer, kDropDma, kDropGpu, kDropOther, kDropClasses };
// -1 when a register store may go ahead during a pass, else its drop class.
int render_pass_mmio_class(uint32_t address, uint32_t value, int width);

// What the render passes (a higher level) are told of a refused device read.
typedef struct RenderPassPort {
    // Records the fault and takes the pass's abort path when armed, which
    // does not return; a return means the read is answered with 0.
    void (*device_read_fault)(uint32_t address, int width);
} RenderPassPort;
// nullptr restores the default, which records nothing.
void render_pass_port_set(const RenderPassPort* port);

// What a guest store during a render pass may reach.
typedef struct RenderPassStoreContext {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_size;
    int isolated;  // the store went to the isolated cache
    void (*mmio_write)(uint32_t addr, uint32_t value, int width);
} RenderPassStoreContext;
// Applies a guest store during a render pass: -1 when applied (or handed to
// the register writer), else the index 0-5 of the reason it was refused.
int render_pass_store_to(const RenderPassStoreContext* ctx, uint32_t addr, uint32_t value, int width);

// The machine's execution words a render pass takes before a plugin's
// callback and puts back after it; the pass folds them into its state hash.
typedef struct RenderPassExecWords {
    uint32_t icache_tv[PSX_ICACHE_ENTRIES];
    uint32_t i_stat, i_mask;
    uint64_t store_count, mmio_count;
    uint32_t last_store_pc, current_func;
    int dispatch_depth, call_bail, call_unit_depth, dma_exec_depth, host_store_depth;
    int dma_ch;
    uint32_t dma_madr, dma_bcr, dma_pc;
    int interp_active, precise;
    uint32_t safe_resume_pc;
    PsxOverlayFlushFn flush;
} RenderPassExecWords;
void render_pass_exec_words_save(RenderPassExecWords* out);
// Puts the words back and brings the store watch word up to date.
void render_pass_exec_words_restore(const RenderPassExecWords* in);

#ifdef __cplusplus
}
#endif
