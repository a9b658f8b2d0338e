// Least mod session: plugins are never armed, so there is no plugin or mod
// request; the save-state scope is the unmodded one.
#include "mods/mod_session.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "exec/abi/psx_code_sites.h"
#include "gpu/mod_gpu_hooks.h"

ModSessionRequests& mod_session_requests() {
    static ModSessionRequests requests;
    return requests;
}

namespace KestrixV4 {
bool mod_runtime_savestate_scope(std::string* scope, std::string*) {
    if (scope) *scope = "";
    return true;
}
int mod_runtime_netplay_view_active() { return 0; }
}  // namespace KestrixV4

namespace {
void (*s_activation_probe)() = nullptr;
}

// No plugin exists; the bracket is what a plugin's activation runs inside.
void mod_runtime_activate_plugins() {
    psx_mod_immediate_begin_activation();
    if (s_activation_probe) s_activation_probe();
    psx_mod_immediate_end_activation();
}
void mod_runtime_set_activation_probe_for_tests(void (*probe)()) { s_activation_probe = probe; }
const char* mod_runtime_activation_error() { return nullptr; }

// Least texture-bank store: banks defined by plugins (or tests) with their
// pixels copied, a resolver asked once per undefined bank, and the batching
// switch. Forgetting and session resets are not built.
namespace {
struct Bank {
    int width = 0, height = 0;
    std::vector<uint16_t> pixels;
};
constexpr uint64_t kBankBytesMax = uint64_t(256) << 20;
std::unordered_map<uint32_t, Bank> s_banks;
uint64_t s_bank_bytes = 0;
ModTextureBankResolver s_resolver = nullptr;
bool s_resolving = false;
int s_bank_batching = 0;
}  // namespace

void psx_mod_set_texture_bank_resolver(void* resolver) {
    s_resolver = reinterpret_cast<ModTextureBankResolver>(resolver);
}
void psx_mod_set_texture_bank_batching(int on) { s_bank_batching = on != 0; }
int mod_texture_banks_begin_session(int) { return 1; }

int psx_mod_define_texture_bank(uint32_t bank, int width, int height, const uint16_t* pixels) {
    if (bank == 0 || !pixels || width <= 0 || width > 1024 || height <= 0 || height > 512) return 0;
    const size_t n = size_t(width) * size_t(height);
    if (auto it = s_banks.find(bank); it != s_banks.end()) {
        // A bank never changes once defined.
        const Bank& b = it->second;
        return b.width == width && b.height == height && std::equal(pixels, pixels + n, b.pixels.begin());
    }
    if (s_bank_bytes + n * 2 > kBankBytesMax) return 0;
    s_banks[bank] = Bank{width, height, std::vector<uint16_t>(pixels, pixels + n)};
    s_bank_bytes += n * 2;
    return 1;
}

const uint16_t* mod_texture_bank_pixels(uint32_t bank, int* width, int* height) {
    if (bank == 0 || !width || !height) return nullptr;
    if (!s_banks.count(bank) && s_resolver && !s_resolving) {
        s_resolving = true;
        s_resolver(bank, width, height);
        s_resolving = false;
    }
    const auto it = s_banks.find(bank);
    *width = it == s_banks.end() ? 0 : it->second.width;
    *height = it == s_banks.end() ? 0 : it->second.height;
    return it == s_banks.end() ? nullptr : it->second.pixels.data();
}

int mod_texture_bank_batchable(int bank_selected, int check_mask, int semi_mode) {
    return !check_mask && (semi_mode == 0 || semi_mode == 1 || semi_mode == 3) && s_bank_batching &&
           bank_selected;
}

void mod_texture_banks_clear_for_tests() {
    s_banks.clear();
    s_bank_bytes = 0;
    s_resolver = nullptr;
    s_bank_batching = 0;
}
int psx_mod_netplay_aspect() { return -1; }
void mod_runtime_note_vsync_forced_off() {}
