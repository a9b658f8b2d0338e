// Least guest-function override registry: no mod registers overrides yet, so
// the registry holds only what tests put into it. Emulation thread.
#include <cstdio>

#include "mods/mod_session.h"

namespace {

struct OverrideRecord {
    char name[64];
    uint32_t addr;
    uint64_t calls, guard_misses;
    int guarded, credit;
};
constexpr int kMaxOverrides = 64;
OverrideRecord s_overrides[kMaxOverrides];
int s_override_count = 0;

}  // namespace

int func_override_count() { return s_override_count; }

int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* addr, uint64_t* calls,
                         uint64_t* guard_misses, int* guarded, int* credit) {
    if (index < 0 || index >= s_override_count) return 0;
    const OverrideRecord& r = s_overrides[index];
    if (name && name_size) std::snprintf(name, name_size, "%s", r.name);
    if (addr) *addr = r.addr;
    if (calls) *calls = r.calls;
    if (guard_misses) *guard_misses = r.guard_misses;
    if (guarded) *guarded = r.guarded;
    if (credit) *credit = r.credit;
    return 1;
}

void func_override_register_for_tests(const char* name, uint32_t addr, uint64_t calls, uint64_t guard_misses,
                                      int guarded, int credit) {
    if (!name) {
        s_override_count = 0;
        return;
    }
    if (s_override_count == kMaxOverrides) return;
    OverrideRecord& r = s_overrides[s_override_count++];
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.addr = addr;
    r.calls = calls;
    r.guard_misses = guard_misses;
    r.guarded = guarded;
    r.credit = credit;
}
