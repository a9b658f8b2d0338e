// The save-state scope of the committed plan: save files are shared with
// unmodded play unless a package of the plan asks for isolated states, which
// then belong to the plan's verified fingerprint; live mod immediates give
// the scope their selection too. Session start asks, on the emulation thread.
#include <algorithm>
#include <cstdint>
#include <string>

#include "core/checksum.h"
#include "exec/mod_hooks.h"
#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

namespace {

constexpr size_t kDigestDigits = 64;
constexpr uint32_t kImmediateSlots = 64;
// Heads the digest of a scope with live immediates.
constexpr char kImmediatesDomain[] = "kestrix/fixed-immediates/v1\n";

bool fail(std::string* error, const char* message) {
    if (error && error->empty()) *error = message;
    return false;
}

bool lower_hex_digest(const std::string& text) {
    return text.size() == kDigestDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isolated(const ModResolution& plan) {
    return std::any_of(plan.packages.begin(), plan.packages.end(),
                       [](const auto& p) { return p && p->save_compatibility == "isolated"; });
}

bool verified(const ModResolution& plan) {
    if (!plan.ok || !lower_hex_digest(plan.fingerprint)) return false;
    return std::all_of(plan.resources.begin(), plan.resources.end(), [](const ModResolution::Resource& r) {
        return r.bytes != nullptr && r.sha256.size() == kDigestDigits;
    });
}

}  // namespace

bool mod_runtime_savestate_scope(std::string& scope, std::string* error) {
    scope.clear();
    if (error) error->clear();
    const RuntimeMods& mods = runtime_mods();
    if (!mods.initialized) {
        if (mods.manager.root.empty()) return true;
        return fail(error, "Save-state mod catalog is unavailable");
    }
    if (!mods.plan_committed) return fail(error, "Save-state content plan has not been committed");
    const ModResolution& plan = mods.committed_plan;
    if (isolated(plan)) {
        if (!verified(plan)) return fail(error, "Isolated save states require a verified content plan");
        scope = plan.fingerprint;
    }
    if (g_psx_mod_immediate_live) {
        std::string text = kImmediatesDomain;
        text += scope;
        text += '\n';
        for (uint32_t slot = 0; slot < kImmediateSlots; ++slot) {
            text += std::to_string(psx_mod_immediate_select(slot));
            text += ',';
        }
        uint8_t digest[32];
        psx_sha256_compute(text.data(), text.size(), digest);
        scope = psx_sha256_hex(digest);
    }
    return true;
}

}  // namespace KestrixV4
