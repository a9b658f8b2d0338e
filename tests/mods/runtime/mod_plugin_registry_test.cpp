// The trusted plugin registry: id and address checks, duplicate rules, the
// read side and the plain-named forms that run-time-loaded code uses.
#include "mods/mod_plugin_registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/abi/psx_mod_plugins.h"

namespace plugin_registry {

namespace {

using namespace KestrixV4;

std::vector<std::string> g_calls;
void first_cb() { g_calls.push_back("first"); }
void second_cb() { g_calls.push_back("second"); }
void reset_a() { g_calls.push_back("reset-a"); }
void reset_b() { g_calls.push_back("reset-b"); }
void pcm_cb(int16_t*, uint32_t) {}
void entry_cb(CPUState*, uint32_t) {}
int32_t filter_cb(CPUState*, uint32_t) { return 1; }
uint32_t access_cb(const CPUState*, uint32_t, uint32_t, uint32_t value) { return value; }

constexpr uint32_t kAddiu = 0x24420001u;  // addiu v0, v0, 1
constexpr uint32_t kLw = 0x8C820000u;     // lw v0, 0(a0)
constexpr uint32_t kSw = 0xAC820000u;     // sw v0, 0(a0)

class PluginRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        g_calls.clear();
    }
    void TearDown() override {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
    }
};

TEST_F(PluginRegistry, IdRuleOnEveryRegistration) {
    struct Case {
        std::string id;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"a", true},
        {std::string(96, 'x'), true},
        {"psx.fast-loading_2", true},
        {"", false},
        {std::string(97, 'x'), false},
        {"Upper", false},
        {"has space", false},
        {"a/b", false},
        {"a:b", false},
        {".lead", false},
        {"trail.", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        mod_clear_plugins_for_tests();
        const std::vector<bool> results = {
            mod_register_activation_plugin(c.id, first_cb),
            mod_register_session_reset_plugin(c.id, first_cb),
            mod_register_vblank_plugin(c.id, first_cb),
            mod_register_pcm_plugin(c.id, pcm_cb),
            mod_register_savestate_plugin(c.id, first_cb),
            mod_register_function_entry_plugin(c.id, 0x80010000u, entry_cb),
            mod_register_function_filter_plugin(c.id, 0x80010004u, filter_cb),
            mod_register_guest_function_plugin(c.id, 0x8F000000u, entry_cb),
            mod_register_instruction_plugin(c.id, 0x80010000u, 0, entry_cb),
            mod_register_memory_address_plugin(c.id, 0x80010008u, kLw, access_cb),
            mod_register_function_override_marker(c.id),
        };
        for (bool r : results) EXPECT_EQ(r, c.valid);
        EXPECT_EQ(mod_plugin_registered(c.id), c.valid);
        EXPECT_EQ(mod_registered_plugin_ids().size(), c.valid ? 1u : 0u);
    }
}

TEST_F(PluginRegistry, SingleCallbacksKeepTheFirst) {
    using Reg = bool (*)(const std::string&, ModPluginCallback);
    using Invoke = void (*)(const std::string&);
    struct Case {
        const char* name;
        Reg reg;
        Invoke invoke;
    };
    const std::vector<Case> cases = {
        {"activation", mod_register_activation_plugin, mod_invoke_activation_plugin},
        {"vblank", mod_register_vblank_plugin, mod_invoke_vblank_plugin},
        {"savestate", mod_register_savestate_plugin, mod_invoke_savestate_plugin},
        {"session-reset", mod_register_session_reset_plugin, [](const std::string&) { mod_reset_plugin_sessions(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mod_clear_plugins_for_tests();
        g_calls.clear();
        EXPECT_FALSE(c.reg("p", nullptr));
        EXPECT_FALSE(mod_plugin_registered("p"));
        EXPECT_TRUE(c.reg("p", first_cb));
        EXPECT_FALSE(c.reg("p", first_cb));  // same function again
        EXPECT_FALSE(c.reg("p", second_cb));
        c.invoke("p");
        EXPECT_EQ(g_calls, std::vector<std::string>{"first"});
    }
    EXPECT_TRUE(mod_register_pcm_plugin("p", pcm_cb));
    EXPECT_FALSE(mod_register_pcm_plugin("p", pcm_cb));
    EXPECT_EQ(mod_pcm_callback("p"), pcm_cb);
    EXPECT_EQ(mod_pcm_callback("unknown"), nullptr);
    mod_invoke_activation_plugin("unknown");  // nothing happens
}

TEST_F(PluginRegistry, GuestFunctionWindow) {
    EXPECT_TRUE(mod_register_guest_function_plugin("a", 0x8F000000u, entry_cb));
    const auto list = mod_guest_functions("a");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].address, 0x0F000000u);
    EXPECT_EQ(list[0].callback, entry_cb);
    // The same location in another view, by another plugin.
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0xAF000000u, entry_cb));
    for (uint32_t bad : {0x8EFFFFFCu, 0xCF000000u, 0x8F000002u, 0x9F000000u})
        EXPECT_FALSE(mod_register_guest_function_plugin("b", bad, entry_cb)) << std::hex << bad;
    EXPECT_TRUE(mod_register_guest_function_plugin("b", 0x0FFFFFFCu, entry_cb));
    EXPECT_FALSE(mod_register_guest_function_plugin("c", 0x8F000004u, nullptr));
    EXPECT_FALSE(mod_plugin_registered("c"));
}

TEST_F(PluginRegistry, InstructionAndMemoryAddressHooks) {
    EXPECT_TRUE(mod_register_instruction_plugin("a", 0x807FFFFCu, 0, entry_cb));
    EXPECT_FALSE(mod_register_instruction_plugin("b", 0x80800000u, 0, entry_cb));
    EXPECT_FALSE(mod_register_instruction_plugin("b", 0x80010002u, 0, entry_cb));
    EXPECT_FALSE(mod_register_instruction_plugin("b", 0xC0000000u, 0, entry_cb));
    EXPECT_FALSE(mod_plugin_registered("b"));
    EXPECT_EQ(mod_instruction_hooks("a").at(0).address, 0x007FFFFCu);

    EXPECT_FALSE(mod_register_memory_address_plugin("m", 0x80010000u, kAddiu, access_cb));
    EXPECT_FALSE(mod_plugin_registered("m"));
    EXPECT_TRUE(mod_register_memory_address_plugin("m", 0x80010000u, kLw, access_cb));
    // Same plugin: refused only for the same address and the same word.
    EXPECT_FALSE(mod_register_memory_address_plugin("m", 0xA0010000u, kLw, access_cb));
    EXPECT_TRUE(mod_register_memory_address_plugin("m", 0x80010000u, kSw, access_cb));
    EXPECT_TRUE(mod_register_memory_address_plugin("m", 0x80010004u, kLw, access_cb));
    // An instruction hook is refused wherever that plugin has any hook.
    EXPECT_FALSE(mod_register_instruction_plugin("m", 0x00010000u, kLw, entry_cb));
    EXPECT_TRUE(mod_register_instruction_plugin("m", 0x00010008u, kLw, entry_cb));
    EXPECT_FALSE(mod_register_instruction_plugin("m", 0x80010008u, kSw, entry_cb));
    EXPECT_TRUE(mod_register_instruction_plugin("other", 0x00010000u, kLw, entry_cb));
    EXPECT_EQ(mod_instruction_hooks("m").size(), 4u);

    // Every load and store opcode passes; neighbouring opcodes do not.
    uint32_t addr = 0x80100000u;
    for (uint32_t op = 0; op < 64; ++op) {
        const bool ls = (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) || op == 0x2E || op == 0x32 ||
                        op == 0x3A;
        EXPECT_EQ(mod_register_memory_address_plugin("ops", addr, op << 26, access_cb), ls) << op;
        addr += 4;
    }
}

TEST_F(PluginRegistry, EntryHooksAndFiltersShareAddresses) {
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0, entry_cb));
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0x80010000u, nullptr));
    EXPECT_FALSE(mod_plugin_registered("a"));
    EXPECT_TRUE(mod_register_function_entry_plugin("a", 0x80010000u, entry_cb));
    EXPECT_FALSE(mod_register_function_filter_plugin("a", 0x00010000u, filter_cb));
    EXPECT_TRUE(mod_register_function_filter_plugin("b", 0x00010000u, filter_cb));
    EXPECT_TRUE(mod_register_function_filter_plugin("a", 0x80010004u, filter_cb));
    const auto hooks = mod_function_entry_hooks("a");
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].address, 0x80010000u);  // stored as registered
    EXPECT_EQ(hooks[0].entry, entry_cb);
    EXPECT_EQ(hooks[0].filter, nullptr);
    EXPECT_EQ(hooks[1].filter, filter_cb);
    EXPECT_EQ(hooks[1].entry, nullptr);
}

TEST_F(PluginRegistry, ReadSide) {
    EXPECT_TRUE(mod_register_function_override_marker("marker.only"));
    EXPECT_FALSE(mod_register_function_override_marker("marker.only"));
    EXPECT_TRUE(mod_plugin_registered("marker.only"));
    EXPECT_TRUE(mod_register_session_reset_plugin("zeta", reset_b));
    EXPECT_TRUE(mod_register_session_reset_plugin("alpha", reset_a));
    EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"alpha", "zeta"}));

    EXPECT_TRUE(mod_function_entry_hooks("unknown").empty());
    EXPECT_TRUE(mod_guest_functions("unknown").empty());
    EXPECT_TRUE(mod_instruction_hooks("unknown").empty());
    EXPECT_FALSE(mod_plugin_registered("unknown"));
    EXPECT_EQ(mod_registered_plugin_ids().size(), 2u);
    // A marker on an existing plugin is not undone by the lookups.
    EXPECT_TRUE(mod_register_function_override_marker("unknown"));
    EXPECT_EQ(mod_registered_plugin_ids().size(), 2u);

    mod_reset_plugin_sessions();
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset-a", "reset-b"}));

    mod_clear_plugins_for_tests();
    EXPECT_FALSE(mod_plugin_registered("alpha"));
    EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

TEST_F(PluginRegistry, ResolversAndPreparers) {
    const auto resolve = [](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext&,
                            std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
        errors.push_back("first");
        return true;
    };
    EXPECT_FALSE(mod_register_builtin_resolver("Bad", resolve));
    EXPECT_FALSE(mod_register_builtin_resolver("r", nullptr));
    EXPECT_FALSE(mod_builtin_resolver("r"));
    EXPECT_TRUE(mod_register_builtin_resolver("r", resolve));
    EXPECT_FALSE(mod_register_builtin_resolver("r", [](auto&&...) { return false; }));
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    ASSERT_TRUE(mod_builtin_resolver("r"));
    EXPECT_TRUE(mod_builtin_resolver("r")(ModPackage{}, ModSelection{}, {}, writes, errors));
    EXPECT_EQ(errors, std::vector<std::string>{"first"});
    mod_clear_builtin_resolvers_for_tests();
    EXPECT_FALSE(mod_builtin_resolver("r"));

    // The preparer table has no test hook and keeps its entries for the life
    // of the process, so each run of this test takes an id of its own.
    static int run = 0;
    const std::string id = "registry-test.prep" + std::to_string(++run);
    const ModMediaPrepareFn prep = [](const ModPrepareContext&, std::map<std::string, std::filesystem::path>&,
                                      std::string&) { return true; };
    EXPECT_FALSE(mod_register_media_preparer("registry-test.bad/", prep, {}));
    EXPECT_FALSE(mod_register_media_preparer(id, {}, prep));
    EXPECT_TRUE(mod_register_media_preparer(id, prep, {}));
    EXPECT_FALSE(mod_register_media_preparer(id, prep, prep));
    const auto stored = mod_media_preparer(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->prepare);
    EXPECT_FALSE(stored->alternate);  // the first registration stays
    EXPECT_FALSE(mod_media_preparer("registry-test.none").has_value());
}

TEST_F(PluginRegistry, PlainNamedForms) {
    EXPECT_EQ(psx_mod_register_vblank_plugin(nullptr, first_cb), 0);
    EXPECT_EQ(psx_mod_register_pcm_plugin(nullptr, pcm_cb), 0);
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, first_cb), 0);
    EXPECT_EQ(psx_mod_register_session_reset_plugin(nullptr, first_cb), 0);
    EXPECT_EQ(psx_mod_register_savestate_plugin(nullptr, first_cb), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80010000u, entry_cb), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin(nullptr, 0x80010000u, filter_cb), 0);
    EXPECT_EQ(psx_mod_register_guest_function_plugin(nullptr, 0x8F000000u, entry_cb), 0);
    EXPECT_EQ(psx_mod_register_instruction_plugin(nullptr, 0x80010000u, 0, entry_cb), 0);
    EXPECT_EQ(psx_mod_register_memory_address_plugin(nullptr, 0x80010000u, kLw, access_cb), 0);
    EXPECT_TRUE(mod_registered_plugin_ids().empty());

    EXPECT_EQ(psx_mod_register_activation_plugin("c", first_cb), 1);
    EXPECT_EQ(psx_mod_register_activation_plugin("c", second_cb), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("c", 0x80010000u, filter_cb), 1);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("c", 0x00010000u, entry_cb), 0);

    // Unmangled and exported, so code loaded at run time finds them.
    for (const char* name :
         {"psx_mod_register_vblank_plugin", "psx_mod_register_pcm_plugin", "psx_mod_register_activation_plugin",
          "psx_mod_register_session_reset_plugin", "psx_mod_register_savestate_plugin",
          "psx_mod_register_function_entry_plugin", "psx_mod_register_function_filter_plugin",
          "psx_mod_register_guest_function_plugin", "psx_mod_register_instruction_plugin",
          "psx_mod_register_memory_address_plugin"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST_F(PluginRegistry, CodeLoadedAtRunTimeRegisters) {
    void* lib = dlopen(KX_MOD_PLUGIN_FIXTURE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto* results = static_cast<const int*>(dlsym(lib, "fixture_results"));
    const auto* vblanks = static_cast<const int*>(dlsym(lib, "fixture_vblanks"));
    ASSERT_NE(results, nullptr);
    ASSERT_NE(vblanks, nullptr);
    EXPECT_EQ(std::vector<int>(results, results + 6), (std::vector<int>{1, 1, 1, 1, 1, 0}));
    EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{"loaded.title"});
    EXPECT_EQ(mod_function_entry_hooks("loaded.title").size(), 1u);
    EXPECT_EQ(mod_guest_functions("loaded.title").at(0).address, 0x0F000100u);
    EXPECT_EQ(mod_instruction_hooks("loaded.title").size(), 2u);
    mod_invoke_vblank_plugin("loaded.title");
    EXPECT_EQ(*vblanks, 1);
    // The registry holds the library's functions: forget them before unloading.
    mod_clear_plugins_for_tests();
    dlclose(lib);
}

}  // namespace

}  // namespace plugin_registry
