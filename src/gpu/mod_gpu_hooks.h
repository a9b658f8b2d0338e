// The port through which the GPU and the renderers reach the mod runtime
// while drawing and at VBlank: texture banks, per-packet precision, the
// text translator's upload patch. The GPU owns it; app fills it with the mod
// runtime's services at boot. Emulation thread (the bank pixels also on the
// render thread).
#pragma once
#include <cstdint>

struct GpuModHooks {
    // Texture bank a mod assigned to a packet (0 = none).
    int (*packet_bank)(uint32_t source, const uint32_t* words, int count);
    // Perspective weights and float screen positions (x, y per vertex) a mod
    // supplies for a banked packet; 1 when it supplied them.
    int (*packet_precision)(uint32_t source, float weights[3], float positions[6]);
    // 1 when a primitive drawn from a selected texture bank may share a
    // textured batch.
    int (*bank_batchable)(int bank_selected, int check_mask, int semi_mode);
    // A bank's 16-bit pixels and size; null when the bank holds none.
    const uint16_t* (*bank_pixels)(uint32_t bank, int* width, int* height);
    // 1 while a mod netplay session runs.
    int (*netplay_is_active)();
    // Per-frame work of the mod runtime at the guest's VBlank.
    void (*on_vblank)();
    // Lets the text translation patch a finished CPU-to-VRAM upload.
    void (*vram_upload)(int32_t x, int32_t y, int32_t w, int32_t h);
};

// The hooks in use; never null. The defaults assign no bank, supply no
// precision, hold no bank pixels, run no netplay and do nothing per frame.
extern const GpuModHooks* g_gpu_mod_hooks;
const GpuModHooks* gpu_mod_hooks_default();
// Null restores the defaults.
void gpu_mod_hooks_set(const GpuModHooks* hooks);
