// Fuzz target for the mod snapshot blob a saved state hands back: the input
// is the blob, checked against a plan of two providers ("a.pkg", "b.pkg")
// and a guard ("g.pkg") that still accepts its old records. A blob that
// validates must also restore, and every payload a provider is handed lies
// inside the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "exec/abi/psx_mod_snapshot.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

const uint8_t* s_begin = nullptr;
const uint8_t* s_end = nullptr;

void inside(const uint8_t* payload, uint32_t size) {
    if (payload < s_begin || payload > s_end || size > uint64_t(s_end - payload)) __builtin_trap();
}

uint32_t no_size() { return 0; }
int no_write(uint8_t*, uint32_t) { return 1; }
int accept(const uint8_t* payload, uint32_t size) {
    inside(payload, size);
    return 1;
}

void set_up() {
    KestrixV4::RuntimeMods& mods = KestrixV4::runtime_mods();
    mods.initialized = mods.plan_committed = true;
    mods.committed_plan.ok = true;
    for (const char* id : {"a.pkg", "b.pkg", "g.pkg"}) {
        auto p = std::make_shared<KestrixV4::ModPackage>();
        p->id = id;
        mods.committed_plan.packages.push_back(p);
    }
    const PsxModSnapshotProvider a = {0xA1, no_size, no_write, accept, accept, nullptr};
    const PsxModSnapshotProvider b = {0xB2, no_size, no_write, accept, accept, nullptr};
    if (!psx_mod_register_snapshot_provider("b.pkg", &b) || !psx_mod_register_snapshot_provider("a.pkg", &a) ||
        !psx_mod_register_snapshot_guard("g.pkg", nullptr, 0x77, accept))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (set_up(), true);
    (void)ready;
    if (size > 0xFFFFFFFFu) return 0;
    // A copy of its own size, so a read past the end shows under ASan.
    const std::vector<uint8_t> blob(data, data + size);
    s_begin = blob.data();
    s_end = blob.data() + blob.size();
    const int valid = psx_mod_snapshot_validate(blob.data(), uint32_t(blob.size()));
    const int read = psx_mod_snapshot_read(blob.data(), uint32_t(blob.size()));
    if (valid != read) __builtin_trap();
    return 0;
}
