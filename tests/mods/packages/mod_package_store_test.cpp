// The package store: scanning `bundled` and `installed`, the old layout's
// migration, developer-channel stripping and the mods root.
#include <gtest/gtest.h>

#include <cerrno>

#include "mods/packages/manifest_cases.h"

namespace {

using namespace KestrixV4;
using kxtest::manifest_cases::manifest;
namespace fs = std::filesystem;

std::string pkg(const std::string& id, const std::string& version, const std::string& extra = "",
                const std::string& tables = "") {
    return manifest("id = \"" + id + "\"\nversion = \"" + version + "\"" + (extra.empty() ? "" : "\n" + extra), tables);
}

// Restores the real file operations whatever a test replaced.
struct FileOpsGuard {
    ~FileOpsGuard() { mod_store_file_ops() = mod_store_default_file_ops(); }
};

struct Store {
    kxtest::TempDir dir;
    ModPackageManager manager{dir.path()};
    std::string error;

    void put(const std::string& rel, const std::string& text) { dir.write(rel, text); }
    bool scan() {
        error.clear();
        return manager.scan(&error);
    }
    const ModPackage* find(const std::string& id, const std::string& version) const {
        auto p = manager.catalog.find(id);
        if (p == manager.catalog.end()) return nullptr;
        auto v = p->second.find(version);
        return v == p->second.end() ? nullptr : &v->second;
    }
};

TEST(ModPackageStore, EmptyRootScansToEmptyCatalogue) {
    Store s;
    EXPECT_TRUE(s.scan()) << s.error;
    EXPECT_TRUE(s.manager.catalog.empty());
    EXPECT_TRUE(s.manager.ignored_manifests.empty());
}

TEST(ModPackageStore, ScanCataloguesAndReportsBadFolders) {
    Store s;
    s.put("bundled/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
    s.put("installed/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0", "name = \"Installed\""));
    s.put("installed/foo/2.0.0/manifest.toml", pkg("foo", "2.0.0"));
    s.put("installed/foo/1.0.0-old/readme.txt", "no manifest here");
    s.put("installed/stray.txt", "a plain file");
    s.put("installed/foo/3.0.0", "a plain file where a version folder would be");
    s.put("installed/baz/1.0.0/manifest.toml", pkg("bar", "1.0.0"));
    s.put("installed/broken/1.0.0/manifest.toml", "format_version = 13\n");
    s.put("installed/dev/1.0.0/manifest.toml", pkg("dev", "1.0.0", "channel = \"developer\""));
    ASSERT_TRUE(s.scan()) << s.error;

    ASSERT_EQ(s.manager.catalog.size(), 1u);
    ASSERT_EQ(s.manager.catalog.at("foo").size(), 2u);
    const ModPackage* both = s.find("foo", "1.0.0");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->origin, ModPackageOrigin::installed);
    EXPECT_EQ(both->name, "Installed");
    EXPECT_EQ(s.find("foo", "2.0.0")->origin, ModPackageOrigin::installed);

    const fs::path bad = s.dir.path() / "installed/baz/1.0.0/manifest.toml";
    const fs::path broken = s.dir.path() / "installed/broken/1.0.0/manifest.toml";
    ASSERT_EQ(s.manager.ignored_manifests.size(), 2u);
    // Listing order is the file system's; compare as a set.
    std::vector<std::string> got = s.manager.ignored_manifests;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got[0], bad.string() + ": package path does not match manifest id/version");
    EXPECT_TRUE(got[1].starts_with(broken.string() + ": ")) << got[1];

    // Each scan starts over.
    fs::remove_all(s.dir.path() / "installed");
    ASSERT_TRUE(s.scan());
    EXPECT_EQ(s.find("foo", "1.0.0")->origin, ModPackageOrigin::bundled);
    EXPECT_FALSE(s.find("foo", "2.0.0"));
    EXPECT_TRUE(s.manager.ignored_manifests.empty());
}

// A manifest.toml that is a link out of its package folder is not read.
TEST(ModPackageStore, ManifestLinkOutOfThePackageIsIgnored) {
    Store s;
    s.put("elsewhere/manifest.toml", pkg("foo", "1.0.0"));
    s.dir.mkdir("installed/foo/1.0.0");
    const fs::path link = s.dir.path() / "installed/foo/1.0.0/manifest.toml";
    fs::create_symlink(s.dir.path() / "elsewhere/manifest.toml", link);
    ASSERT_TRUE(s.scan()) << s.error;
    EXPECT_FALSE(s.find("foo", "1.0.0"));
    ASSERT_EQ(s.manager.ignored_manifests.size(), 1u);
    EXPECT_EQ(s.manager.ignored_manifests[0], link.string() + ": leads out of the package folder");
}

TEST(ModPackageStore, BundledAndInstalledVersionsSideBySide) {
    Store s;
    s.put("bundled/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
    s.put("installed/foo/2.0.0/manifest.toml", pkg("foo", "2.0.0"));
    ASSERT_TRUE(s.scan());
    EXPECT_EQ(s.find("foo", "1.0.0")->origin, ModPackageOrigin::bundled);
    EXPECT_EQ(s.find("foo", "2.0.0")->origin, ModPackageOrigin::installed);
}

TEST(ModPackageStore, FolderThatCannotBeListedFailsTheScan) {
    FileOpsGuard guard;
    Store s;
    s.put("bundled/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
    s.put("installed/locked/1.0.0/manifest.toml", pkg("locked", "1.0.0"));
    mod_store_file_ops().open_dir = [](const fs::path& dir, std::error_code& ec) {
        if (dir.filename() == "locked") {
            ec = std::error_code(EACCES, std::generic_category());
            return fs::directory_iterator();
        }
        return fs::directory_iterator(dir, ec);
    };
    EXPECT_FALSE(s.scan());
    EXPECT_EQ(s.error, "cannot scan packages: " + std::error_code(EACCES, std::generic_category()).message());
    // What was catalogued before the failure stays.
    EXPECT_TRUE(s.find("foo", "1.0.0"));

    // A failing `bundled` stops before `installed` is looked at.
    Store b;
    b.put("bundled/locked/1.0.0/manifest.toml", pkg("locked", "1.0.0"));
    b.put("installed/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
    EXPECT_FALSE(b.scan());
    EXPECT_FALSE(b.find("foo", "1.0.0"));
}

TEST(ModPackageStore, DeveloperFeaturesAreStripped) {
    const std::string tables =
        "[[feature]]\nid = \"keep\"\nname = \"Keep\"\n"
        "[[feature]]\nid = \"dev\"\nname = \"Dev\"\nchannel = \"developer\"\n"
        "[[option]]\nfeature = \"dev\"\nid = \"o1\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = false\n"
        "[[option]]\nfeature = \"keep\"\nid = \"o2\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = false\n"
        "[[plugin]]\nfeature = \"dev\"\nid = \"p.dev\"\n"
        "[[plugin]]\nfeature = \"keep\"\nid = \"p.keep\"\n";
    Store s;
    s.put("installed/mix/1.0.0/manifest.toml", pkg("mix", "1.0.0", "", tables));
    ASSERT_TRUE(s.scan()) << s.error;
    ASSERT_TRUE(s.manager.ignored_manifests.empty()) << s.manager.ignored_manifests[0];
    const ModPackage* mix = s.find("mix", "1.0.0");
    ASSERT_TRUE(mix);
    ASSERT_EQ(mix->features.size(), 1u);
    EXPECT_EQ(mix->features[0].id, "keep");
    ASSERT_EQ(mix->options.size(), 1u);
    EXPECT_EQ(mix->options[0].id, "o2");
    ASSERT_EQ(mix->plugins.size(), 1u);
    EXPECT_EQ(mix->plugins[0].id, "p.keep");
    EXPECT_FALSE(mix->targets.empty());
}

TEST(ModPackageStore, LegacyLayoutMovesToInstalled) {
    Store s;
    s.put("packages/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
    s.put("packages/foo/1.0.0/data/blob.bin", "payload");
    s.put("packages/notes.txt", "stray");
    s.put("packages/dup/1.0.0/manifest.toml", pkg("dup", "1.0.0", "name = \"Old\""));
    s.put("bundled/dup/1.0.0/manifest.toml", pkg("dup", "1.0.0", "name = \"Bundled\""));
    ASSERT_TRUE(s.scan()) << s.error;
    EXPECT_TRUE(s.manager.ignored_manifests.empty());
    EXPECT_FALSE(fs::exists(s.dir.path() / "packages"));
    EXPECT_TRUE(fs::exists(s.dir.path() / "installed/foo/1.0.0/data/blob.bin"));
    EXPECT_FALSE(fs::exists(s.dir.path() / "installed/dup"));
    EXPECT_EQ(s.find("foo", "1.0.0")->origin, ModPackageOrigin::installed);
    EXPECT_EQ(s.find("dup", "1.0.0")->name, "Bundled");
}

TEST(ModPackageStore, LegacyLayoutFallsBackToCopyThenReports) {
    FileOpsGuard guard;
    auto refuse_rename = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::error_code(EXDEV, std::generic_category());
    };
    {
        // A rename across devices falls back to a copy.
        mod_store_file_ops().rename = refuse_rename;
        Store s;
        s.put("packages/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
        ASSERT_TRUE(s.scan());
        EXPECT_TRUE(s.manager.ignored_manifests.empty());
        EXPECT_FALSE(fs::exists(s.dir.path() / "packages"));
        EXPECT_TRUE(s.find("foo", "1.0.0"));
    }
    {
        mod_store_file_ops().copy_tree = [](const fs::path&, const fs::path& to, std::error_code& ec) {
            // Leaves a partial copy behind, as a full disk would.
            fs::create_directories(to);
            ec = std::error_code(ENOSPC, std::generic_category());
        };
        Store s;
        s.put("packages/foo/1.0.0/manifest.toml", pkg("foo", "1.0.0"));
        ASSERT_TRUE(s.scan());
        const fs::path root = s.dir.path();
        ASSERT_EQ(s.manager.ignored_manifests.size(), 1u);
        EXPECT_EQ(s.manager.ignored_manifests[0], (root / "packages").string() +
                                                      ": could not migrate 1 package version(s) to " +
                                                      (root / "installed").string() +
                                                      "; the old catalog was left in place");
        EXPECT_TRUE(fs::exists(root / "packages/foo/1.0.0/manifest.toml"));
        EXPECT_FALSE(fs::exists(root / "installed/foo/1.0.0"));
        EXPECT_TRUE(s.manager.catalog.empty());
    }
}

TEST(ModPackageStore, RootAndStateFolder) {
    kxtest::TempDir dir;
    ModPackageManager m(dir.path() / "mods");
    EXPECT_EQ(m.installed_root(), dir.path() / "mods/installed");

    const fs::path saved = ModPackageManager::user_state_dir();
    ModPackageManager::set_user_state_dir({});
    EXPECT_EQ(m.state_dir(), dir.path() / "mods");
    ModPackageManager::set_user_state_dir(dir.path() / "user");
    EXPECT_EQ(m.state_dir(), dir.path() / "user");
    ModPackageManager::set_user_state_dir(saved);

    m.catalog["foo"]["1.0.0"] = ModPackage{};
    m.selections["foo"].version = "1.0.0";
    m.sources["disc"] = "/x";
    m.generated_defaults[{"foo", "f", "r"}] = "/gen";
    m.quick_mods["foo/f"] = true;
    m.ignored_manifests = {"old message"};
    m.set_root(dir.path() / "other");
    EXPECT_EQ(m.root, dir.path() / "other");
    EXPECT_TRUE(m.catalog.empty());
    EXPECT_TRUE(m.selections.empty());
    EXPECT_TRUE(m.sources.empty());
    EXPECT_TRUE(m.generated_defaults.empty());
    EXPECT_EQ(m.quick_mods.size(), 1u);
    EXPECT_EQ(m.ignored_manifests.size(), 1u);
}

}  // namespace
