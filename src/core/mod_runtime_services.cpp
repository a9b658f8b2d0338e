// Defaults of the mod runtime services port: with no mod runtime installed
// the hook context stays idle, no plugin runs, nothing is in host-output
// scope, guest memory is read and written as the host sees it and no option
// has a value.
#include "core/memory.h"
#include "core/mod_function_entry.h"

namespace {

void idle_context(HookContextSnapshot* out) {
    if (out) *out = HookContextSnapshot{};
}
void keep_idle(const HookContextSnapshot*) {}
int none_active() { return 0; }
uint32_t plain_byte(uint32_t address) { return psx_read_byte(address); }
uint32_t plain_half(uint32_t address) { return psx_read_half(address); }
uint32_t plain_word(uint32_t address) { return psx_read_word(address); }
void plain_write_half(uint32_t address, uint16_t value) { psx_host_write_half(address, value); }
void plain_write_word(uint32_t address, uint32_t value) { psx_host_write_word(address, value); }
int no_option(const char*, const char*, const char*, char* buffer, unsigned size) {
    if (buffer && size) buffer[0] = 0;
    return 0;
}

constexpr ModRuntimeServices kDefaultServices = {
    idle_context, keep_idle,        none_active,      none_active, plain_byte,
    plain_half,   plain_word,       plain_write_half, plain_write_word, no_option,
};

}  // namespace

extern "C" {
const ModRuntimeServices* g_mod_runtime_services = &kDefaultServices;
const ModRuntimeServices* mod_runtime_services_default(void) { return &kDefaultServices; }
void mod_runtime_services_set(const ModRuntimeServices* services) {
    g_mod_runtime_services = services ? services : &kDefaultServices;
}
}
