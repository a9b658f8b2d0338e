// The plugin audit over folder trees built in the test: which manifests are
// read, the declared and undeclared ids, and the error lines that make the
// verdict fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/mod_plugin_registry.h"
#include "mods/mod_runtime.h"
#include "support/config_fixtures.h"

namespace {

using namespace KestrixV4;
namespace fs = std::filesystem;

void activate() {}

std::string manifest(const std::string& id, const std::vector<std::string>& plugins) {
    std::string text = "format_version = 5\nid = \"" + id +
                       "\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n"
                       "[[feature]]\nid = \"f\"\nname = \"F\"\n";
    for (const std::string& p : plugins) text += "[[plugin]]\nfeature = \"f\"\nid = \"" + p + "\"\n";
    return text;
}

class PluginAudit : public ::testing::Test {
protected:
    void SetUp() override {
        mod_clear_plugins_for_tests();
        for (const char* id : {"a.one", "b.two", "c.three"}) mod_register_activation_plugin(id, activate);
    }
    void TearDown() override { mod_clear_plugins_for_tests(); }
    kxtest::TempDir dir;
};

TEST_F(PluginAudit, FoldersAndManifests) {
    const fs::path root = dir.path();
    dir.write("tree/x/1.0.0/manifest.toml", manifest("x", {"b.two", "z.unregistered"}));
    dir.write("tree/deep/er/y/manifest.toml", manifest("y", {"b.two", "a.one"}));
    dir.write("tree/y/manifest.toml.bak", "not read");
    dir.write("tree/named/manifest.toml/inside.txt", "a folder named like a manifest is not one");
    dir.write("broken/p/manifest.toml", "format_version = 5\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n");
    dir.write("plain.txt", "text");
    std::error_code ec;
    fs::create_directories(root / "linked");
    fs::create_directory_symlink(root / "tree", root / "linked/tree", ec);
    ASSERT_FALSE(ec) << ec.message();

    struct Case {
        const char* what;
        std::vector<fs::path> folders;
        size_t manifests;
        std::vector<std::string> declared, undeclared, errors;
    } const cases[] = {
        {"no folder", {}, 0, {}, {"a.one", "b.two", "c.three"}, {}},
        {"a tree", {root / "tree"}, 2, {"a.one", "b.two", "z.unregistered"}, {"c.three"}, {}},
        {"a broken manifest",
         {root / "broken"},
         0,
         {},
         {"a.one", "b.two", "c.three"},
         {(root / "broken/p/manifest.toml").string() + ": package has no [[target]] entries"}},
        {"not folders, and the audit goes on",
         {root / "plain.txt", root / "missing", root / "tree"},
         2,
         {"a.one", "b.two", "z.unregistered"},
         {"c.three"},
         {(root / "plain.txt").string() + ": not a directory", (root / "missing").string() + ": not a directory"}},
        {"folder links inside are not followed", {root / "linked"}, 0, {}, {"a.one", "b.two", "c.three"}, {}},
        {"a folder given twice counts twice, declares once",
         {root / "tree", root / "tree"},
         4,
         {"a.one", "b.two", "z.unregistered"},
         {"c.three"},
         {}},
    };
    for (const Case& c : cases) {
        const ModPluginAudit a = mod_audit_registered_plugins(c.folders);
        EXPECT_EQ(a.manifests, c.manifests) << c.what;
        EXPECT_EQ(a.declared, c.declared) << c.what;
        EXPECT_EQ(a.undeclared, c.undeclared) << c.what;
        EXPECT_EQ(a.errors, c.errors) << c.what;
    }
}

TEST_F(PluginAudit, UnreadableFolderEndsItsWalkWithTheSystemMessage) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    dir.write("tree/a/manifest.toml", manifest("a", {"a.one"}));
    dir.write("tree/b/closed/manifest.toml", manifest("b", {"b.two"}));
    const fs::path closed = dir.path() / "tree/b/closed";
    fs::permissions(closed, fs::perms::none);
    const ModPluginAudit a = mod_audit_registered_plugins({dir.path() / "tree"});
    fs::permissions(closed, fs::perms::owner_all);
    ASSERT_EQ(a.errors.size(), 1u);
    EXPECT_EQ(a.errors[0], (dir.path() / "tree").string() + ": " +
                               std::make_error_code(std::errc::permission_denied).message());
    EXPECT_TRUE(a.declared.empty() || a.declared == std::vector<std::string>{"a.one"});
}

}  // namespace
