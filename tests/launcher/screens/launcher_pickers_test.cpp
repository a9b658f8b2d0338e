// The picker service against a stub desktop layer, where the built-in browser
// starts, and the browser itself drawn headless over a temporary folder tree.
#include "launcher/screens/launcher_pickers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"
#include "support/scoped_env.h"

namespace fs = std::filesystem;

namespace {

class PickerTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kx_pickers_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        model_ = std::make_unique<LauncherModel>();
        model_->profile = &kSystemProfilePsx;
        pickers_test_reset_failed();
        builtin_picker() = BuiltinPickerState{};
    }
    void TearDown() override {
        pickers_test_set_native(nullptr);
        pickers_test_reset_failed();
        builtin_picker() = BuiltinPickerState{};
        fs::remove_all(dir_);
    }
    std::string touch(const std::string& rel) {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }
    std::string folder(const std::string& rel) {
        fs::create_directories(dir_ / rel);
        return (dir_ / rel).string();
    }
    fs::path dir_;
    std::unique_ptr<LauncherModel> model_;
};

// The stub desktop layer: one result for every dialog, and what it was asked.
struct Stub {
    static inline int available = 1, result = 0, calls = 0;
    static inline std::string kind, title, start;
    static inline std::vector<std::string> patterns;
    static int avail() { return available; }
    static int answer(const char* k, const char* t, char* buf, size_t size) {
        ++calls;
        kind = k;
        title = t ? t : "(null)";
        if (result == 1) std::snprintf(buf, size, "%s", "/chosen/game.cue");
        return result;
    }
    static int file(const char* t, const char* const* p, int n, const char*, char* buf, size_t size) {
        patterns.assign(p, p + n);
        return answer("open", t, buf, size);
    }
    static int save(const char* t, const char* const* p, int n, const char*, char* buf, size_t size) {
        patterns.assign(p, p + n);
        return answer("save", t, buf, size);
    }
    static int folder(const char* t, const char* s, char* buf, size_t size) {
        start = s ? s : "(null)";
        return answer("folder", t, buf, size);
    }
    static void reset(int avail_value, int result_value) {
        available = avail_value, result = result_value, calls = 0;
        kind.clear(), title.clear(), start.clear(), patterns.clear();
    }
};
const PickerNative kStub = {Stub::avail, Stub::file, Stub::save, Stub::folder};

TEST_F(PickerTest, UiPickServesOrFallsBack) {
    const struct {
        int available, kind, result;
        const char* dialog;  // "" when none is called
        bool done, with_path, builtin, failed;
    } cases[] = {
        {1, 0, 0, "open", true, false, false, false},
        {1, 0, 1, "open", true, true, false, false},
        {1, 1, 1, "save", true, true, false, false},
        {1, 2, 1, "folder", true, true, false, false},
        {1, 0, -1, "open", false, false, true, true},
        {1, 2, -7, "folder", false, false, true, true},
        {1, 5, 1, "", false, false, true, true},  // no such kind: a failure, no dialog
        {0, 0, 1, "", false, false, true, false},  // no desktop picker: straight to the browser
    };
    pickers_test_set_native(&kStub);
    for (const auto& c : cases) {
        Stub::reset(c.available, c.result);
        pickers_test_reset_failed();
        builtin_picker() = BuiltinPickerState{};
        std::optional<std::string> got;
        PickRequest r;
        r.kind = c.kind;
        r.patterns = {"*.cue", "*.chd"};
        r.start_path = dir_.string();
        r.on_done = [&](const char* p) { got = p ? p : "(null)"; };
        ui_pick(model_.get(), std::move(r));
        SCOPED_TRACE(testing::Message() << c.available << " " << c.kind << " " << c.result);
        EXPECT_EQ(Stub::kind, c.dialog);
        EXPECT_EQ(got.has_value(), c.done);
        if (c.done) {
            EXPECT_EQ(*got, c.with_path ? "/chosen/game.cue" : "(null)");
        }
        EXPECT_EQ(builtin_picker().open, c.builtin);
        EXPECT_EQ(picker_failed(), c.failed);
        if (c.builtin) {
            // The browser now holds the completion and serves it.
            builtin_picker_finish("/from/browser");
            EXPECT_EQ(got.value_or(""), "/from/browser");
        }
    }
    // Only the folder dialog is offered the start; empty titles go as null.
    Stub::reset(1, 0);
    ui_pick_folder(model_.get(), nullptr, nullptr);
    EXPECT_EQ(Stub::start, "(null)");
    EXPECT_EQ(Stub::title, "(null)");
    Stub::reset(1, 0);
    ui_pick_file(model_.get(), "Pick", {"*.mcd", "*.mcr"}, nullptr, nullptr);  // an empty completion is skipped
    EXPECT_EQ(Stub::title, "Pick");
    EXPECT_EQ(Stub::patterns, (std::vector<std::string>{"*.mcd", "*.mcr"}));
}

TEST_F(PickerTest, RomPickRequestStart) {
    const std::string image = touch("disc/game.cue"), hint = touch("hint/other.cue"), sub = folder("sub");
    const struct {
        std::string image, hint, start;
    } cases[] = {
        {image, hint, image},
        {"", hint, hint},
        {sub, hint, hint},       // an image path naming a folder is not used
        {"", sub, ""},           // nor a hint naming one
        {"", (dir_ / "gone.cue").string(), ""},
    };
    for (const auto& c : cases) {
        std::snprintf(model_->image_path, sizeof model_->image_path, "%s", c.image.c_str());
        kxtest::ScopedEnv env("DIDEZO_DISC_HINT", c.hint.c_str());
        const char* pats[] = {"*.cue", nullptr, "*.chd"};
        const PickRequest r = rom_pick_request(model_.get(), nullptr, pats, 3, "Discs", true);
        EXPECT_EQ(r.start_path, c.start) << c.image << " " << c.hint;
        EXPECT_EQ(r.title, "Select game file");
        EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.chd"}));
        EXPECT_TRUE(r.embedded);
        EXPECT_EQ(r.kind, 0);
    }
}

TEST_F(PickerTest, BuiltinBrowserStartAndTitle) {
    const std::string image = touch("disc/game.cue"), start_file = touch("start/card.mcd"), sub = folder("sub"),
                      home = folder("home"), app_dir = folder("app");
    const std::string app = app_dir + "/Game.AppImage", no_app = (dir_ / "nowhere" / "Game.AppImage").string();
    const struct {
        int kind;
        std::string start, image, appimage;
        std::string dir, selection, title;
    } cases[] = {
        {0, start_file, image, "", (dir_ / "start").string(), start_file, "Select file"},
        {2, start_file, image, "", (dir_ / "start").string(), "", "Select folder"},
        {1, sub, image, "", sub, "", "Save file"},
        {0, "", image, "", (dir_ / "disc").string(), image, "Select file"},
        {0, "", "", app, app_dir, "", "Select file"},
        {0, "", "", no_app, home, "", "Select file"},  // its folder is missing: HOME
        {0, (dir_ / "missing").string(), "", "", home, "", "Select file"},
    };
    for (const auto& c : cases) {
        kxtest::ScopedEnv env({{"DIDEZO_APPIMAGE_PATH", c.appimage.empty() ? nullptr : c.appimage.c_str()},
                               {"HOME", home.c_str()}});
        std::snprintf(model_->image_path, sizeof model_->image_path, "%s", c.image.c_str());
        PickRequest r;
        r.kind = c.kind;
        r.start_path = c.start;
        open_builtin_picker(model_.get(), std::move(r));
        const BuiltinPickerState& s = builtin_picker();
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.start << " " << c.appimage);
        EXPECT_TRUE(s.open);
        EXPECT_EQ(std::string(s.directory), c.dir);
        EXPECT_EQ(std::string(s.selection), c.selection);
        EXPECT_EQ(std::string(s.title), c.title);
    }
}

TEST_F(PickerTest, PatternTest) {
    const struct {
        std::vector<std::string> patterns;
        const char* path;
        bool pass;
    } cases[] = {
        {{}, "/a/anything.bin", true},
        {{"*.CUE"}, "/a/game.cue", true},
        {{"*.cue"}, "/a/GAME.CUE", true},
        {{"*.cue"}, "/a.cue/game.bin", false},  // only the file name counts
        {{"*.cue", "*"}, "/a/x.bin", true},
        {{"*.*"}, "/a/x", true},
        {{""}, "/a/x", true},
        {{"readme.txt"}, "/a/README.TXT", true},
        {{"*.mcd", "*.mcr"}, "/a/card.mc", false},
    };
    for (const auto& c : cases) {
        builtin_picker().patterns = c.patterns;
        EXPECT_EQ(builtin_picker_matches(c.path), c.pass) << c.path;
    }
}

TEST_F(PickerTest, CompletionFindsTheStateResetAndMayOpenAnother) {
    int calls = 0;
    PickRequest first;
    first.title = "First";
    first.on_done = [&](const char* path) {
        ++calls;
        EXPECT_EQ(path, nullptr);
        EXPECT_FALSE(builtin_picker().open);
        EXPECT_STREQ(builtin_picker().title, "Select file");
        PickRequest second;
        second.kind = 1;
        open_builtin_picker(model_.get(), std::move(second));
    };
    open_builtin_picker(model_.get(), std::move(first));
    builtin_picker_finish(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(builtin_picker().open);
    EXPECT_STREQ(builtin_picker().title, "Save file");
}

// The browser drawn headless: listing, navigation, errors and finishing.
class BrowserTest : public PickerTest {
protected:
    void open(int kind, std::vector<std::string> patterns, const std::string& label = "") {
        PickRequest r;
        r.kind = kind;
        r.patterns = std::move(patterns);
        r.filter_label = label;
        r.start_path = dir_.string();
        r.on_done = [this](const char* p) {
            ++done_;
            result_ = p ? p : "(null)";
        };
        open_builtin_picker(model_.get(), std::move(r));
    }
    void draw() { draw_builtin_rom_picker_contents(model_.get(), &ui_.theme, false); }
    void frame() { ui_.frame([this] { draw(); }); }
    void press(const std::string& label) {
        frame();
        const kxtest::UiItem* it = ui_.find(label);
        ASSERT_NE(it, nullptr) << label;
        ui_.click(*it, [this] {
            if (builtin_picker().open) draw();
        });
    }
    std::vector<std::string> rows() {
        frame();
        std::vector<std::string> out;
        for (const kxtest::UiItem& it : ui_.items()) {
            // Rows carry their full path as the hidden id.
            const size_t hash = it.label.find("##" + dir_.string());
            if (hash != std::string::npos) out.push_back(it.label.substr(0, hash));
        }
        return out;
    }
    kxtest::HeadlessUi ui_{1000, 800};
    int done_ = 0;
    std::string result_;
};

TEST_F(BrowserTest, ListsFoldersFirstThenMatchingFiles) {
    folder("beta");
    folder("Alpha");
    touch("a.cue");
    touch("Z.CUE");
    touch("b.bin");
    touch("ab.cue");
    // Links count as what they point to; a dangling one is left out.
    fs::create_directory_symlink(dir_ / "Alpha", dir_ / "link");
    fs::create_symlink(dir_ / "gone.cue", dir_ / "dangling.cue");
    open(0, {"*.CUE"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] beta", "[Folder] link", "a.cue",
                                                "ab.cue", "Z.CUE"}));
    open(0, {});
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] beta", "[Folder] link", "a.cue",
                                                "ab.cue", "b.bin", "Z.CUE"}));
    open(2, {"*.cue"});
    EXPECT_EQ(rows(), (std::vector<std::string>{"[Folder] Alpha", "[Folder] beta", "[Folder] link"}));
    EXPECT_EQ(ui_.find("##builtin_picker_selected"), nullptr);  // no file field for folders
}

TEST_F(BrowserTest, NavigationAndSelection) {
    folder("sub");
    const std::string file = touch("sub/game.cue");
    open(0, {"*.cue"});
    press("[Folder] sub");
    EXPECT_EQ(std::string(builtin_picker().directory), (dir_ / "sub").string());
    press("game.cue");
    EXPECT_EQ(std::string(builtin_picker().selection), file);
    press("Use selected file");
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(result_, file);
    EXPECT_FALSE(builtin_picker().open);

    open(0, {});
    std::snprintf(builtin_picker().directory, sizeof builtin_picker().directory, "/");
    std::snprintf(builtin_picker().error, sizeof builtin_picker().error, "old");
    press("Up");
    EXPECT_STREQ(builtin_picker().directory, "/");
    EXPECT_STREQ(builtin_picker().selection, "");
    EXPECT_STREQ(builtin_picker().error, "");
    press("Cancel");
    EXPECT_EQ(done_, 2);
    EXPECT_EQ(result_, "(null)");
}

TEST_F(BrowserTest, ErrorLines) {
    const std::string existing = touch("card.mcd");
    const struct {
        int mode;
        std::string label, directory, selection, button, error;
    } cases[] = {
        {0, "Discs", dir_.string(), folder("sub"), "Use selected file", "Select an existing file matching: Discs"},
        {0, "", dir_.string(), folder("sub"), "Use selected file", "Select an existing file of the right type."},
        {0, "", dir_.string(), existing + ".none", "Use selected file", "Select an existing file of the right type."},
        {1, "", dir_.string(), "", "Save here", "Type a file name to save as."},
        {1, "", dir_.string(), "sub/", "Save here", "Type a file name to save as."},
        {1, "", dir_.string(), "nowhere/new.mcd", "Save here", "That folder does not exist."},
        {1, "", dir_.string(), "card.mcd", "Save here", "That file already exists. Press Overwrite to replace it."},
        {2, "", (dir_ / "gone").string(), "", "Use this folder", "Open an existing folder first."},
    };
    for (const auto& c : cases) {
        open(c.mode, {"*.mcd"}, c.label);
        std::snprintf(builtin_picker().directory, sizeof builtin_picker().directory, "%s", c.directory.c_str());
        std::snprintf(builtin_picker().selection, sizeof builtin_picker().selection, "%s", c.selection.c_str());
        press(c.button);
        EXPECT_EQ(std::string(builtin_picker().error), c.error) << c.button << " " << c.selection;
        EXPECT_TRUE(builtin_picker().open);
        EXPECT_EQ(done_, 0);
    }
    // A folder that cannot be listed says so once drawn, with no rows.
    open(0, {});
    std::snprintf(builtin_picker().directory, sizeof builtin_picker().directory, "%s", (dir_ / "gone").c_str());
    EXPECT_TRUE(rows().empty());
    EXPECT_STREQ(builtin_picker().error, "Unable to open this folder.");
}

TEST_F(BrowserTest, SaveOverExistingNeedsOverwrite) {
    const std::string existing = touch("card.mcd");
    open(1, {"*.mcd"});
    std::snprintf(builtin_picker().selection, sizeof builtin_picker().selection, "card.mcd");
    press("Save here");
    EXPECT_TRUE(builtin_picker().overwrite_armed);
    frame();
    ASSERT_NE(ui_.find("Overwrite"), nullptr);
    // Editing the name disarms it.
    const kxtest::UiItem field = *ui_.find("##builtin_picker_selected");
    ui_.click(field, [this] { draw(); });
    ImGui::GetIO().AddKeyEvent(ImGuiKey_End, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_End, false);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Backspace, false);
    frame();
    EXPECT_FALSE(builtin_picker().overwrite_armed);
    EXPECT_STREQ(builtin_picker().selection, "card.mc");
    EXPECT_NE(ui_.find("Save here"), nullptr);
    // Armed again (the field let go first), the second press finishes with
    // the existing file.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    frame();
    std::snprintf(builtin_picker().selection, sizeof builtin_picker().selection, "card.mcd");
    press("Save here");
    press("Overwrite");
    EXPECT_EQ(done_, 1);
    EXPECT_EQ(result_, existing);
}

// In the running launcher the main window hosts the browser in a modal 720
// wide; Cancel there ends the request once.
TEST_F(PickerTest, MainWindowHostsTheBrowser) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 700);
    int done = 0;
    std::string got;
    PickRequest r;
    r.start_path = dir_.string();
    r.on_done = [&](const char* p) {
        ++done;
        got = p ? p : "(null)";
    };
    open_builtin_picker(h.model.get(), std::move(r));
    float width = 0;
    bool cancel_seen = false, gone = false;
    h.run([&](int f) {
        if (f == 3) {
            for (const kxtest::ScreenItem& it : h.items(3))
                if (it.label.find("##builtin_picker_modal") != std::string::npos && it.label.find('/') == std::string::npos)
                    width = it.x1 - it.x0;
            const kxtest::ScreenItem* cancel = h.find(3, "Cancel");
            cancel_seen = cancel != nullptr;
            if (!cancel) return h.quit();
            const float s = h.platform.pixel_ratio;
            h.click(cancel->cx() * s, cancel->cy() * s);
        } else if (f == 4) {
            h.release();
        } else if (f == 6) {
            gone = h.find(6, "Use selected file") == nullptr;
            h.quit();
        }
    });
    EXPECT_TRUE(cancel_seen);
    EXPECT_FLOAT_EQ(width, 720);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(got, "(null)");
    EXPECT_TRUE(gone);
}

}  // namespace
