// The first-run setup wizard, its progress modal, the main window's BIOS,
// FMV, skip and restore confirmations and the input and system cards: drawn
// headless with their texts, sizes, enabled states and tooltips, plus two
// small goldens and the frame loop held open by a running setup job.
#include "launcher/screens/launcher_setup_wizard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_setup.h"
#include "launcher/screens/launcher_confirmations.h"
#include "launcher/screens/launcher_panels.h"
#include "launcher/screens/launcher_pickers.h"
#include "launcher/screens/launcher_screens.h"
#include "launcher/screens/launcher_system_cards.h"
#include "launcher/screens/launcher_widgets.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"

namespace {

int32_t prepare_plain(const char*, char*, size_t, char*, size_t) { return 1; }
int32_t bios_prepare_cb(const char*, char*, size_t, void (*)(void*, float, const char*), void*) { return 1; }

std::unique_ptr<LauncherModel> wizard_model(const char* subtitle = "PlayStation") {
    auto m = std::make_unique<LauncherModel>();
    m->profile = &kSystemProfilePsx;
    m->title = "Dino Hunt";
    m->platform_name = subtitle;
    m->media_word = "Disc";
    m->setup_host_offered = true;
    m->setup_required = true;
    m->setup_open = true;
    m->setup_page = 1;
    m->bundled_bios_offered = true;
    std::strcpy(m->size_text, "--");
    return m;
}

// Outside a frame: whether a modal of that name is open.
bool popup_open(const char* name) {
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
        if (p.Window && std::strcmp(p.Window->Name, name) == 0) return true;
    return false;
}

void checked_image(LauncherModel* m, const char* path) {
    m->image_selected = true;
    std::strcpy(m->image_path, path);
    std::strcpy(m->size_text, "650.00 MB");
    m->disc_verdict = 1;
}

TEST(SetupWizardText, ConsoleKindFromSubtitle) {
    const struct {
        const char* subtitle;
        SetupKind kind;
    } cases[] = {
        {"PlayStation", SetupKind::Ps1},      {"sony psx", SetupKind::Ps1},
        {"ps1 classic", SetupKind::Ps1},      {"Game Boy Advance", SetupKind::Gba},
        {"gba", SetupKind::Gba},              {"Super Nintendo", SetupKind::Snes},
        {"snes mini", SetupKind::Snes},       {"Mega Drive", SetupKind::Generic},
        {"", SetupKind::Generic},             {nullptr, SetupKind::Generic},
        {"PSX and SNES", SetupKind::Ps1},  // the first rule wins
    };
    for (const auto& c : cases) EXPECT_EQ(setup_console_kind(c.subtitle), c.kind) << (c.subtitle ? c.subtitle : "null");
}

TEST(SetupWizardText, HeadingAndDescriptionByCase) {
    const struct {
        bool confirm_only, regen, prepare_step, bios, offered;
        const char* subtitle;
        const char* heading;
        const char* description_start;
    } cases[] = {
        {true, false, false, true, true, "PlayStation", "Confirm BIOS and Disc",
         "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a Redump-style .cue with "
         "sibling .bin tracks so Dino Hunt can launch."},
        {true, false, false, true, false, "PlayStation", "Confirm BIOS and Disc",
         "This build is already generated. Select a PlayStation BIOS and a Redump-style .cue"},
        {true, false, false, false, true, "PlayStation", "Confirm Disc",
         "This build is already ready. Confirm a playable Disc below — the previous pick was cleared"},
        {true, false, false, true, true, "SNES", "Confirm BIOS and Disc",
         "This build is already ready. Confirm a BIOS image and a playable Disc below"},
        {false, true, false, true, true, "PlayStation", "Rebuild required for this BIOS",
         "Dino Hunt was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
         "compile this one in (you need a disc image for that), or switch back to OpenBIOS to play now."},
        {false, true, false, true, false, "PlayStation", "Rebuild required for this BIOS",
         "Dino Hunt was built against a different BIOS. Keep your selection below and choose Generate & rebuild to "
         "compile this one in (you need a disc image for that)."},
        {false, true, true, true, true, "PlayStation", "Bake the BIOS", "It takes a minute."},
        {false, false, false, true, true, "PlayStation", "Setup required",
         "Dino Hunt needs a Disc to launch. You must legally own the dumps."},
        {false, false, false, true, true, "Super Nintendo", "Setup required",
         "Dino Hunt needs a playable Super Nintendo Disc before you can launch."},
        {false, false, false, true, true, "GBA", "Setup required",
         "Dino Hunt needs a Game Boy Advance BIOS dump and a playable Disc"},
        {false, false, false, true, true, "", "Setup required",
         "Dino Hunt needs a BIOS image and a playable Disc before you can launch. Pick both below"},
        {false, false, false, false, true, "PlayStation", "Setup required",
         "Dino Hunt needs a playable Disc before you can launch. Pick your file below"},
    };
    for (const auto& c : cases) {
        auto m = wizard_model(c.subtitle);
        m->bios_applies = c.bios;
        m->bundled_bios_offered = c.offered;
        m->setup_required = !c.confirm_only;
        if (c.confirm_only) m->prepare_disc = prepare_plain;
        if (c.regen) {
            std::strcpy(m->settings.bios_path, "/bios/scph1001.bin");
            m->bios_needs_prepare = true;
        }
        if (c.prepare_step) {
            m->bios_prepare = bios_prepare_cb;
            m->bios_prepare_title = "Bake the BIOS";
            m->bios_prepare_note = "It takes a minute.";
        }
        const SetupHeading h = setup_heading(m.get());
        EXPECT_EQ(h.heading, c.heading) << c.description_start;
        EXPECT_EQ(h.description.rfind(c.description_start, 0), 0u) << h.description;
    }
}

TEST(SetupWizardText, FinishBlockerLadder) {
    auto m = wizard_model();
    m->bios_applies = true;
    EXPECT_EQ(setup_finish_blocker(m.get()), "Select a Disc first");
    checked_image(m.get(), "/games/dino.cue");
    m->job_running = true;
    EXPECT_EQ(setup_finish_blocker(m.get()), "Wait for the current job to finish");
    m->job_running = false;
    m->bios_needs_prepare = true;
    EXPECT_EQ(setup_finish_blocker(m.get()), "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    m->bundled_bios_offered = false;
    m->bios_prepare = bios_prepare_cb;
    EXPECT_EQ(setup_finish_blocker(m.get()), "Prepare this BIOS first");
    m->bios_needs_prepare = false;
    EXPECT_EQ(setup_finish_blocker(m.get()), "BIOS check required");
    m->bios_ok = true;
    m->netplay_offered = true;
    EXPECT_EQ(setup_finish_blocker(m.get()), "Disc mount / track layout not accepted");
    m->disc_netplay_ok = 1;
    EXPECT_EQ(setup_finish_blocker(m.get()), "");
}

int32_t rebuild_cb(const char*, char*, size_t, char*, size_t, void (*)(void*, const char*, float), void*) {
    return 1;
}

// Whenever the gate is shut the wizard names what is missing; a product that
// nothing here can generate or build does not hold the wizard shut.
TEST(SetupWizardText, EveryShutGateHasAReason) {
    static DidezoLauncherCDisc set[2] = {{1, "Disc 1", "/nowhere/disc1.cue"}, {2, "Disc 2", "/nowhere/disc2.cue"}};
    const struct {
        const char* name;
        void (*change)(LauncherModel*);
        const char* reason;  // empty: the gate is open
    } cases[] = {
        {"verified BIOS and disc, nothing to build", [](LauncherModel*) {}, ""},
        {"the product waits for its build", [](LauncherModel* m) { m->rebuild = rebuild_cb; },
         "Dino Hunt must be generated and built first"},
        {"the build is done", [](LauncherModel* m) { m->rebuild = rebuild_cb, m->product_prepared = true; }, ""},
        {"disc not checked yet", [](LauncherModel* m) { m->disc_verdict = 0; }, "The Disc has not been checked yet"},
        {"disc refused", [](LauncherModel* m) { m->disc_verdict = 3; }, "Disc image not accepted"},
        {"a disc of the set is missing", [](LauncherModel* m) { m->discs = set, m->disc_count = 2; },
         "Locate every disc of the set first"},
        {"BIOS not usable", [](LauncherModel* m) { m->bios_ok = false; }, "BIOS check required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = wizard_model();
        m->bios_applies = true;
        m->bios_ok = true;
        checked_image(m.get(), "/games/dino.cue");
        c.change(m.get());
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.reason[0] == '\0');
        EXPECT_EQ(setup_finish_blocker(m.get()), c.reason);
    }
}

TEST(SetupWizardText, StatusLineFitsTwoLines) {
    // Ten bytes a line, two lines allowed.
    const auto height = [](const std::string& s) { return float((s.size() + 9) / 10); };
    EXPECT_EQ(setup_status_fit("short", 2, height), "short");
    const std::string jp = "ディスクを確認しています。しばらくお待ちください";  // three bytes a character
    const std::string cut = setup_status_fit(jp, 2, height);
    ASSERT_GE(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "…");
    const std::string body = cut.substr(0, cut.size() - 3);
    EXPECT_EQ(jp.compare(0, body.size(), body), 0);
    EXPECT_EQ(body.size() % 3, 0u) << "cut inside a character";
    EXPECT_LE(height(cut), 2);
    EXPECT_GT(height(jp.substr(0, body.size() + 3) + "…"), 2) << "not the longest prefix";

    const struct {
        const char* line;
        bool urgent;
    } lines[] = {{"WARNING: disk almost full", true}, {"Building… Do not close the launcher", true},
                 {"DO NOT unplug", true},             {"warning lower case", false},
                 {"Compiling 12/40", false},          {"", false}};
    for (const auto& l : lines) EXPECT_EQ(setup_status_urgent(l.line), l.urgent) << l.line;
}

// The screens drawn headless: texts through ImGui's log, tooltips through
// the probe, items through the recorder.
class SetupScreens : public testing::Test {
protected:
    void SetUp() override {
        builtin_picker() = BuiltinPickerState{};
        tips().clear();
        rui_set_tooltip_probe([](unsigned id, const char* text) { tips()[id] = text; });
        pickers_test_set_native(&kNoNative);
    }
    void TearDown() override {
        rui_set_tooltip_probe(nullptr);
        pickers_test_set_native(nullptr);
        builtin_picker() = BuiltinPickerState{};
        for (int i = 0; m && m->job_running && i < 5000; ++i) {
            launcher_model_poll_prepare_disc(m.get());
            if (m->job_running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    static std::map<unsigned, std::string>& tips() {
        static std::map<unsigned, std::string> t;
        return t;
    }
    static constexpr PickerNative kNoNative = {[] { return 0; }, nullptr, nullptr, nullptr};

    std::function<void()> draw = [this] { draw_setup_wizard_modal(m.get(), &ui.theme); };
    // Popups size themselves over a few frames; the text is the last frame's.
    std::string frames(int n = 3) {
        std::string text;
        for (int i = 0; i < n; ++i)
            ui.frame([&] {
                ImGui::LogToBuffer();
                draw();
                text = GImGui->LogBuffer.c_str();
                ImGui::LogFinish();
            });
        return text;
    }
    const kxtest::UiItem& item(const std::string& label) {
        const kxtest::UiItem* it = ui.find(label);
        if (!it) ADD_FAILURE() << "no item " << label;
        static kxtest::UiItem none;
        return it ? *it : none;
    }
    std::string hover(const std::string& label) {
        const kxtest::UiItem it = item(label);
        tips().clear();
        ImGui::GetIO().AddMousePosEvent(it.cx(), it.cy());
        frames(2);
        const auto t = tips().find(it.id);
        return t == tips().end() ? "" : t->second;
    }
    void click(const std::string& label) {
        frames();
        ui.click(item(label), draw);
    }
    static float window_width(const char* name) {
        const ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w ? w->Size.x : -1;
    }

    std::unique_ptr<LauncherModel> m = wizard_model();
    kxtest::HeadlessUi ui{1000, 900};
};

std::atomic<int> g_tool_calls{0};
int32_t toolchain_ok(void*, void*, char*, size_t, void (*)(float, const char*, void*), void*) {
    ++g_tool_calls;
    return 1;
}

TEST_F(SetupScreens, ToolsPageChecksToolsAndQuits) {
    m->toolchain_step = true;
    m->setup_page = 0;
    m->toolchain_auto_download = true;
    m->toolchain_ensure = toolchain_ok;
    const std::string text = frames();
    EXPECT_NE(text.find("Dino Hunt builds game sources on your machine."), std::string::npos);
    EXPECT_NE(text.find("1. Native build tools"), std::string::npos);
    EXPECT_FLOAT_EQ(window_width("First-run setup"), 640);
    const kxtest::UiItem check = item("Check tools##tc_next");
    EXPECT_FLOAT_EQ(check.w(), 140);
    EXPECT_FLOAT_EQ(check.h(), 34);
    // The progress modal shows in the very frame the job starts.
    ImGui::GetIO().AddMousePosEvent(check.cx(), check.cy());
    frames(1);
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    frames(1);
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    const std::string after = frames(1);
    EXPECT_TRUE(m->job_running);
    EXPECT_NE(after.find("Please wait — Dino Hunt is working. Do not close this window."), std::string::npos);
    TearDown();  // collects the job
    EXPECT_EQ(m->setup_page, 1);

    for (const int page : {0, 1}) {
        m = wizard_model();
        m->toolchain_step = true;
        m->setup_page = page;
        click("Quit");
        EXPECT_EQ(m->exit_request, 2) << page;
    }
}

TEST_F(SetupScreens, BiosRowAndOpenBios) {
    m->bios_applies = true;
    std::string text = frames();
    EXPECT_NE(text.find("1. PlayStation BIOS (optional)"), std::string::npos);
    EXPECT_NE(text.find("Needed"), std::string::npos);
    EXPECT_NE(text.find("OpenBIOS"), std::string::npos);
    EXPECT_FLOAT_EQ(item("Browse BIOS##setup").w(), 120);
    EXPECT_FLOAT_EQ(item("Browse BIOS##setup").h(), 32);
    const kxtest::UiItem use = item("Use OpenBIOS##setup");
    EXPECT_FLOAT_EQ(use.w(), 128);
    EXPECT_TRUE(use.disabled());
    EXPECT_EQ(hover("Use OpenBIOS##setup"), "OpenBIOS is already selected.");

    std::strcpy(m->settings.bios_path, "/bios/scph1001.bin");
    m->bios_ok = true;
    frames();
    EXPECT_FALSE(item("Use OpenBIOS##setup").disabled());
    EXPECT_EQ(hover("Use OpenBIOS##setup"), "Switch to bundled OpenBIOS (no rebuild).");

    // Browsing opens the built-in browser inside the wizard, which widens.
    click("Browse BIOS##setup");
    EXPECT_TRUE(builtin_picker().open);
    EXPECT_TRUE(builtin_picker().embedded);
    EXPECT_STREQ(builtin_picker().title, "Select PlayStation BIOS");
    draw = [this] {
        draw_setup_wizard_modal(m.get(), &ui.theme);
        draw_builtin_picker_modal(m.get(), &ui.theme);
    };
    frames();
    EXPECT_FLOAT_EQ(window_width("First-run setup"), 720);
    EXPECT_EQ(ui.find("Browse BIOS##setup"), nullptr);
    EXPECT_FALSE(popup_open("##builtin_picker_modal"));

    // Without OpenBIOS there is no button and a dump is required.
    builtin_picker() = BuiltinPickerState{};
    m = wizard_model();
    m->bios_applies = true;
    m->bundled_bios_offered = false;
    text = frames();
    EXPECT_NE(text.find("1. PlayStation BIOS"), std::string::npos);
    EXPECT_EQ(text.find("(optional)"), std::string::npos);
    EXPECT_EQ(ui.find("Use OpenBIOS"), nullptr);
}

TEST_F(SetupScreens, SingleDiscStep) {
    const struct {
        const char* path;
        bool warns;
    } cases[] = {{"/games/DINO.BIN", true}, {"/games/dino.img", true}, {"/games/dino.cue", false}};
    for (const auto& c : cases) {
        m = wizard_model();
        checked_image(m.get(), c.path);
        const std::string text = frames();
        EXPECT_NE(text.find("1. Disc image"), std::string::npos);
        EXPECT_NE(text.find(kRedumperUrl), std::string::npos);
        const std::string ext = std::strrchr(c.path, '.');
        EXPECT_EQ(text.find("You picked a track image (" + ext + ")") != std::string::npos, c.warns) << c.path;
        EXPECT_NE(ui.find("Open redumper"), nullptr);
        EXPECT_FLOAT_EQ(item("Browse Disc##setup").w(), 128);
    }
    click("Browse Disc##setup");
    EXPECT_STREQ(builtin_picker().title, "Select Disc (.cue/.bin/.iso/.car/.chd)");
    EXPECT_TRUE(builtin_picker_matches("/games/dino.iso")) << "a plain ISO image is a disc too";
    EXPECT_TRUE(builtin_picker().embedded);
}

TEST_F(SetupScreens, DiscSet) {
    DidezoLauncherCDisc discs[2] = {{0, "Disc 1", nullptr}, {0, "Disc 2", nullptr}};
    m->discs = discs;
    m->disc_count = 2;
    const std::string text = frames();
    EXPECT_NE(text.find("1. Disc images (2)"), std::string::npos);
    EXPECT_NE(text.find("0 of 2 located"), std::string::npos);
    EXPECT_EQ(ui.count("Browse"), 2);
    const kxtest::UiItem find = item("Find other discs");
    EXPECT_TRUE(find.disabled());
    EXPECT_FLOAT_EQ(find.w(), 150);
    EXPECT_EQ(hover("Find other discs"), "Pick one disc first, then this looks for the rest.");
    click("Browse");
    EXPECT_TRUE(builtin_picker().embedded);
    EXPECT_EQ(builtin_picker().patterns,
              (std::vector<std::string>{"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"}));
    EXPECT_EQ(builtin_picker().filter_label, "Disc image (.cue .bin .img .iso .car .chd)");
}

TEST_F(SetupScreens, FinishButtonAndAutoFinish) {
    m->setup_required = false;
    frames();
    const kxtest::UiItem cont = item("Continue to launcher");
    EXPECT_TRUE(cont.disabled());
    EXPECT_FLOAT_EQ(cont.w(), 220);
    EXPECT_EQ(hover("Continue to launcher"), "Select a Disc first");

    for (const int result : {0, 3}) {
        m = wizard_model();
        m->setup_required = false;
        m->setup_auto_finish = true;
        checked_image(m.get(), "/games/dino.cue");
        m->exit_request = result;
        frames();
        EXPECT_EQ(ui.find("Continue to launcher"), nullptr);
        EXPECT_EQ(m->setup_open, result == 3) << result;
    }
}

TEST_F(SetupScreens, ProgressModal) {
    // A stand-in job: nothing runs, so the test ends it rather than leave
    // TearDown waiting five seconds for a job that never finishes.
    m->job_running = true;
    std::strcpy(m->job_title, "Generating sources");
    std::strcpy(m->job_status, "WARNING: Do not close the launcher while the rebuild runs");
    m->job_progress = 0.5f;
    draw = [this] { draw_setup_progress_modal(m.get(), &ui.theme); };
    std::string text = frames();
    EXPECT_NE(text.find("Generating sources"), std::string::npos);
    EXPECT_NE(text.find("WARNING: Do not close"), std::string::npos);
    EXPECT_FLOAT_EQ(window_width("Setup progress"), 480);
    m->job_title[0] = m->job_status[0] = '\0';
    text = frames();
    EXPECT_NE(text.find("Setup"), std::string::npos);
    EXPECT_NE(text.find("Working…"), std::string::npos);
    // A long line is cut to two lines, between characters.
    std::string long_line;
    for (int i = 0; i < 12; ++i) long_line += "ディスクのトラックを検証しています";
    std::strcpy(m->job_status, long_line.c_str());
    text = frames();
    const size_t cut = text.find("…");
    ASSERT_NE(cut, std::string::npos);
    const size_t start = text.find("ディスク");
    ASSERT_LT(start, cut);
    EXPECT_LT(cut - start, long_line.size());
    EXPECT_EQ((cut - start) % 3, 0u);
    EXPECT_EQ(long_line.compare(0, cut - start, text, start, cut - start), 0);
    m->job_running = false;
}

// The wizard raises "Switch BIOS?" from its own BIOS row: the dialog opens
// over it and neither replaces the other from frame to frame.
TEST_F(SetupScreens, SwitchBiosOpensOverTheWizard) {
    m->bios_applies = true;
    m->bios_confirm_open = true;
    draw = [this] { draw_ui(m.get(), &ui.theme, 1000); };
    for (int i = 0; i < 4; ++i) {
        frames(1);
        EXPECT_TRUE(popup_open("First-run setup")) << i;
        EXPECT_TRUE(popup_open("Switch BIOS?")) << i;
    }
    m->bios_confirm_open = false;
    frames();
    EXPECT_FALSE(popup_open("Switch BIOS?"));
    EXPECT_TRUE(popup_open("First-run setup"));
}

TEST_F(SetupScreens, CrtBackground) {
    for (const int scanlines : {0, 1}) {
        ui.theme.scanlines = scanlines;
        const ImDrawList* bg = nullptr;
        const ImDrawList* fg = nullptr;
        ui.frame([&] {
            draw_crt_background(ImVec2(0, 0), ImVec2(300, 100));
            bg = ImGui::GetBackgroundDrawList();
            fg = ImGui::GetForegroundDrawList();
        });
        // Two gradient halves and the glow, four corners each.
        ASSERT_EQ(bg->VtxBuffer.Size, 12);
        const ImU32 top = bg->VtxBuffer[0].col, middle = bg->VtxBuffer[3].col;
        EXPECT_EQ(top, rui_colour(ui.theme.bg));
        EXPECT_EQ(middle, rui_colour(ui.theme.bg_raised));
        EXPECT_FLOAT_EQ(bg->VtxBuffer[3].pos.y, 42);
        EXPECT_FLOAT_EQ(bg->VtxBuffer[11].pos.y, 90);  // the glow's lower edge
        EXPECT_EQ(bg->VtxBuffer[8].col, rui_colour(ui.theme.accent, 0.10f));
        // One line every 3 pixels over 100: 34 lines.
        EXPECT_EQ(fg->VtxBuffer.Size, scanlines ? 34 * 4 : 0) << scanlines;
    }
}

// The BIOS and FMV dialogs.
class Confirmations : public SetupScreens {
protected:
    void SetUp() override {
        SetupScreens::SetUp();
        m->setup_open = false;
        draw = [this] {
            draw_bios_and_fmv_confirmations(m.get(), &ui.theme);
            draw_skip_launcher_confirm(m.get());
            draw_restore_defaults_confirm(m.get());
        };
    }
};

TEST_F(Confirmations, GenerateAndRebuildNeedsDiscAndProject) {
    const struct {
        bool image, path, project;
        const char* tooltip;  // null: enabled
    } cases[] = {
        {true, true, true, nullptr},
        {true, false, true, "Select a disc image first"},
        {false, true, true, "Select a disc image first"},
        {true, true, false,
         "Generate is unavailable (project/SDK not found).\nLaunch from Quillan Launcher, or run the game from its "
         "source tree (src/current)."},
    };
    for (const bool play : {false, true})
        for (const auto& c : cases) {
            m = wizard_model();
            m->setup_open = false;
            m->image_selected = c.image;
            if (c.path) std::strcpy(m->image_path, "/games/dino.cue");
            if (c.project) m->prepare_disc = prepare_plain;
            (play ? m->bios_play_prompt_open : m->bios_confirm_open) = true;
            const std::string text = frames();
            EXPECT_NE(text.find(play ? "Current selection: OpenBIOS" : "Selected: OpenBIOS"), std::string::npos);
            const kxtest::UiItem gen = item("Generate & rebuild…");
            EXPECT_FLOAT_EQ(gen.w(), 200);
            EXPECT_EQ(gen.disabled(), c.tooltip != nullptr);
            if (c.tooltip) {
                EXPECT_EQ(hover("Generate & rebuild…"), c.tooltip);
            }
            EXPECT_FLOAT_EQ(item("Use OpenBIOS").w(), 130);
        }
    // Without OpenBIOS neither the button nor its sentence.
    m = wizard_model();
    m->bundled_bios_offered = false;
    m->bios_confirm_open = true;
    std::strcpy(m->bios_pending_path, "/bios/scph1001.bin");
    const std::string text = frames();
    EXPECT_EQ(ui.find("Use OpenBIOS"), nullptr);
    EXPECT_EQ(text.find("OpenBIOS switches never need this"), std::string::npos);
    EXPECT_NE(text.find("Selected: /bios/scph1001.bin"), std::string::npos);
    // Cleared elsewhere: it closes.
    m->bios_confirm_open = false;
    frames();
    EXPECT_FALSE(popup_open("Switch BIOS?"));
}

TEST_F(Confirmations, FmvSkipAndRestore) {
    const struct {
        bool LauncherModel::* flag;
        const char* name;
        const char* accept;
        float width;
    } cases[] = {
        {&LauncherModel::pgo_confirm_open, "Optimize FMV Playback?", "Start training", 160},
        {&LauncherModel::fmv_timing_confirm_open, "Apply FMV Timing Opt?", "Generate & rebuild", 180},
        {&LauncherModel::skip_confirm_open, "Skip the launcher on boot?", "Skip on Boot", 140},
        {&LauncherModel::restore_confirm_open, "Restore default settings?", "Restore Defaults", 150},
    };
    for (const auto& c : cases) {
        m = wizard_model();
        m->setup_open = false;
        m.get()->*c.flag = true;
        const std::string text = frames();
        EXPECT_TRUE(popup_open(c.name)) << c.name;
        EXPECT_FLOAT_EQ(item(c.accept).w(), c.width) << c.name;
        if (c.flag == &LauncherModel::skip_confirm_open) {
            EXPECT_NE(text.find("Run with \"--launcher\" to bring it back."), std::string::npos);
        }
        click("Cancel");
        EXPECT_FALSE(m.get()->*c.flag) << c.name;
        frames();
        EXPECT_FALSE(popup_open(c.name)) << c.name;
    }
    m->skip_confirm_open = true;
    click("Skip on Boot");
    EXPECT_EQ(m->settings.skip_launcher, 1);
    EXPECT_FALSE(m->skip_confirm_open);
}

// The system and input cards.
class SystemInputCards : public SetupScreens {
protected:
    void SetUp() override {
        SetupScreens::SetUp();
        m->setup_open = false;
        m->bios_applies = true;
        draw = [this] { panel_system_draw(m.get(), &ui.theme); };
    }
};

int32_t pgo_step(const char*, char*, size_t, char*, size_t, void (*)(void*, const char*, float), void*) { return 1; }

TEST_F(SystemInputCards, SystemCardPs1Form) {
    std::string text = frames();
    EXPECT_NE(text.find("OpenBIOS"), std::string::npos);
    const kxtest::UiItem browse = item("Browse");
    EXPECT_FLOAT_EQ(browse.w(), 96);
    EXPECT_FLOAT_EQ(browse.h(), 34);
    EXPECT_TRUE(item("Use OpenBIOS").disabled());
    EXPECT_EQ(hover("Use OpenBIOS"), "OpenBIOS is already selected.");
    click("Browse");
    EXPECT_STREQ(builtin_picker().title, "Select BIOS file");
    EXPECT_FALSE(builtin_picker().embedded);
    EXPECT_EQ(builtin_picker().patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    EXPECT_EQ(builtin_picker().filter_label, "BIOS image (.bin .rom)");
    builtin_picker() = BuiltinPickerState{};

    // Optimize FMV Playback: a verified image and no job.
    m->pgo_optimize = pgo_step;
    const struct {
        bool image, job;
        const char* tip;
    } cases[] = {
        {false, false, "Select a disc image first."},
        {true, true, "A build job is already running."},
        {true, false, "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup wizard)."},
    };
    for (const auto& c : cases) {
        m->image_selected = c.image;
        std::strcpy(m->image_path, c.image ? "/games/dino.cue" : "");
        std::strcpy(m->size_text, c.image ? "650.00 MB" : "--");
        m->job_running = c.job;
        frames();
        EXPECT_EQ(item("Optimize FMV Playback").disabled(), !c.image || c.job) << c.tip;
        EXPECT_EQ(hover("Optimize FMV Playback"), c.tip);
    }
    m->job_running = false;
    click("Optimize FMV Playback");
    EXPECT_TRUE(m->pgo_confirm_open);
}

// A BIOS file that is refused (here an empty one) is not taken, and both the
// wizard's BIOS step and the settings' System card say why.
int32_t refuse_empty_bios(const char* path, DidezoLauncherCBiosVerify* out) {
    *out = DidezoLauncherCBiosVerify{};
    if (path && *path)
        std::snprintf(out->status, sizeof out->status, "That file is empty (0 bytes), so it is not a BIOS image.");
    else
        out->ok = 1;
    return 1;
}

TEST_F(SystemInputCards, RefusedBiosSaysWhyInTheWizardAndTheSystemCard) {
    const struct {
        const char* name;
        bool wizard;
    } cases[] = {{"wizard", true}, {"system card", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m = wizard_model();
        m->bios_applies = true;
        m->bios_verify = refuse_empty_bios;
        m->setup_open = c.wizard;
        launcher_model_refresh_bios_status(m.get());
        draw = c.wizard ? std::function<void()>([this] { draw_setup_wizard_modal(m.get(), &ui.theme); })
                        : std::function<void()>([this] { panel_system_draw(m.get(), &ui.theme); });
        launcher_model_request_bios_path(m.get(), "/bios/empty.bin");
        EXPECT_STREQ(m->settings.bios_path, "");
        const std::string text = frames();
        EXPECT_NE(text.find("That file is empty (0 bytes), so it is not a BIOS image."), std::string::npos) << text;
    }
}

TEST_F(SystemInputCards, SystemCardNamedBiosForm) {
    m->bundled_bios_name = "gba_bios.bin";
    std::string text = frames();
    EXPECT_NE(text.find("Not selected"), std::string::npos);
    EXPECT_NE(text.find("gba_bios.bin required"), std::string::npos);
    EXPECT_EQ(ui.find("Clear"), nullptr);
    click("Select BIOS...");
    EXPECT_STREQ(builtin_picker().title, "Select gba_bios.bin");
    builtin_picker() = BuiltinPickerState{};
    std::strcpy(m->settings.bios_path, "/bios/gba_bios.bin");
    frames();
    EXPECT_EQ(hover("Clear"),
              "Forget this file and look for gba_bios.bin automatically (beside the game, then in bios/).");
}

TEST_F(SystemInputCards, InputCardAndAvailability) {
    const LauncherPanel* input = launcher_panel_find("input");
    ASSERT_NE(input, nullptr);
    m->profile = &kSystemProfileSnes;
    EXPECT_EQ(launcher_panel_available(input, m.get()), 0);
    m->virtual_stylus_offered = true;
    EXPECT_EQ(launcher_panel_available(input, m.get()), 1);
    draw = [this] { panel_input_draw(m.get(), &ui.theme); };
    frames();
    EXPECT_NE(ui.find("Virtual Stylus"), nullptr);
    EXPECT_EQ(ui.find("Multitap"), nullptr);
    const bool before = launcher_model_virtual_stylus_enabled(m.get());
    click("Virtual Stylus");
    EXPECT_NE(launcher_model_virtual_stylus_enabled(m.get()), before);
}

// A setup job that holds until the test lets it go, reporting an urgent line.
std::atomic<bool> g_hold{false};
int32_t held_toolchain(void*, void*, char*, size_t, void (*progress)(float, const char*, void*), void* user) {
    progress(0.4f, "WARNING: Do not close the launcher while build tools install", user);
    while (g_hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

TEST(SetupWizardGolden, MainPageAndProgress) {
    {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 820, 600);
        auto src = wizard_model();
        LauncherModel& m = *h.model;
        m.title = src->title;
        m.platform_name = src->platform_name;
        m.media_word = src->media_word;
        m.setup_host_offered = m.setup_required = m.setup_open = m.bundled_bios_offered = m.bios_applies = true;
        m.setup_page = 1;
        std::string result = "not drawn";
        h.run([&](int f) {
            if (f == 1) {
                EXPECT_NE(h.find(1, "Browse BIOS##setup"), nullptr);
            }
            if (f != 4) return;
            const testing::AssertionResult r = h.matches_golden("setup_wizard_required");
            result = r ? "" : r.message();
            h.quit();
        });
        EXPECT_EQ(result, "");
    }
    {
        kxtest::LauncherScreenHarness h;
        KX_SCREEN_OR_SKIP(h, 820, 600);
        LauncherModel& m = *h.model;
        m.title = "Dino Hunt";
        m.setup_host_offered = m.setup_open = m.toolchain_step = m.toolchain_auto_download = true;
        m.setup_page = 0;
        m.toolchain_ensure = held_toolchain;
        g_hold = true;
        launcher_model_start_ensure_toolchain(&m);
        ASSERT_TRUE(m.job_running);
        std::string result = "not drawn";
        int last = 0;
        const int verdict = h.run([&](int f) {
            last = f;
            if (f == 3) h.quit();  // the running job keeps the loop going
            if (f == 6) {
                const testing::AssertionResult r = h.matches_golden("setup_progress_urgent", 6, {150, 180, 520, 240});
                result = r ? "" : r.message();
                g_hold = false;
            }
            if (f > 400) g_hold = false;
        });
        EXPECT_EQ(result, "");
        EXPECT_GE(last, 6);
        EXPECT_FALSE(m.job_running);
        EXPECT_EQ(verdict, 2);
    }
}

}  // namespace
