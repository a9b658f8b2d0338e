// The save-state scope: shared with unmodded play, the plan's fingerprint
// for isolated packages, refusals when the plan cannot vouch for it, and the
// digest that live mod immediates put in its place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exec/abi/psx_code_sites.h"
#include "mods/mod_session.h"
#include "mods/runtime/mod_runtime_state.h"

namespace mod_savestate_scope_test {

using namespace KestrixV4;

// 64 lower-case hex digits.
std::string fingerprint() {
    std::string f;
    for (int i = 0; i < 32; ++i) f += "ab";
    return f;
}
// SHA-256 (Python's hashlib) of "kestrix/fixed-immediates/v1\n", the scope,
// "\n" and the 64 selectors in decimal each followed by "," (group 3 at 5,
// group 63 at 15, the rest 0).
constexpr char kImmediatesShared[] = "2b157bca7e3941adea2a934f8e52555f51f4fcc8dd41327b0d9b597351512d25";
constexpr char kImmediatesIsolated[] = "4bf42b698b8cd9082cd13947d3a40f11d6c529a9e6b7549da7f69a1ef4e97684";

class SaveStateScope : public ::testing::Test {
protected:
    void SetUp() override { plan(false); }
    void TearDown() override {
        RuntimeMods& m = runtime_mods();
        m.initialized = m.plan_committed = false;
        m.committed_plan = ModResolution();
        m.manager.root.clear();
        psx_mod_immediate_reset();
        psx_mod_immediate_set_sites(nullptr, 0);
    }
    // A committed ok plan with one verified resource; `isolated` makes its
    // package ask for save states of its own.
    static void plan(bool isolated) {
        RuntimeMods& m = runtime_mods();
        m.initialized = m.plan_committed = true;
        m.committed_plan = ModResolution();
        m.committed_plan.ok = true;
        m.committed_plan.fingerprint = fingerprint();
        auto p = std::make_shared<ModPackage>();
        p->id = "iso.pkg";
        p->save_compatibility = isolated ? "isolated" : "shared";
        m.committed_plan.packages = {std::make_shared<ModPackage>(), p};
        ModResolution::Resource r;
        r.sha256 = std::string(64, '0');
        r.bytes = std::make_shared<const std::vector<uint8_t>>(1, 0);
        m.committed_plan.resources = {r};
    }
    static std::pair<bool, std::string> scope_and(std::string* error_out = nullptr) {
        std::string scope = "stale", error = "stale";
        const bool ok = mod_runtime_savestate_scope(scope, &error);
        if (error_out) *error_out = error;
        return {ok, ok ? scope : error};
    }
};

TEST_F(SaveStateScope, IsolatedPackagesGetTheVerifiedPlansFingerprint) {
    using Result = std::pair<bool, std::string>;
    const std::string unverified = "Isolated save states require a verified content plan";
    struct Case {
        const char* what;
        void (*change)(RuntimeMods&);
        Result want;
    };
    const Case cases[] = {
        {"shared packages", [](RuntimeMods& m) { m.committed_plan.packages.pop_back(); }, {true, ""}},
        {"an isolated package", [](RuntimeMods&) {}, {true, fingerprint()}},
        {"plan not ok", [](RuntimeMods& m) { m.committed_plan.ok = false; }, {false, unverified}},
        {"upper-case fingerprint", [](RuntimeMods& m) { m.committed_plan.fingerprint[0] = 'A'; }, {false, unverified}},
        {"63-digit fingerprint", [](RuntimeMods& m) { m.committed_plan.fingerprint.pop_back(); }, {false, unverified}},
        {"resource without bytes", [](RuntimeMods& m) { m.committed_plan.resources[0].bytes.reset(); }, {false, unverified}},
        {"resource with a short digest", [](RuntimeMods& m) { m.committed_plan.resources[0].sha256.pop_back(); },
         {false, unverified}},
        {"no plan committed", [](RuntimeMods& m) { m.plan_committed = false; },
         {false, "Save-state content plan has not been committed"}},
        {"no catalogue, no mods configured", [](RuntimeMods& m) { m.initialized = false; }, {true, ""}},
        {"no catalogue, mods configured",
         [](RuntimeMods& m) {
             m.initialized = false;
             m.manager.root = "/some/mods";
         },
         {false, "Save-state mod catalog is unavailable"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plan(true);
        runtime_mods().manager.root.clear();
        c.change(runtime_mods());
        EXPECT_EQ(scope_and(), c.want);
    }
    plan(true);
    std::string scope;
    EXPECT_TRUE(mod_runtime_savestate_scope(scope, nullptr)) << "no error text wanted";
    EXPECT_EQ(scope, fingerprint());
}

TEST_F(SaveStateScope, LiveImmediatesDigestTheirSelectionIntoTheScope) {
    PSXModImmediateSite site{};
    site.address = 0x80010000u;
    site.expected = 0x24020001u;
    site.group = 3;
    site.count = 15;
    ASSERT_EQ(psx_mod_immediate_set_sites(&site, 1), 1);
    psx_mod_immediate_begin_session(0);
    psx_mod_immediate_begin_activation();
    ASSERT_EQ(psx_mod_set_immediate_selector(3, 5), 1);
    ASSERT_EQ(psx_mod_set_immediate_selector(63, 15), 1);
    psx_mod_immediate_end_activation();

    EXPECT_EQ(scope_and(), std::make_pair(true, std::string(kImmediatesShared)));
    plan(true);
    EXPECT_EQ(scope_and(), std::make_pair(true, std::string(kImmediatesIsolated)));
    std::string error;
    runtime_mods().committed_plan.ok = false;
    EXPECT_FALSE(scope_and(&error).first) << "a refusal stays a refusal";
}

}  // namespace mod_savestate_scope_test
