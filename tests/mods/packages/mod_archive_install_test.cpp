// Installing package versions from archives (staging, publishing, every
// refusal and what it leaves behind) and removing versions (in use, depended
// on, bundled, the last one).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <set>

#include "core/checksum.h"
#include "mods/packages/manifest_cases.h"
#include "mods/packages/zip_builder.h"

namespace archive_install {

namespace {

using namespace KestrixV4;
using kxtest::zip::Archive;
using kxtest::zip::Item;
namespace fs = std::filesystem;

std::string demo_manifest(const std::string& top = "", const std::string& tables = "") {
    return kxtest::manifest_cases::manifest(top, tables);
}

// Every path under `root`, relative, folders with a final '/'.
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), root).generic_string() + (it->is_directory() ? "/" : ""));
    return out;
}

struct FileOpsGuard {
    ~FileOpsGuard() { mod_store_file_ops() = mod_store_default_file_ops(); }
};

struct Mods {
    kxtest::TempDir dir;
    kxtest::TempDir downloads;
    ModPackageManager manager{dir.path()};
    std::string error, id, version;

    fs::path root() const { return dir.path(); }
    fs::path archive(const std::string& bytes) const { return downloads.write("package.zip", bytes); }
    fs::path staging_for(const std::string& bytes) const {
        return root() / ".staging" / ("install-" + std::to_string(crc32_compute(bytes.data(), bytes.size())));
    }
    bool install(const std::string& bytes) {
        error.clear();
        return manager.install_archive(archive(bytes), &id, &version, &error);
    }
};

std::string read_all(const fs::path& p) {
    std::string bytes, error;
    EXPECT_TRUE(read_file(p, bytes, &error)) << error;
    return bytes;
}

TEST(ModArchiveInstall, PublishesAnArchiveInPlaceOfTheBundledCopy) {
    Mods m;
    m.dir.write("bundled/demo.pack/1.0.0/manifest.toml", demo_manifest("name = \"Bundled\""));
    ASSERT_TRUE(m.manager.scan(&m.error)) << m.error;
    ModSelection chosen;
    chosen.version = "1.0.0";
    m.manager.selections["demo.pack"] = chosen;

    std::string noise(3000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char(i * 7 + (i >> 5));
    std::string text;
    while (text.size() < 50000) text += "a texture pack line that repeats itself\n";
    const std::string manifest = demo_manifest("name = \"Installed\"");
    const std::string bytes = Archive({Item("manifest.toml", manifest), Item("data\\stored.bin", noise, 0),
                                       Item("data/deep/text.txt", text), Item("empty/", "", 0),
                                       Item("empty.txt", "", 8)})
                                  .bytes();
    ASSERT_TRUE(m.install(bytes)) << m.error;
    EXPECT_EQ(m.id, "demo.pack");
    EXPECT_EQ(m.version, "1.0.0");

    const fs::path folder = m.root() / "installed/demo.pack/1.0.0";
    EXPECT_EQ(read_all(folder / "manifest.toml"), manifest);
    EXPECT_EQ(read_all(folder / "data/stored.bin"), noise);
    EXPECT_EQ(read_all(folder / "data/deep/text.txt"), text);
    EXPECT_EQ(read_all(folder / "empty.txt"), "");
    EXPECT_TRUE(fs::is_directory(folder / "empty"));
    EXPECT_FALSE(fs::exists(m.staging_for(bytes)));
    EXPECT_TRUE(fs::is_empty(m.root() / ".staging"));

    const ModPackage& installed = m.manager.catalog.at("demo.pack").at("1.0.0");
    EXPECT_EQ(installed.origin, ModPackageOrigin::installed);
    EXPECT_EQ(installed.directory, folder);
    EXPECT_EQ(installed.name, "Installed");
    // The caller saves the state; the install leaves it alone.
    EXPECT_EQ(m.manager.selections.at("demo.pack"), chosen);
    EXPECT_FALSE(fs::exists(m.root() / "state.toml"));

    // A rescan sees what was catalogued.
    ModPackageManager fresh(m.root());
    ASSERT_TRUE(fresh.scan(&m.error));
    EXPECT_EQ(fresh.catalog, m.manager.catalog);

    // The same archive again: refused, and its staging folder is gone.
    EXPECT_FALSE(m.install(bytes));
    EXPECT_EQ(m.error, "package version is already installed");
    EXPECT_TRUE(fs::is_empty(m.root() / ".staging"));
}

TEST(ModArchiveInstall, OverlayFilesNameTheInstalledCopy) {
    Mods m;
    const std::string payload = "overlay payload bytes";
    const std::string manifest = kxtest::manifest_cases::disc_manifest(
        "", "[[feature]]\nid = \"f\"\nname = \"F\"\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\n"
            "offset = 0\nfile = \"data/payload.bin\"\nsha256 = \"" + fingerprint_text(payload) + "\"\n");
    ASSERT_TRUE(m.install(Archive({Item("manifest.toml", manifest), Item("data/payload.bin", payload)}).bytes()))
        << m.error;
    const ModPackage& installed = m.manager.catalog.at("demo.pack").at("1.0.0");
    ASSERT_EQ(installed.overlays.size(), 1u);
    EXPECT_EQ(installed.overlays[0].file, m.root() / "installed/demo.pack/1.0.0/data/payload.bin");
    EXPECT_EQ(read_all(installed.overlays[0].file), payload);
}

TEST(ModArchiveInstall, RefusalsLeaveNoVersionBehind) {
    FileOpsGuard guard;
    const std::string manifest = demo_manifest();
    const Item good("manifest.toml", manifest);
    const std::string not_dir = std::error_code(ENOTDIR, std::generic_category()).message();
    const std::string exdev = std::error_code(EXDEV, std::generic_category()).message();
    struct Case {
        const char* what;
        std::vector<Item> items;
        // Expected text; a "*" at the end allows any system text after it.
        std::function<std::string(const Mods&, const std::string& bytes)> error;
        std::function<void(const Mods&, const std::string& bytes)> setup = nullptr;
        // Refused before the staging root is made.
        bool early = false;
        // The empty package folder made just before publishing may stay.
        bool id_folder_may_stay = false;
    };
    auto text = [](std::string t) { return [t](const Mods&, const std::string&) { return t; }; };
    const Case cases[] = {
        {"unsafe entry last", {good, Item("a.txt", "a"), Item("../", "", 0)}, text("unsafe ZIP path: ../"), nullptr,
         true},
        {"a name with a NUL byte", {good, Item(std::string("a.txt\0.png", 10), "x")},
         text("unsafe ZIP path: " + std::string("a.txt\0.png", 10)), nullptr, true},
        {"a link made on macOS", {good, Item("link", "/etc/passwd", 0).made_on(19, 0120755u << 16)},
         text("ZIP entry is a symbolic link: link"), nullptr, true},
        {"manifest only inside a folder", {Item("pkg/manifest.toml", manifest)},
         text("archive root does not contain manifest.toml"), nullptr, true},
        {"manifest.toml as a folder", {Item("manifest.toml/", "", 0)},
         text("archive root does not contain manifest.toml"), nullptr, true},
        {"not an archive", {}, text("ZIP end record is missing"),
         [](const Mods& m, const std::string&) { m.downloads.write("package.zip", std::string(64, 'x')); }, true},
        {"staging root cannot be made", {good}, text("cannot create install staging root: *"),
         [](const Mods& m, const std::string&) { m.dir.write(".staging", "a file"); }, true},
        {"leftover staging folder", {good},
         [](const Mods& m, const std::string& bytes) {
             return "install staging path already exists; remove " + m.staging_for(bytes).string();
         },
         [](const Mods& m, const std::string& bytes) {
             m.dir.write(fs::relative(m.staging_for(bytes), m.root()) / "half.txt", "from an interrupted run");
         }},
        {"only developer-channel features", {Item("manifest.toml", demo_manifest("channel = \"developer\""))},
         text("this package contains only developer-channel features, which are not available in this build")},
        {"manifest the reader refuses", {Item("manifest.toml", demo_manifest("format_version = 99"))},
         [](const Mods& m, const std::string& bytes) {
             return (m.staging_for(bytes) / "manifest.toml").string() + ": unsupported format_version";
         }},
        {"checksum fails while unpacking", {good, Item("data.bin", "payload").with_crc(1)},
         text("ZIP entry checksum failed: data.bin")},
        {"a file where a folder is wanted", {good, Item("a", "x"), Item("a/b/", "", 0)},
         text("cannot create archive directory: " + not_dir)},
        {"a file where a parent is wanted", {good, Item("a", "x"), Item("a/b", "y")},
         text("cannot create archive parent directory: " + not_dir)},
        {"a folder where a file is wanted", {good, Item("a/b/", "", 0), Item("a", "x")},
         text("cannot extract archive entry: a")},
        {"version leading out of the package folder",
         {Item("manifest.toml", demo_manifest("version = \"1.0.0-x/../../../../escaped\""))},
         text("package version is not a safe folder name")},
        {"version naming a nested folder", {Item("manifest.toml", demo_manifest("version = \"1.0.0-a/b\""))},
         text("package version is not a safe folder name")},
        {"package folder cannot be made", {good}, text("cannot create package directory: *"),
         [](const Mods& m, const std::string&) { m.dir.write("installed/demo.pack", "a file"); }},
        {"publishing rename fails", {good}, text("cannot publish installed package: " + exdev),
         [](const Mods&, const std::string&) {
             mod_store_file_ops().rename_at = [](int, const char*, int, const char*, std::error_code& ec) {
                 ec = std::error_code(EXDEV, std::generic_category());
             };
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mod_store_file_ops() = mod_store_default_file_ops();
        Mods m;
        const std::string bytes = Archive(c.items).bytes();
        m.archive(bytes);
        if (c.setup) c.setup(m, bytes);
        const std::set<std::string> before = listing(m.root());
        m.error.clear();
        EXPECT_FALSE(m.manager.install_archive(m.downloads.path() / "package.zip", &m.id, &m.version, &m.error));

        const std::string expected = c.error(m, bytes);
        if (expected.ends_with("*")) {
            const std::string head = expected.substr(0, expected.size() - 1);
            EXPECT_TRUE(m.error.starts_with(head) && m.error.size() > head.size()) << m.error;
        } else {
            EXPECT_EQ(m.error, expected);
        }
        std::set<std::string> after = listing(m.root());
        if (!c.early && !before.contains(".staging/")) after.erase(".staging/");
        if (c.id_folder_may_stay) {
            after.erase("installed/");
            after.erase("installed/demo.pack/");
        }
        EXPECT_EQ(after, before);
        EXPECT_TRUE(m.manager.catalog.empty());
        EXPECT_TRUE(m.id.empty() && m.version.empty());
    }
}

// A link planted along the store's own folders never leads an install out
// of the store: the install is refused and nothing lands where it points.
TEST(ModArchiveInstall, LinksPlantedInTheStoreAreNotFollowed) {
    const std::string bytes = Archive({Item("manifest.toml", demo_manifest()), Item("data/a.txt", "a")}).bytes();
    const struct {
        const char* what;
        const char* link;
        const char* error;
    } plants[] = {
        {"the package's folder", "installed/demo.pack", "cannot create package directory: "},
        {"the installed folder", "installed", "cannot create package directory: "},
        {"the staging root", ".staging", "cannot create install staging root: "},
    };
    for (const auto& plant : plants) {
        SCOPED_TRACE(plant.what);
        Mods m;
        kxtest::TempDir outside;
        fs::create_directories((m.root() / plant.link).parent_path());
        fs::create_directory_symlink(outside.path(), m.root() / plant.link);
        EXPECT_FALSE(m.install(bytes));
        EXPECT_TRUE(m.error.starts_with(plant.error)) << m.error;
        EXPECT_TRUE(fs::is_empty(outside.path()));
        EXPECT_TRUE(m.manager.catalog.empty());
    }
}

TEST(ModArchiveInstall, MissingArchiveIsNamed) {
    Mods m;
    const fs::path missing = m.downloads.path() / "absent.zip";
    EXPECT_FALSE(m.manager.install_archive(missing, nullptr, nullptr, &m.error));
    EXPECT_EQ(m.error, "cannot open " + missing.string());
    EXPECT_TRUE(listing(m.root()).empty());
}

// --- Removing versions ---

ModFeature feature(const std::string& id, bool default_enabled) {
    ModFeature f;
    f.id = id;
    f.default_enabled = default_enabled;
    return f;
}

struct Catalogue {
    kxtest::TempDir dir;
    ModPackageManager manager{dir.path()};

    // A version with one feature "main", its folder made under its origin.
    ModPackage& add(const std::string& id, const std::string& version, bool default_on = false,
                    ModPackageOrigin origin = ModPackageOrigin::installed) {
        ModPackage p;
        p.id = id;
        p.version = version;
        p.origin = origin;
        p.features = {feature("main", default_on)};
        p.directory = dir.path() / (origin == ModPackageOrigin::bundled ? "bundled" : "installed") / id / version;
        dir.write(fs::relative(p.directory / "manifest.toml", dir.path()), "stand-in");
        return manager.catalog[id][version] = std::move(p);
    }
    void select(const std::string& id, const std::string& version, bool main_on) {
        ModSelection s;
        s.version = version;
        s.features["main"].enabled = main_on;
        s.features["main"].enabled_explicit = true;
        manager.selections[id] = s;
    }
};

TEST(ModVersionRemoval, RefusesWhatIsInUseAndRemovesTheRest) {
    struct Case {
        const char* what;
        std::function<void(Catalogue&)> setup;
        std::string id, version, error;
    };
    auto depends = [](ModPackage& p, const std::string& id, const std::string& range) {
        p.dependencies.push_back({id, range});
    };
    const Case cases[] = {
        {"the selected version with a feature on",
         [](Catalogue& c) {
             c.add("b", "1.0.0");
             c.add("b", "2.0.0");
             c.select("b", "1.0.0", true);
         },
         "b", "1.0.0", "cannot remove an active package version"},
        {"another version of an active package",
         [](Catalogue& c) {
             c.add("b", "1.0.0");
             c.add("b", "2.0.0");
             c.select("b", "1.0.0", true);
         },
         "b", "2.0.0", ""},
        {"the selected version with every feature off",
         [](Catalogue& c) {
             c.add("b", "1.0.0", true);
             c.select("b", "1.0.0", false);
         },
         "b", "1.0.0", ""},
        {"the newest version, no selection, a default feature on",
         [](Catalogue& c) {
             c.add("b", "0.9.0", true);
             c.add("b", "1.10.0", true);
         },
         "b", "1.10.0", "cannot remove an active package version"},
        {"an older version, no selection, a default feature on",
         [](Catalogue& c) {
             c.add("b", "0.9.0", true);
             c.add("b", "1.10.0", true);
         },
         "b", "0.9.0", ""},
        {"a legacy package switched on",
         [](Catalogue& c) {
             c.add("b", "1.0.0").features[0].legacy = true;
             c.manager.selections["b"].enabled = true;
         },
         "b", "1.0.0", "cannot remove an active package version"},
        {"a version an active package depends on",
         [&](Catalogue& c) {
             depends(c.add("a", "1.0.0", true), "b", ">=1.0.0");
             c.add("b", "0.9.0");
             c.add("b", "1.2.0");
         },
         "b", "1.2.0", "cannot remove a version required by a"},
        {"a version outside the dependant's range",
         [&](Catalogue& c) {
             depends(c.add("a", "1.0.0", true), "b", ">=1.0.0");
             c.add("b", "0.9.0");
             c.add("b", "1.2.0");
         },
         "b", "0.9.0", ""},
        {"a dependant with every feature off",
         [&](Catalogue& c) {
             depends(c.add("a", "1.0.0", false), "b", ">=1.0.0");
             c.add("b", "1.2.0");
         },
         "b", "1.2.0", ""},
        {"a version an implicit feature needs",
         [](Catalogue& c) {
             ModFeatureRequirement r;
             r.feature = "main";
             r.package = "b";
             r.requires_feature = "main";
             c.add("a", "1.0.0", true).requirements.push_back(r);
             c.add("b", "1.0.0");
         },
         "b", "1.0.0", "cannot remove a version required by a/main"},
        {"a bundled version nothing uses",
         [](Catalogue& c) {
             c.add("b", "1.0.0", false, ModPackageOrigin::bundled);
             c.add("b", "2.0.0");
         },
         "b", "1.0.0", "cannot remove a bundled package; it ships with the game"},
        {"an unknown package", [](Catalogue& c) { c.add("b", "1.0.0"); }, "c", "1.0.0",
         "package version is not installed"},
        {"an unknown version", [](Catalogue& c) { c.add("b", "1.0.0"); }, "b", "1.0.1",
         "package version is not installed"},
        {"the last version", [](Catalogue& c) { c.add("b", "1.0.0"); }, "b", "1.0.0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Catalogue cat;
        c.setup(cat);
        const ModCatalog catalog_before = cat.manager.catalog;
        const auto selections_before = cat.manager.selections;
        const ModPackage* target = nullptr;
        if (auto p = catalog_before.find(c.id); p != catalog_before.end())
            if (auto v = p->second.find(c.version); v != p->second.end()) target = &v->second;

        std::string error;
        const bool removed = cat.manager.remove_version(c.id, c.version, &error);
        EXPECT_EQ(removed, c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(cat.manager.selections, selections_before);
        EXPECT_FALSE(fs::exists(cat.dir.path() / "state.toml"));
        if (!removed) {
            EXPECT_EQ(cat.manager.catalog, catalog_before);
            if (target) {
                EXPECT_TRUE(fs::exists(target->directory / "manifest.toml"));
            }
            continue;
        }
        ASSERT_TRUE(target);
        EXPECT_FALSE(fs::exists(target->directory));
        ModCatalog expected = catalog_before;
        expected[c.id].erase(c.version);
        if (expected[c.id].empty()) expected.erase(c.id);
        EXPECT_EQ(cat.manager.catalog, expected);
    }
}

}  // namespace

}  // namespace archive_install
