// Code backend registry and the dispatch entry: at most 8 backends, built-in
// or loaded from a compiled BIOS module, exactly one active. Activation
// publishes the backend's image record and kernel tables. Main thread only.
#include "exec/bios_backend.h"

#include <cstring>

#include "core/core_services.h"
#include "core/exec_services.h"

namespace {

bool s_seeded;

void seed() {
    if (s_seeded) return;
    s_seeded = true;
    uint32_t n = psx_bios_builtin_registry_count;
    if (n > PSX_BIOS_REGISTRY_CAPACITY) n = PSX_BIOS_REGISTRY_CAPACITY;
    for (uint32_t i = 0; i < n; ++i) {
        const PsxBiosBackend* b = psx_bios_builtin_registry[i];
        if (b && psx_bios_registry_count < PSX_BIOS_REGISTRY_CAPACITY)
            psx_bios_registry[psx_bios_registry_count++] = b;
    }
}

// Seeds the registry before main.
struct Seeder {
    Seeder() { seed(); }
} s_seeder;

// A built-in list entry is taken as it is, so its image record may be null.
bool is_built_in(const PsxBiosBackend* b) { return b->image && b->image->bundled; }

[[noreturn]] void no_backend() { psx_fatal_halt("no active code backend"); }

}  // namespace

extern "C" {

const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_CAPACITY] = {};
uint32_t psx_bios_registry_count = 0;
const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImageInfo psx_bios_image = {};
const PsxKernelBody* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

int32_t g_psx_dispatch_depth = 0;
uint64_t g_dispatch_static_hits = 0;

int psx_bios_register(const PsxBiosBackend* backend) {
    seed();
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_CAPACITY) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

uint32_t psx_bios_registry_seeded_count(void) {
    seed();
    return psx_bios_registry_count;
}

const PsxBiosBackend* psx_bios_find(const char* id) {
    seed();
    if (!id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
        const PsxBiosImageInfo* image = psx_bios_registry[i]->image;
        const char* have = image ? image->image_id : nullptr;
        if (have && std::strcmp(have, id) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend* psx_bios_bundled(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (is_built_in(psx_bios_registry[i])) return psx_bios_registry[i];
    return nullptr;
}

int psx_bios_has_selectable(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
        if (psx_bios_registry[i]->image && !is_built_in(psx_bios_registry[i])) return 1;
    return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    std::memcpy(&psx_bios_image, backend->image, sizeof psx_bios_image);
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    // High-level emulation starts off; start-up enables it again from the
    // BIOS profile.
    psx_bios_hle_configure(0, 0);
    return 1;
}

int psx_bios_is_entry(uint32_t pc) {
    const PsxBiosBackend* b = psx_bios_active;
    if (!b || !b->is_entry) return 0;
    return b->is_entry(pc);
}

void psx_dispatch(CPUState* cpu, uint32_t pc) {
    const PsxBiosBackend* b = psx_bios_active;
    if (__builtin_expect(!b || !b->dispatch, 0)) no_backend();
    b->dispatch(cpu, pc);
}

void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_pc) {
    const PsxBiosBackend* b = psx_bios_active;
    if (__builtin_expect(!b || !b->dispatch_call, 0)) no_backend();
    b->dispatch_call(cpu, pc, return_pc);
}

}  // extern "C"

void psx_bios_registry_reset_for_tests() {
    std::memset(psx_bios_registry, 0, sizeof psx_bios_registry);
    psx_bios_registry_count = 0;
    psx_bios_active = nullptr;
    psx_bios_image = {};
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    s_seeded = false;
}
