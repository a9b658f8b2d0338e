// What guest code may reach while a mod render pass re-runs it, as the
// machine core consults it on register reads and stores.
#pragma once
#include <stdint.h>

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

#ifdef __cplusplus
}
#endif
