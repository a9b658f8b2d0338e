// The Mods page against a scripted provider: shared feature operations, the
// file prompts, "Disable all" and the two views drawn headless.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <SDL3/SDL_error.h>
#include <imgui.h>

#include "launcher/launcher_mod_runtime_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/screens/launcher_mod_features.h"
#include "launcher/screens/launcher_pickers.h"
#include "mods/packages/manifest_cases.h"
#include "mods/packages/zip_builder.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/config_fixtures.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"

namespace fs = std::filesystem;

namespace launcher_mods_page_test {
namespace {

// A provider whose data and failures the test scripts.
struct ModsFake {
    std::vector<DidezoLauncherCModFeature> features;
    std::vector<DidezoLauncherCModPackage> packages;
    std::vector<DidezoLauncherCModResource> resources;  // of every feature
    std::vector<std::string> calls;
    int fail_get = -1;        // feature_get fails at this index
    int fail_enable_call = -1;  // the n-th feature_enable call (0-based) fails
    int enable_calls = 0;
    bool fail_set_path = false, fail_enable_all = false;
    const char* error_text = "provider says no";
    int versions = 1;

    static ModsFake& of(void* ctx) { return *static_cast<ModsFake*>(ctx); }
    static int32_t feature_count(void* c) { return static_cast<int32_t>(of(c).features.size()); }
    static int32_t feature_get(void* c, int32_t i, DidezoLauncherCModFeature* out) {
        ModsFake& f = of(c);
        if (i < 0 || i >= static_cast<int32_t>(f.features.size()) || i == f.fail_get) return 0;
        *out = f.features[i];
        return 1;
    }
    static int32_t option_get(void*, const char*, const char*, int32_t, DidezoLauncherCModOption*) { return 0; }
    static int32_t set_option(void*, const char*, const char*, const char*, const char*) { return 1; }
    static int32_t feature_enable(void* c, const char* pkg, const char* id, int32_t on) {
        ModsFake& f = of(c);
        f.calls.push_back(std::string(on ? "on " : "off ") + pkg + "/" + id);
        if (f.fail_enable_all || f.enable_calls++ == f.fail_enable_call) return 0;
        for (auto& x : f.features)
            if (!std::strcmp(x.package_id, pkg) && !std::strcmp(x.id, id)) x.enabled = on;
        return 1;
    }
    static const char* error(void* c) { return of(c).error_text; }
    static int32_t res_count(void* c, const char*, const char*) { return static_cast<int32_t>(of(c).resources.size()); }
    static int32_t res_get(void* c, const char*, const char*, int32_t i, DidezoLauncherCModResource* out) {
        ModsFake& f = of(c);
        if (i < 0 || i >= static_cast<int32_t>(f.resources.size())) return 0;
        *out = f.resources[i];
        return 1;
    }
    static int32_t res_set(void* c, const char*, const char*, const char* rid, const char* path) {
        ModsFake& f = of(c);
        f.calls.push_back(std::string("set ") + rid + "=" + path);
        if (f.fail_set_path) return 0;
        for (auto& r : f.resources)
            if (!std::strcmp(r.id, rid)) std::snprintf(r.path, sizeof r.path, "%s", path);
        return 1;
    }
    static int32_t package_count(void* c) { return static_cast<int32_t>(of(c).packages.size()); }
    static int32_t package_get(void* c, int32_t i, DidezoLauncherCModPackage* out) {
        ModsFake& f = of(c);
        if (i < 0 || i >= static_cast<int32_t>(f.packages.size())) return 0;
        *out = f.packages[i];
        return 1;
    }
    static int32_t version_count(void* c, const char*) { return of(c).versions; }
    static int32_t version_get(void*, const char*, int32_t i, DidezoLauncherCModVersion* out) {
        std::snprintf(out->version, sizeof out->version, "1.%d", i);
        return 1;
    }
    static int32_t select(void*, const char*, const char*) { return 1; }
    std::vector<DidezoLauncherCModOption> package_options;
    bool fail_set_option = false;
    static int32_t pkg_option_get(void* c, const char*, int32_t i, DidezoLauncherCModOption* out) {
        ModsFake& f = of(c);
        if (i < 0 || i >= static_cast<int32_t>(f.package_options.size())) return 0;
        *out = f.package_options[i];
        return 1;
    }
    static int32_t pkg_set_option(void* c, const char* pkg, const char* opt, const char* value) {
        of(c).calls.push_back(std::string("option ") + pkg + "." + opt + "=" + value);
        return of(c).fail_set_option ? 0 : 1;
    }
    static int32_t remove(void* c, const char* pkg, const char* version) {
        of(c).calls.push_back(std::string("remove ") + pkg + " " + version);
        return 1;
    }
    bool fail_quick = false;
    static int32_t set_quick(void* c, const char* pkg, const char* id, int32_t visible) {
        of(c).calls.push_back(std::string("quick ") + pkg + "/" + id + "=" + std::to_string(visible));
        return of(c).fail_quick ? 0 : 1;
    }
    static int32_t install(void* c, const char* path) {
        of(c).calls.push_back(std::string("install ") + path);
        return of(c).fail_enable_all ? 0 : 1;
    }

    DidezoLauncherCModProvider table(bool with_features) {
        DidezoLauncherCModProvider p{};
        p.context = this;
        p.package_count = package_count;
        p.package_get = package_get;
        p.version_count = version_count;
        p.version_get = version_get;
        p.select = select;
        p.install = install;
        p.remove = remove;
        p.option_get = pkg_option_get;
        p.set_option = pkg_set_option;
        p.error = error;
        p.feature_resource_count = res_count;
        p.feature_resource_get = res_get;
        p.feature_resource_set_path = res_set;
        if (with_features) {
            p.feature_count = feature_count;
            p.feature_get = feature_get;
            p.feature_option_get = option_get;
            p.feature_enable = feature_enable;
            p.feature_set_option = set_option;
            p.feature_set_quick = set_quick;
        }
        return p;
    }
};

DidezoLauncherCModFeature feature(const char* pkg, const char* id, const char* name, const char* group = "",
                                  int enabled = 0, int channel = 0) {
    DidezoLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    std::snprintf(f.group, sizeof f.group, "%s", group);
    f.enabled = enabled;
    f.channel = channel;
    return f;
}

DidezoLauncherCModPackage package(const char* id, const char* name) {
    DidezoLauncherCModPackage p{};
    std::snprintf(p.id, sizeof p.id, "%s", id);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.version, sizeof p.version, "1.0");
    return p;
}

DidezoLauncherCModResource resource(const char* id, const char* label, bool required, const char* path = "") {
    DidezoLauncherCModResource r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.path, sizeof r.path, "%s", path);
    std::snprintf(r.format, sizeof r.format, "file");
    r.required = required;
    return r;
}

// The desktop dialog: answers from a script; records titles and patterns.
struct ModsPickStub {
    static inline std::vector<std::string> answers;  // "" cancels
    static inline std::vector<std::string> titles;
    static inline std::vector<std::string> patterns;
    static inline std::string filter;
    static int avail() { return 1; }
    static int answer(const char* t, char* buf, size_t size) {
        titles.push_back(t ? t : "");
        if (answers.empty() || answers.front().empty()) {
            if (!answers.empty()) answers.erase(answers.begin());
            return 0;
        }
        std::snprintf(buf, size, "%s", answers.front().c_str());
        answers.erase(answers.begin());
        return 1;
    }
    static int file(const char* t, const char* const* p, int n, const char* label, char* buf, size_t size) {
        patterns.assign(p, p + n);
        filter = label ? label : "";
        return answer(t, buf, size);
    }
    static int save(const char* t, const char* const*, int, const char*, char* buf, size_t size) {
        return answer(t, buf, size);
    }
    static int folder(const char* t, const char*, char* buf, size_t size) { return answer(t, buf, size); }
};
const PickerNative kModsPickStub = {ModsPickStub::avail, ModsPickStub::file, ModsPickStub::save,
                                    ModsPickStub::folder};

class ModsPageTest : public testing::Test {
protected:
    void SetUp() override {
        model_ = std::make_unique<LauncherModel>();
        model_->profile = &kSystemProfilePsx;
        model_->image_selected = true;  // a verified disc opens the mods
        std::snprintf(model_->image_path, sizeof model_->image_path, "/games/disc.cue");
        model_->disc_verdict = 1;
        table_ = fake_.table(true);
        model_->mod_provider = &table_;
        ModsPickStub::answers.clear();
        ModsPickStub::titles.clear();
        ModsPickStub::patterns.clear();
        pickers_test_set_native(&kModsPickStub);
        pickers_test_reset_failed();
    }
    void TearDown() override {
        pickers_test_set_native(nullptr);
        pickers_test_reset_failed();
        builtin_picker() = BuiltinPickerState{};
    }
    std::string status() const { return model_->mod_notice; }
    ModsFake fake_;
    DidezoLauncherCModProvider table_{};
    std::unique_ptr<LauncherModel> model_;
};

TEST_F(ModsPageTest, NoteErrorUsesProviderTextOrFallback) {
    const struct {
        const char* text;
        bool callback;
        const char* want;
    } cases[] = {
        {"bad manifest", true, "bad manifest"},
        {"", true, "The mod operation failed."},
        {nullptr, true, "The mod operation failed."},
        {"ignored", false, "The mod operation failed."},
    };
    for (const auto& c : cases) {
        fake_.error_text = c.text;
        table_.error = c.callback ? ModsFake::error : nullptr;
        model_->mod_notice[0] = '\0';
        EXPECT_EQ(mod_note_error(model_.get()), static_cast<int>(std::strlen(c.want)));
        EXPECT_EQ(status(), c.want);
    }
}

TEST_F(ModsPageTest, FeatureOrderIsStableByGroupNamePackageAndId) {
    std::vector<ModFeatureListItem> items = {
        {0, feature("b.pkg", "x", "Same", "Look")}, {1, feature("a.pkg", "x", "Same", "Look")},
        {2, feature("a.pkg", "z", "Alpha", "")},    {3, feature("a.pkg", "y", "Alpha", "")},
        {4, feature("c.pkg", "q", "Zed", "Audio")}, {5, feature("c.pkg", "q", "Zed", "Audio")},
    };
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    std::vector<int> order;
    for (const auto& it : items) order.push_back(it.index);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 4, 5, 1, 0}));
}

TEST_F(ModsPageTest, PackageSearchMatchesNameIdAuthorDescription) {
    DidezoLauncherCModPackage p = package("fan.widescreen", "Wide Screen");
    std::snprintf(p.author, sizeof p.author, "Ana");
    std::snprintf(p.description, sizeof p.description, "Sixteen by nine");
    const struct {
        const char* search;
        bool want;
    } cases[] = {{nullptr, true}, {"", true}, {"WIDE", true}, {"fan.wide", true}, {"ana", true},
                 {"by nine", true}, {"screen fan", true}, {"pgxp", false}};
    for (const auto& c : cases) EXPECT_EQ(mod_text_matches(c.search, p), c.want) << (c.search ? c.search : "null");
}

TEST_F(ModsPageTest, AuthorLinksEarliestOccurrenceWins) {
    DidezoLauncherCModAuthorLink links[3] = {};
    std::snprintf(links[0].name, sizeof links[0].name, "Bo");
    std::snprintf(links[0].url, sizeof links[0].url, "https://bo");
    std::snprintf(links[1].name, sizeof links[1].name, "Ana");
    std::snprintf(links[1].url, sizeof links[1].url, "https://ana");
    std::snprintf(links[2].name, sizeof links[2].name, "Cy");  // no address: never a link
    const auto runs = mod_author_runs("Ana and Bo, Cy", links, 3);
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0].text, "Ana");
    EXPECT_STREQ(runs[0].url, "https://ana");
    EXPECT_EQ(runs[1].text, " and ");
    EXPECT_EQ(runs[1].url, nullptr);
    EXPECT_EQ(runs[2].text, "Bo");
    EXPECT_STREQ(runs[2].url, "https://bo");
    EXPECT_EQ(runs[3].text, ", Cy");
    EXPECT_EQ(mod_author_runs("Ana and Bo", links, 0).size(), 1u);
    EXPECT_TRUE(mod_author_runs("", links, 3).empty());
}

TEST_F(ModsPageTest, ChangeFeatureRefusalsReachStatus) {
    fake_.features = {feature("fan.a", "f", "F")};
    const DidezoLauncherCModFeature f = fake_.features[0];
    const struct {
        const char* name;
        bool provider, callback, job, refuse;
        const char* error;
        const char* want;
    } cases[] = {
        {"no provider", false, true, false, false, "x", "The mod operation failed."},
        {"no callback", true, false, false, false, "no enable", "no enable"},
        {"mods locked", true, true, true, false, "locked", "locked"},
        {"refused", true, true, false, true, "", "The mod operation failed."},
        {"refused with text", true, true, false, true, "conflicts with b", "conflicts with b"},
        {"accepted", true, true, false, false, "unused", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_ = fake_.table(true);
        if (!c.callback) table_.feature_enable = nullptr;
        model_->mod_provider = c.provider ? &table_ : nullptr;
        model_->job_running = c.job;
        fake_.fail_enable_all = c.refuse;
        fake_.error_text = c.error;
        model_->mod_notice[0] = '\0';
        change_mod_feature(model_.get(), f, true);
        EXPECT_EQ(status(), c.want);
    }
}

TEST_F(ModsPageTest, EnablingAsksForEachMissingRequiredFileInTurn) {
    fake_.features = {feature("fan.tex", "hd", "HD")};
    fake_.resources = {resource("opt", "Extras", false), resource("pack", "Pack", true),
                       resource("rom", "Source game", true)};
    ModsPickStub::answers = {"/data/pack.bin", "/data/game.bin"};
    change_mod_feature(model_.get(), fake_.features[0], true);
    EXPECT_EQ(ModsPickStub::titles, (std::vector<std::string>{"Pack", "Source game"}));
    EXPECT_EQ(status(), "Source game verified. Changes apply on PLAY.");

    // The first already set: only the second is asked for; a cancel ends the chain.
    fake_.resources = {resource("pack", "Pack", true, "/data/pack.bin"), resource("rom", "Source game", true)};
    ModsPickStub::titles.clear();
    ModsPickStub::answers = {""};
    change_mod_feature(model_.get(), fake_.features[0], true);
    EXPECT_EQ(ModsPickStub::titles, (std::vector<std::string>{"Source game"}));
    EXPECT_EQ(status(), "Source game not selected. Select it under Files before PLAY.");

    // A refused path ends the chain with the provider's text.
    fake_.resources = {resource("pack", "Pack", true), resource("rom", "Source game", true)};
    fake_.fail_set_path = true;
    fake_.error_text = "wrong checksum";
    ModsPickStub::titles.clear();
    ModsPickStub::answers = {"/data/bad.bin", "/never"};
    prompt_missing_mod_resources(model_.get(), "fan.tex", "hd", 0);
    EXPECT_EQ(ModsPickStub::titles, (std::vector<std::string>{"Pack"}));
    EXPECT_EQ(status(), "wrong checksum");
}

TEST_F(ModsPageTest, ResourcePatternsAndKinds) {
    EXPECT_EQ(mod_resource_patterns(",a,,b,"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(mod_resource_patterns("*.bin, *.img"), (std::vector<std::string>{"*.bin", " *.img"}));
    EXPECT_TRUE(mod_resource_patterns("").empty());
    DidezoLauncherCModResource r = resource("x", "X", true);
    for (const char* kind : {"folder", "directory"}) {
        std::snprintf(r.format, sizeof r.format, "%s", kind);
        EXPECT_TRUE(mod_resource_is_directory(r)) << kind;
    }
    for (const char* kind : {"Folder", "file", ""}) {
        std::snprintf(r.format, sizeof r.format, "%s", kind);
        EXPECT_FALSE(mod_resource_is_directory(r)) << kind;
    }
    // A file resource hands its patterns and format to the picker.
    r = resource("rom", "Game copy", true);
    std::snprintf(r.file_patterns, sizeof r.file_patterns, ",*.bin,,*.cue,");
    std::snprintf(r.file_description, sizeof r.file_description, "Disc image");
    ModsPickStub::answers = {""};
    pick_mod_feature_resource(model_.get(), "p", "f", r, nullptr);
    EXPECT_EQ(ModsPickStub::patterns, (std::vector<std::string>{"*.bin", "*.cue"}));
    EXPECT_EQ(ModsPickStub::filter, "Disc image");
}

TEST_F(ModsPageTest, DirectoryAddresses) {
    const struct {
        const char* path;
        const char* want;
    } cases[] = {
        {"/x y", "file:///x%20y"},
        {"C:/x", "file:///C:/x"},
        {"/a/./b/../c", "file:///a/c"},
        {"/d\xc3\xa9j\xc3\xa0", "file:///d%C3%A9j%C3%A0"},
        {"//srv/share", "file:///srv/share"},
        {"/a#b?c", "file:///a%23b%3Fc"},
        {"", "file:///"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.want) << c.path;

    const fs::path dir = fs::temp_directory_path() / ("kx_mods_dir_" + std::to_string(::getpid()));
    fs::create_directories(dir / "has space");
    { FILE* f = std::fopen((dir / "plain.txt").c_str(), "w"); if (f) std::fclose(f); }
    std::string url, error;
    EXPECT_TRUE(launcher_directory_url((dir / "has space").c_str(), &url, &error));
    EXPECT_EQ(url, launcher_directory_path_url((dir / "has space").string()));
    EXPECT_NE(url.find("has%20space"), std::string::npos);
    EXPECT_TRUE(error.empty());
    const struct {
        std::string folder;
        const char* want;
    } bad[] = {{"", "No folder selected."},
               {(dir / "missing").string(), "The selected folder does not exist."},
               {(dir / "plain.txt").string(), "The selected folder does not exist."}};
    for (const auto& b : bad) {
        url = "stale";
        EXPECT_FALSE(launcher_directory_url(b.folder.c_str(), &url, &error));
        EXPECT_EQ(error, b.want);
        EXPECT_TRUE(url.empty());
    }
    fs::remove_all(dir);
}

TEST_F(ModsPageTest, DisableAllIsAllOrNothing) {
    auto five = [] {
        std::vector<DidezoLauncherCModFeature> v;
        for (int i = 0; i < 5; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "f%d", i);
            v.push_back(feature("fan.pkg", id, id, "", 1));
        }
        return v;
    };
    // The third fails: the two switched off come back on, newest first.
    fake_.features = five();
    fake_.fail_enable_call = 2;
    fake_.error_text = "f2 is locked";
    disable_all_mod_features(model_.get());
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"off fan.pkg/f0", "off fan.pkg/f1", "off fan.pkg/f2",
                                                     "on fan.pkg/f1", "on fan.pkg/f0"}));
    for (const auto& f : fake_.features) EXPECT_EQ(f.enabled, 1) << f.id;
    EXPECT_EQ(status(), "f2 is locked");

    // A failed fetch changes nothing.
    fake_ = ModsFake{};
    table_ = fake_.table(true);
    fake_.features = five();
    fake_.fail_get = 3;
    fake_.error_text = "";
    disable_all_mod_features(model_.get());
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_EQ(status(), "The mod operation failed.");

    // Built-in, concealed and disabled features are left alone.
    fake_ = ModsFake{};
    table_ = fake_.table(true);
    table_.hide_hidden_features = 1;
    fake_.features = five();
    std::snprintf(fake_.features[1].package_id, sizeof fake_.features[1].package_id, "psx.enhancement.pgxp");
    fake_.features[2].hidden = 1;
    fake_.features[3].enabled = 0;
    disable_all_mod_features(model_.get());
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"off fan.pkg/f0", "off fan.pkg/f4"}));
    EXPECT_EQ(status(), "All mod features disabled. Changes apply on PLAY.");
}

TEST_F(ModsPageTest, FeatureListFiltersSortsAndRepairsSelection) {
    fake_.features = {feature("fan.a", "a", "Zoom", "Camera"), feature("fan.b", "b", "Bloom", "", 0, 1),
                      feature("psx.enhancement.pgxp", "pgxp", "PGXP"), feature("fan.c", "c", "Debug view", "", 0, 2),
                      feature("fan.d", "d", "Aspect")};
    model_->mod_selected = 9;
    int listed = 0;
    auto ids = [&] {
        std::vector<std::string> v;
        for (const auto& it : mod_feature_list(model_.get(), &listed)) v.push_back(it.feature.id);
        return v;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"d", "b", "c", "a"}));
    EXPECT_EQ(model_->mod_selected, 4);
    EXPECT_EQ(listed, 4);

    const struct {
        const char* search;
        std::vector<std::string> want;
    } cases[] = {{"experimental", {"b"}}, {"Experimental", {"b"}}, {"DEV", {"c"}}, {"pgxp", {}}, {"fan.a", {"a"}}};
    for (const auto& c : cases) {
        std::snprintf(model_->mod_search, sizeof model_->mod_search, "%s", c.search);
        EXPECT_EQ(ids(), c.want) << c.search;
        EXPECT_EQ(model_->mod_selected, 4) << "a search keeps a hidden selection";
    }
    // A selection on a built-in feature moves to the first sorted item.
    model_->mod_search[0] = '\0';
    model_->mod_selected = 2;
    ids();
    EXPECT_EQ(model_->mod_selected, 4);
    fake_.features.clear();
    ids();
    EXPECT_EQ(model_->mod_selected, 0);
    EXPECT_EQ(listed, 0);
}

TEST_F(ModsPageTest, PackagesViewWithoutFeatureCallbacks) {
    table_ = fake_.table(false);
    fake_.packages = {package("psx.enhancement.pgxp", "PGXP"), package("fan.one", "One"),
                      package("fan.two", "Two")};
    fake_.packages[1].has_enabled_feature = 1;
    model_->mod_package_selected = 0;  // a built-in package
    kxtest::HeadlessUi ui;
    float gap = 0;  // a row's recorded rectangle takes in the item spacing
    auto draw = [&] {
        gap = ImGui::GetStyle().ItemSpacing.y;
        draw_mods(model_.get(), &ui.theme);
    };
    ui.frame(draw);
    EXPECT_EQ(model_->mods_view, 1);
    EXPECT_EQ(ui.find("Features"), nullptr);
    EXPECT_EQ(model_->mod_package_selected, 1);
    EXPECT_NE(ui.find("One\n1.0  [enabled]"), nullptr);
    EXPECT_NE(ui.find("Two\n1.0  [disabled]"), nullptr);
    EXPECT_EQ(ui.find("PGXP"), nullptr);
    const kxtest::UiItem* row = ui.find("One");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->h(), 52 + gap);
    // The version combo sits beside "Enabled" (its hidden label records empty).
    auto beside_enabled = [&] {
        const kxtest::UiItem* on = ui.find("Enabled");
        return on ? std::count_if(ui.items().begin(), ui.items().end(),
                                  [&](const kxtest::UiItem& it) { return it.y0 == on->y0 && it.x0 > on->x1; })
                  : -1;
    };
    EXPECT_EQ(beside_enabled(), 0) << "one version: no rollback";
    fake_.versions = 3;
    ui.frame(draw);
    EXPECT_EQ(beside_enabled(), 1);

    std::snprintf(model_->mod_search, sizeof model_->mod_search, "pgxp");
    ui.frame(draw);
    EXPECT_EQ(ui.count("PGXP"), 0);
    EXPECT_EQ(ui.count("One"), 0);

    // Install: the default extension, its pattern and the status line.
    model_->mod_search[0] = '\0';
    ui.frame(draw);
    const kxtest::UiItem* install = ui.find("Install .psxmod");
    ASSERT_NE(install, nullptr);
    ModsPickStub::answers = {"/dl/new.psxmod"};
    ui.click(*install, draw);
    EXPECT_EQ(ModsPickStub::patterns, (std::vector<std::string>{"*.psxmod"}));
    EXPECT_EQ(ModsPickStub::filter, "Kestrix mod package (.psxmod)");
    EXPECT_EQ(status(), "Package installed. Changes apply when you press PLAY.");
}

TEST_F(ModsPageTest, FeaturesViewDrawsGroupsAndEmptyTexts) {
    kxtest::HeadlessUi ui;
    float gap = 0;
    auto draw = [&] {
        gap = ImGui::GetStyle().ItemSpacing.y;
        draw_mods(model_.get(), &ui.theme);
    };
    ui.frame(draw);
    EXPECT_NE(ui.find("Features"), nullptr);
    EXPECT_NE(ui.find("Installed packages"), nullptr);
    EXPECT_NE(ui.find("Disable all"), nullptr);

    fake_.features = {feature("fan.a", "a", "Zoom", "Camera", 1), feature("fan.b", "b", "Bloom", "", 0, 1)};
    ui.frame(draw);
    const kxtest::UiItem* general = ui.find("General");
    const kxtest::UiItem* camera = ui.find("Camera");
    ASSERT_NE(general, nullptr);
    ASSERT_NE(camera, nullptr);
    EXPECT_LT(general->y0, camera->y0);
    const kxtest::UiItem* row = ui.find("Bloom\nfan.b");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->h(), 44 + gap);

    // Toggling a row's box switches the feature through the provider.
    const kxtest::UiItem* box = ui.find("##enabled");
    ASSERT_NE(box, nullptr);
    ui.click(*box, draw);
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"on fan.b/b"}));

    model_->job_running = true;  // the background job hides the views
    ui.frame(draw);
    EXPECT_EQ(ui.find("Disable all"), nullptr);
}

TEST_F(ModsPageTest, PackageOptionsWithoutFeatureCallbacks) {
    table_ = fake_.table(false);
    fake_.packages = {package("fan.hud", "HUD")};
    auto option = [](const char* id, const char* label, const char* group) {
        DidezoLauncherCModOption o{};
        std::snprintf(o.id, sizeof o.id, "%s", id);
        std::snprintf(o.label, sizeof o.label, "%s", label);
        std::snprintf(o.group, sizeof o.group, "%s", group);
        std::snprintf(o.value, sizeof o.value, "false");
        return o;
    };
    fake_.package_options = {option("map", "Show map", ""), option("clock", "Show clock", "Extras")};
    fake_.packages[0].option_count = 2;
    kxtest::HeadlessUi ui;
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };
    ui.frame(draw);
    ASSERT_NE(ui.find("Show map"), nullptr);
    ASSERT_NE(ui.find("Show clock"), nullptr);
    std::snprintf(model_->mod_search, sizeof model_->mod_search, "extras");  // the option's group matches
    ui.frame(draw);
    EXPECT_EQ(ui.find("Show map"), nullptr);
    ASSERT_NE(ui.find("Show clock"), nullptr);

    fake_.fail_set_option = true;
    fake_.error_text = "";
    const kxtest::UiItem clock = *ui.find("Show clock");
    ui.click(clock, draw);
    EXPECT_EQ(fake_.calls.back(), "option fan.hud.clock=true");
    EXPECT_EQ(status(), "The mod operation failed.");
}

TEST_F(ModsPageTest, RemovingMovesTheSelectionDown) {
    table_ = fake_.table(false);
    for (int i = 0; i < 4; ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "fan.p%d", i);
        fake_.packages.push_back(package(id, id));
        fake_.packages.back().removable = 1;
    }
    kxtest::HeadlessUi ui;
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };
    for (const auto& c : {std::pair{3, 2}, std::pair{0, 0}}) {
        model_->mod_package_selected = c.first;
        ui.frame(draw);
        const kxtest::UiItem* remove = ui.find("Remove");
        ASSERT_NE(remove, nullptr);
        ui.click(*remove, draw);
        ui.frame(draw);
        // The popup's own "Remove" is the last one drawn.
        const kxtest::UiItem* confirm = nullptr;
        for (const auto& it : ui.items())
            if (it.label == "Remove") confirm = &it;
        ASSERT_NE(confirm, nullptr);
        ASSERT_NE(confirm, ui.find("Remove")) << "the confirmation popup did not open";
        const kxtest::UiItem pressed = *confirm;
        ui.click(pressed, draw);
        EXPECT_EQ(model_->mod_package_selected, c.second);
        EXPECT_EQ(fake_.calls.back(), std::string("remove fan.p") + std::to_string(c.first) + " 1.0");
    }
}

TEST_F(ModsPageTest, FilesRowsOfferTheRightActions) {
    fake_.features = {feature("fan.tex", "hd", "HD", "", 1)};
    DidezoLauncherCModResource pack = resource("pack", "Pack", false, "/data/packs/hd");
    std::snprintf(pack.format, sizeof pack.format, "folder");
    std::snprintf(pack.file_description, sizeof pack.file_description, "HD texture pack");
    DidezoLauncherCModResource rom = resource("rom", "Source game", true, "/data/game.bin");
    DidezoLauncherCModResource extra = resource("extra", "Extras", false);
    fake_.resources = {pack, rom, extra};
    model_->mod_selected = 0;
    kxtest::HeadlessUi ui(1400, 800);  // three buttons side by side
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };
    ui.frame(draw);
    EXPECT_NE(ui.find("Select Texture Pack Folder"), nullptr);
    EXPECT_NE(ui.find("Change file"), nullptr);
    EXPECT_NE(ui.find("Select file"), nullptr);
    EXPECT_EQ(ui.count("Clear selection"), 1) << "only the optional resource with a path";
    EXPECT_EQ(ui.count("Open folder"), 1);

    const kxtest::UiItem clear = *ui.find("Clear selection");
    ui.click(clear, draw);
    EXPECT_EQ(fake_.calls.back(), "set pack=");
    EXPECT_EQ(status(), "Pack selection cleared. Changes apply on PLAY.");

    // Opening the folder: the address reaches the opener; a missing folder is reported.
    static std::string opened;
    mods_test_set_open_url([](const char* url) {
        opened = url;
        return 1;
    });
    const fs::path dir = fs::temp_directory_path() / ("kx_mods_open_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::snprintf(fake_.resources[0].path, sizeof fake_.resources[0].path, "%s", dir.c_str());
    ui.frame(draw);
    ASSERT_NE(ui.find("Open folder"), nullptr);
    const kxtest::UiItem open = *ui.find("Open folder");
    ui.click(open, draw);
    EXPECT_EQ(opened, launcher_directory_path_url(dir.string()));
    EXPECT_EQ(status(), "Pack opened.");
    fs::remove_all(dir);
    ui.click(open, draw);
    EXPECT_EQ(status(), "Could not open folder: The selected folder does not exist.");
    mods_test_set_open_url(nullptr);
}

TEST_F(ModsPageTest, FeatureDetailQuickModsAndCameraControls) {
    fake_.features = {feature("fan.cam", "cam", "Free camera", "", 1)};
    fake_.features[0].reserved = 1;  // the camera-controls flag
    model_->mod_selected = 0;
    kxtest::HeadlessUi ui(1200, 800);
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };

    // The quick list only where the launcher offers its column.
    ui.frame(draw);
    EXPECT_EQ(ui.find("Show in Quick Mods"), nullptr);
    model_->quick_mods_offered = true;
    ui.frame(draw);
    ASSERT_NE(ui.find("Show in Quick Mods"), nullptr);
    const kxtest::UiItem quick = *ui.find("Show in Quick Mods");
    ui.click(quick, draw);
    EXPECT_EQ(fake_.calls.back(), "quick fan.cam/cam=1");
    EXPECT_EQ(status(), "");
    fake_.fail_quick = true;
    fake_.error_text = "quick list is full";
    ui.click(quick, draw);
    EXPECT_EQ(status(), "quick list is full");

    // An enabled camera feature leads to the Controller view of player 1.
    model_->capture_player = 1;
    ui.frame(draw);
    ASSERT_NE(ui.find("Review Camera Bindings"), nullptr);
    const kxtest::UiItem review = *ui.find("Review Camera Bindings");
    ui.click(review, draw);
    EXPECT_EQ(model_->view, 2);
    EXPECT_EQ(model_->capture_player, 0);
    fake_.features[0].enabled = 0;
    ui.frame(draw);
    EXPECT_EQ(ui.find("Review Camera Bindings"), nullptr);
    fake_.features[0].reserved = 0;
    fake_.features[0].enabled = 1;
    ui.frame(draw);
    EXPECT_EQ(ui.find("Review Camera Bindings"), nullptr);
}

TEST_F(ModsPageTest, FolderOpenerFailureIsReported) {
    fake_.features = {feature("fan.tex", "hd", "HD", "", 1)};
    kxtest::TempDir dir;
    DidezoLauncherCModResource pack = resource("pack", "Pack", false, dir.path().c_str());
    std::snprintf(pack.format, sizeof pack.format, "folder");
    fake_.resources = {pack};
    model_->mod_selected = 0;
    kxtest::HeadlessUi ui(1400, 800);
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };
    mods_test_set_open_url([](const char*) {
        SDL_SetError("no file manager");
        return 0;
    });
    ui.frame(draw);
    ASSERT_NE(ui.find("Open folder"), nullptr);
    const kxtest::UiItem open = *ui.find("Open folder");
    ui.click(open, draw);
    EXPECT_EQ(status(), "Could not open folder: no file manager");
    // An opener that fails without saying why.
    mods_test_set_open_url([](const char*) {
        SDL_ClearError();
        return 0;
    });
    model_->mod_notice[0] = '\0';
    ui.click(open, draw);
    EXPECT_EQ(status(), "Could not open folder: The system folder opener failed.");
    mods_test_set_open_url(nullptr);
}

// The page over the mod runtime's own table, with packages installed from
// .psxmod files built here.
class ModsPageRealProvider : public ModsPageTest {
protected:
    void SetUp() override {
        ModsPageTest::SetUp();
        reset_runtime(root_.path());
        model_->mod_provider = mod_runtime_launcher_provider();
    }
    void TearDown() override {
        reset_runtime({});
        ModsPageTest::TearDown();
    }
    static void reset_runtime(const fs::path& root) {
        using namespace KestrixV4;
        RuntimeMods& mods = runtime_mods();
        mods.manager.catalog.clear();
        mods.manager.selections.clear();
        mods.manager.set_root(root);
        ModPackageManager::set_user_state_dir(root);
        mods.disc_path.clear();
        mods.preview = {};
        mods.last_error.clear();
    }
    fs::path package_file(const char* name, const std::string& manifest) const {
        return downloads_.write(name, kxtest::zip::Archive({kxtest::zip::Item("manifest.toml", manifest)}).bytes());
    }
    // Installs through the page's button, answering the file dialog with `path`.
    void install(kxtest::HeadlessUi& ui, const std::function<void()>& draw, const fs::path& path) {
        ui.frame(draw);
        const kxtest::UiItem* button = ui.find("Install .psxmod");
        ASSERT_NE(button, nullptr);
        ModsPickStub::answers = {path.string()};
        const kxtest::UiItem pressed = *button;
        ui.click(pressed, draw);
    }
    kxtest::TempDir root_, downloads_;
};

TEST_F(ModsPageRealProvider, InstallsListsAndSwitchesFeatures) {
    using kxtest::manifest_cases::feature;
    using kxtest::manifest_cases::manifest;
    kxtest::HeadlessUi ui(1200, 800);
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };
    ui.frame(draw);
    EXPECT_EQ(model_->mods_view, 0);

    // A refusal shows the runtime's own reason.
    install(ui, draw, downloads_.write("broken.psxmod", "not an archive"));
    const std::string why = model_->mod_provider->error(nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(status(), why);

    install(ui, draw, package_file("zoom.psxmod", manifest("id = \"fan.zoom\"\nname = \"Zoom pack\"",
                                                         feature("zoom", "group = \"Camera\"\n"))));
    EXPECT_EQ(status(), "Package installed. Changes apply when you press PLAY.");
    install(ui, draw, package_file("hud.psxmod", manifest("id = \"fan.hud\"\nname = \"HUD pack\"", feature("hud"))));
    EXPECT_EQ(status(), "Package installed. Changes apply when you press PLAY.");

    ui.frame(draw);
    EXPECT_NE(ui.find("Feature zoom\nZoom pack  1.0.0"), nullptr);
    const kxtest::UiItem* hud = ui.find("Feature hud\nHUD pack  1.0.0");
    ASSERT_NE(hud, nullptr);

    // The HUD row's box switches the feature in the runtime's selection.
    const kxtest::UiItem* box = nullptr;
    for (const kxtest::UiItem& it : ui.items())
        if (it.label == "##enabled" && it.cy() > hud->y0 && it.cy() < hud->y1) box = &it;
    ASSERT_NE(box, nullptr);
    const kxtest::UiItem pressed = *box;
    ui.click(pressed, draw);
    EXPECT_TRUE(KestrixV4::runtime_mods().manager.feature_enabled("fan.hud", "hud")) << status();
    EXPECT_TRUE(fs::exists(root_.path() / "state.toml"));

    // The packages view lists both; the one in use offers no removal, the other does.
    model_->mods_view = 1;
    for (const auto& [index, removable] : {std::pair{0, false}, std::pair{1, true}}) {
        model_->mod_package_selected = index;
        ui.frame(draw);
        ASSERT_EQ(ui.count("HUD pack\n1.0.0"), 1);
        ASSERT_EQ(ui.count("Zoom pack\n1.0.0"), 1);
        EXPECT_EQ(ui.find("Remove") != nullptr, removable) << index;
    }
}

TEST_F(ModsPageTest, RomPatchSection) {
    model_->mod_provider = nullptr;
    model_->rom_patch_offered = true;
    kxtest::HeadlessUi ui;
    auto draw = [&] { draw_mods(model_.get(), &ui.theme); };
    ui.frame(draw);
    ASSERT_NE(ui.find("Enable ROM patch"), nullptr);
    ASSERT_NE(ui.find("Clear"), nullptr);
    EXPECT_TRUE(ui.find("Clear")->disabled()) << "nothing to clear";
    EXPECT_EQ(ui.find("Install"), nullptr) << "no provider: the page ends after the patch";
    ModsPickStub::answers = {""};
    const kxtest::UiItem browse = *ui.find("Browse...");
    ui.click(browse, draw);
    EXPECT_EQ(ModsPickStub::titles, (std::vector<std::string>{"Select ROM patch"}));
    EXPECT_EQ(ModsPickStub::patterns, (std::vector<std::string>{"*.ips", "*.ips32", "*.bps"}));
    EXPECT_EQ(ModsPickStub::filter, "ROM patches");
    EXPECT_FALSE(model_->settings.rom_patch_path[0]) << "a cancel chooses nothing";
}

}  // namespace
}  // namespace launcher_mods_page_test
