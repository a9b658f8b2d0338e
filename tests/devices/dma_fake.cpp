#include "dma_test_util.h"

#include "core/gpu_services.h"
#include "core/scheduler.h"

namespace dma_test {

Fake& fake() {
    static Fake f;
    return f;
}

namespace {

void set_source(uint32_t a) {
    fake().source = a;
    if (fake().pass_to_gpu) gpu_set_gp0_source(a);
}
void write_gp0(uint32_t v) {
    fake().gp0.push_back({fake().source, v});
    fake().gp0_cycles.push_back(psx_get_cycle_count());
    if (fake().pass_to_gpu) gpu_write_gp0(v);
}
uint32_t gpuread() { return fake().gpuread_next++; }
int has_space() { return fake().pass_to_gpu ? gpu_queue_has_space() : fake().queue_space; }
uint32_t queue_event() { return fake().pass_to_gpu ? gpu_queue_cycles_to_event() : fake().queue_event; }
uint32_t silent_words() { return fake().pass_to_gpu ? gpu_queue_silent_words() : 0; }
int mdec_in_ready() { return fake().mdec_in_ready && fake().mdec_in.size() < fake().mdec_in_cap; }
int mdec_out_ready() { return fake().mdec_out_ready; }
uint32_t mdec_write_words(const uint32_t* p, uint32_t n) {
    fake().mdec_in_calls.push_back(n);
    uint32_t took = 0;
    while (took < n && mdec_in_ready()) fake().mdec_in.push_back(p[took++]);
    return took;
}
void mdec_write_word(uint32_t v) { fake().mdec_in.push_back(v); }
uint32_t mdec_read_word() { return fake().mdec_out_next++; }
int cd_ready() {
    ++fake().cd_ready_calls;
    return fake().cd_ready;
}
uint32_t cd_read() { return fake().cd_next++; }
uint32_t sector_words() { return fake().sector_words; }
int32_t lba() { return fake().lba; }
void before(uint32_t a, uint32_t n) { fake().capture_before.push_back({a, n}); }
void on(uint32_t a, uint32_t n, const uint8_t*) { fake().capture_on.push_back({a, n}); }
void log_append(int32_t l, uint32_t d, uint32_t s) { fake().cd_log.push_back({l, d, s}); }

const DmaDeviceEnds kEnds = {set_source, write_gp0, gpuread, has_space, queue_event, silent_words,
                             mdec_in_ready, mdec_out_ready, mdec_write_words, mdec_write_word, mdec_read_word,
                             cd_ready, cd_read, sector_words, lba, before, on, log_append};

}  // namespace

const DmaDeviceEnds* fake_ends() { return &kEnds; }

}  // namespace dma_test
