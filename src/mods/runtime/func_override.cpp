// The guest function override table and the hook that the dispatcher and the
// interpreter call before they enter a guest function. Emulation thread.
#include "exec/abi/psx_func_override.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "exec/abi/psx_abi.h"

namespace {

struct FuncOverrideEntry {
    char name[64];
    uint32_t address;  // physical
    PsxFuncOverrideFn callback;
    PsxFuncOverrideInvokeFn invoke;
    void* context;
    uint64_t calls;
    uint64_t guard_misses;
    uint32_t guard_words[PSX_FUNC_OVERRIDE_MAX_GUARDS];
    int32_t guarded;
    int32_t package;
    int32_t credit;
};

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kCachedView = 0x80000000u;

FuncOverrideEntry s_entries[PSX_FUNC_OVERRIDE_CAP];
// The entries' addresses side by side: a miss over a full table scans one
// compact array instead of 128 entries' worth of cache lines.
uint32_t s_addresses[PSX_FUNC_OVERRIDE_CAP];
int s_count = 0;
uint32_t s_active = 0;
uint32_t s_original_mark = 0;

inline uint32_t phys(uint32_t address) { return address & kPhysMask; }

int find(uint32_t physical) {
    for (int i = 0; i < s_count; ++i)
        if (s_addresses[i] == physical) return i;
    return -1;
}

// The charge of a handled call, as compiled code charges: a waiting batch is
// folded in first (alone when batch plus credit would overflow 32 bits).
void charge_credit(int32_t credit) {
    if (credit > 0) psx_advance_cycles(uint32_t(credit));
}

int hook(CPUState* cpu, uint32_t address) {
    const uint32_t a = phys(address);
    const int i = find(a);
    if (i < 0) return 0;
    if (a == s_original_mark) {
        // The override's own call of the original code runs unhooked; a
        // recursive call made by that code is overridden again.
        s_original_mark = 0;
        return 0;
    }
    FuncOverrideEntry& e = s_entries[i];
    for (int j = 0; j < e.guarded; ++j) {
        if (psx_peek_word_untraced((a | kCachedView) + 4u * uint32_t(j)) != e.guard_words[j]) {
            ++e.guard_misses;
            return 0;
        }
    }
    ++e.calls;
    const uint32_t saved_active = s_active;
    s_active = a;
    const int32_t handled = e.invoke ? e.invoke(cpu, e.callback, e.context) : e.callback(cpu);
    s_active = saved_active;
    if (!handled) return 0;
    charge_credit(e.credit);
    return 1;
}

int add(const char* name, uint32_t address, PsxFuncOverrideFn callback, const uint32_t* guard_words,
        int guard_count, int32_t credit, bool package) {
    if (s_count == PSX_FUNC_OVERRIDE_CAP) return PSX_FUNC_OVERRIDE_FULL;
    const uint32_t a = phys(address);
    if (a == 0) return PSX_FUNC_OVERRIDE_INVALID;
    if (find(a) >= 0) return PSX_FUNC_OVERRIDE_EXISTS;
    FuncOverrideEntry& e = s_entries[s_count];
    e = FuncOverrideEntry{};
    if (name) {
        std::strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = '\0';
    }
    e.address = a;
    e.callback = callback;
    for (int j = 0; j < guard_count; ++j) e.guard_words[j] = guard_words[j];
    e.guarded = guard_count;
    e.package = package ? 1 : 0;
    e.credit = credit;
    s_addresses[s_count] = a;
    ++s_count;
    return PSX_FUNC_OVERRIDE_ADDED;
}

bool package_args_ok(PsxFuncOverrideFn callback, const uint32_t* guard_words, int guard_count, int32_t credit) {
    return callback && credit >= -1 && guard_count >= 0 && guard_count <= PSX_FUNC_OVERRIDE_MAX_GUARDS &&
           (guard_words || guard_count == 0);
}

}  // namespace

extern "C" {

int func_override_add(const char* name, uint32_t address, PsxFuncOverrideFn callback, int32_t credit) {
    if (!callback || credit < -1) return PSX_FUNC_OVERRIDE_INVALID;
    return add(name, address, callback, nullptr, 0, credit, false);
}

int func_override_add_guarded(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                              const uint32_t* guard_words, int guard_count, int32_t credit) {
    if (guard_count < 1 || guard_count > PSX_FUNC_OVERRIDE_MAX_GUARDS || !callback || !guard_words || credit < -1)
        return PSX_FUNC_OVERRIDE_INVALID;
    return add(name, address, callback, guard_words, guard_count, credit, false);
}

int func_override_add_package(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                              const uint32_t* guard_words, int guard_count, int32_t credit) {
    if (!package_args_ok(callback, guard_words, guard_count, credit)) return PSX_FUNC_OVERRIDE_INVALID;
    return add(name, address, callback, guard_words, guard_count, credit, true);
}

int func_override_add_package_scoped(const char* name, uint32_t address, PsxFuncOverrideFn callback,
                                     const uint32_t* guard_words, int guard_count, int32_t credit,
                                     PsxFuncOverrideInvokeFn invoke, void* context) {
    if (!invoke || !context) return PSX_FUNC_OVERRIDE_INVALID;
    const int result = func_override_add_package(name, address, callback, guard_words, guard_count, credit);
    if (result == PSX_FUNC_OVERRIDE_ADDED) {
        s_entries[s_count - 1].invoke = invoke;
        s_entries[s_count - 1].context = context;
    }
    return result;
}

void func_override_install(void) { g_psx_func_override_hook = s_count > 0 ? hook : nullptr; }

int func_override_reset_package_armed(void) {
    int kept = 0;
    for (int i = 0; i < s_count; ++i) {
        if (s_entries[i].package) continue;
        if (kept != i) {
            s_entries[kept] = s_entries[i];
            s_addresses[kept] = s_addresses[i];
        }
        ++kept;
    }
    const int removed = s_count - kept;
    s_count = kept;
    if (removed > 0) {
        s_active = 0;
        s_original_mark = 0;
        func_override_install();
    }
    return removed;
}

int func_override_active(void) { return s_active != 0 ? 1 : 0; }

void func_override_call_original(CPUState* cpu) {
    if (!cpu || s_active == 0) return;
    const uint32_t saved_mark = s_original_mark;
    const uint32_t ra = cpu->gpr[31];
    s_original_mark = s_active;
    psx_dispatch_call(cpu, s_active | kCachedView, ra);
    cpu->gpr[31] = ra;
    s_original_mark = saved_mark;
}

void func_override_guest_call(CPUState* cpu, uint32_t address, uint32_t return_address) {
    if (!cpu) return;
    const uint32_t ra = cpu->gpr[31];
    cpu->gpr[31] = return_address;
    psx_dispatch_call(cpu, address, return_address);
    cpu->gpr[31] = ra;
}

int func_override_count(void) { return s_count; }

int func_override_get(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls) {
    return func_override_get_ex(index, name, name_size, address, calls, nullptr, nullptr, nullptr);
}

int func_override_get_ex(int index, char* name, size_t name_size, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_misses, int* guarded, int* credit) {
    if (index < 0 || index >= s_count) return 0;
    const FuncOverrideEntry& e = s_entries[index];
    if (name && name_size) {
        const size_t n = std::min(std::strlen(e.name), name_size - 1);
        std::memcpy(name, e.name, n);
        name[n] = '\0';
    }
    if (address) *address = e.address;
    if (calls) *calls = e.calls;
    if (guard_misses) *guard_misses = e.guard_misses;
    if (guarded) *guarded = e.guarded;
    if (credit) *credit = e.credit;
    return 1;
}

void func_override_reset_for_tests(void) {
    s_count = 0;
    s_active = 0;
    s_original_mark = 0;
    g_psx_func_override_hook = nullptr;
}

}  // extern "C"
