// The committed plan's executable patches: written when the game's entry point
// is first dispatched, and again after a save state is restored, each time
// only after the expected bytes show the loaded code is the code the patches
// were made for.
#include <cstdio>
#include <map>

#include "core/code_pages.h"
#include "core/memory.h"
#include "exec/abi/cpu_state.h"
#include "exec/mod_hooks.h"
#include "mods/mod_machine_hooks.h"
#include "mods/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {
namespace {

bool is_main(const ModResolution::Write& write) { return write.target == ModPatchTarget::main_exe; }

// Calls `run(first address, bytes)` for each contiguous run the write stores.
template <typename Run>
void for_each_run(const ModResolution::Write& write, Run&& run) {
    const uint32_t base = static_cast<uint32_t>(write.address);
    if (write.fields.empty()) {
        run(base, write.replace);
        return;
    }
    for (const ModResolution::Write::Field& field : write.fields) run(base + static_cast<uint32_t>(field.offset), field.bytes);
}

void apply_main_write(const ModResolution::Write& write) {
    for_each_run(write, [](uint32_t address, const std::vector<uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) psx_host_write_byte(address + static_cast<uint32_t>(i), bytes[i]);
        dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, static_cast<uint32_t>(bytes.size()));
    });
}

void apply_main_writes(const ModResolution& plan) {
    for (const ModResolution::Write& write : plan.writes)
        if (is_main(write)) apply_main_write(write);
}

// Address of the first guarded byte that fails `passes`, if any.
template <typename Passes>
bool first_guard_failure(const ModResolution& plan, Passes&& passes, uint32_t* failed_at) {
    for (const ModResolution::Write& write : plan.writes) {
        if (!is_main(write)) continue;
        for (std::size_t i = 0; i < write.expected.size(); ++i) {
            const uint32_t address = static_cast<uint32_t>(write.address + i);
            if (!passes(address, write.expected[i])) {
                *failed_at = address;
                return true;
            }
        }
    }
    return false;
}

// The bytes the plan leaves in RAM, later writes over earlier ones.
std::map<uint32_t, uint8_t> planned_bytes(const ModResolution& plan) {
    std::map<uint32_t, uint8_t> planned;
    for (const ModResolution::Write& write : plan.writes) {
        if (!is_main(write)) continue;
        for_each_run(write, [&](uint32_t address, const std::vector<uint8_t>& bytes) {
            for (std::size_t i = 0; i < bytes.size(); ++i) planned[address + static_cast<uint32_t>(i)] = bytes[i];
        });
    }
    return planned;
}

bool has_main_write(const ModResolution& plan) {
    for (const ModResolution::Write& write : plan.writes)
        if (is_main(write)) return true;
    return false;
}

// Out of line: inlined, it made every dispatch save and restore six
// registers before the entry test.
__attribute__((noinline)) void apply_at_entry(RuntimeMods& mods) {
    const ModResolution& plan = mods.committed_plan;
    mods.exe_writes_applied = true;
    if (plan.writes.empty()) return;
    uint32_t failed_at = 0;
    if (first_guard_failure(
            plan, [](uint32_t address, uint8_t expected) { return psx_read_byte(address) == expected; }, &failed_at)) {
        std::fprintf(stderr, "kestrix: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                     plan.fingerprint.c_str(), failed_at);
        // Stays refused for the boot: a later restore guards again before writing.
        mods.exe_writes_refused = true;
        return;
    }
    apply_main_writes(plan);
    std::printf("kestrix: applied mod plan %s\n", plan.fingerprint.c_str());
}

}  // namespace

// The entry address as last opened, in the dispatch's gate: only a dispatch
// there calls in, and a direct call compares against it first, so the common
// case reads no record.
void note_entry_address(uint32_t entry) { psx_mod_entry_note_set(entry); }

}  // namespace KestrixV4

using namespace KestrixV4;

void mod_runtime_on_dispatch(uint32_t pc) {
    if ((pc & 0x1FFFFFFFu) != g_psx_mod_entry_note_pc) return;
    RuntimeMods& mods = runtime_mods();
    if (!mods.initialized || mods.exe_writes_applied || (pc & 0x1FFFFFFFu) != mods.entry_address) return;
    apply_at_entry(mods);
}

void mod_runtime_on_savestate_loaded() {
    RuntimeMods& mods = runtime_mods();
    const ModResolution& plan = mods.committed_plan;
    if (!mods.initialized || !plan.ok || mods.own_view_plan) return;
    if (!mods.exe_writes_applied || mods.exe_writes_refused) {
        const std::map<uint32_t, uint8_t> planned = planned_bytes(plan);
        auto passes = [&](uint32_t address, uint8_t expected) {
            const uint8_t now = psx_read_byte(address);
            if (now == expected) return true;
            auto it = planned.find(address);
            return it != planned.end() && it->second == now;
        };
        uint32_t failed_at = 0;
        if (first_guard_failure(plan, passes, &failed_at)) {
            std::fprintf(stderr, "kestrix: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                         plan.fingerprint.c_str(), failed_at);
            return;
        }
    }
    apply_main_writes(plan);
    mods.exe_writes_applied = true;
    for (const ModResolution::Plugin& plugin : plan.plugins) {
        mods.current_plugin = &plugin;
        mod_invoke_savestate_plugin(plugin.id);
        mods.current_plugin = nullptr;
    }
    if (has_main_write(plan)) std::printf("kestrix: reapplied mod plan %s after savestate restore\n", plan.fingerprint.c_str());
}
