// Least reference DMA machine: there is none, so no model can be selected and
// no transfer ever holds the bus. A verification run that asks for a model is
// refused rather than run with different timing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/device_regs.h"
#include "exec/dma_source.h"

extern "C" {
uint32_t g_dma_cpu_read_wait = 0;
uint32_t dma_cpu_read_penalty(void) { return g_dma_cpu_read_wait; }
// No source-mode transfer exists, so the CPU is never held and none is active
// (tests hold it for a number of queries to drive the boundary's halt loop).
static uint32_t s_test_hold = 0;
int dma_cpu_source_halted(void) {
    if (s_test_hold == 0) return 0;
    --s_test_hold;
    return 1;
}
void dma_source_hold_cpu_for_test(uint32_t queries) { s_test_hold = queries; }
int dma_source_transfer_active(void) { return 0; }
void dma_source_gpu_service_at(uint64_t) {}
void dma_cpu_read_wait_boundary(void) {}
}

namespace {

struct ModelVar {
    const char* name;
    const char* accepted[3];
    const char* invalid_text;
};

const ModelVar kModels[] = {
    {"PSX_GPU_DMA_MODEL",
     {"octoshock-2.2.2-vram-upload", "octoshock-2.2.2-bounded-linked-list", "octoshock-2.2.2-bounded-quad"},
     "invalid source GPU model or missing route"},
    {"PSX_CD_DMA_MODEL", {"octoshock-2.2.2", nullptr, nullptr}, "invalid source CD model or missing route"},
    {"PSX_INPUT_ROUTE_DMA_MODEL", {"octoshock-2.2.2-otc", nullptr, nullptr},
     "invalid source OTC model or missing route"},
};

[[noreturn]] void refuse(const char* text) {
    std::fprintf(stderr, "[dma-model] %s\n", text);
    std::fflush(stderr);
    std::exit(2);
}

}  // namespace

uint32_t dsm_models_init() {
    const char* route = std::getenv("PSX_INPUT_ROUTE_FILE");
    for (const ModelVar& m : kModels) {
        const char* v = std::getenv(m.name);
        if (!v) continue;
        bool known = false;
        for (const char* a : m.accepted)
            if (a && std::strcmp(a, v) == 0) known = true;
        if (!known || !route || !route[0]) refuse(m.invalid_text);
        refuse("reference DMA timing is not available in this build");
    }
    return 0;
}
