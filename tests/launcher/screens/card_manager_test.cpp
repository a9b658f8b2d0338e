// The memory-card manager against a fake version-1 card service with
// in-memory drafts: the window and its panes, the numbered operations and
// their generations, the confirmations that refuse changed drafts, the
// unsaved-changes guard, the held launcher close and the file picks.
#include "launcher/screens/card_manager.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/launcher_model.h"
#include "support/headless_ui.h"
#include "support/launcher_screen_harness.h"

namespace card_manager_test {
namespace {

struct FakeSave {
    std::string name, title;
    uint32_t blocks = 1, frames = 1;
};

struct FakeCard {
    std::string path;
    bool loaded = false, dirty = false, writable = true;
    uint64_t generation = 1;
    std::vector<FakeSave> saves;
    // The view's storage, rebuilt on each view call.
    std::vector<DidezoCardSave> out;
    DidezoCardView view{};
};

struct Request {
    DidezoCardRequest r;
    std::string path;
};

// Drafts in memory; a path starting with "bad" cannot be read and one ending
// in ".ro" is read-only.
struct Fake {
    FakeCard cards[2];
    std::vector<Request> log;
    std::string backups[2];
    int destroyed = 0;

    static Fake*& current() {
        static Fake* f = nullptr;
        return f;
    }
    static void* create() { return current(); }
    static void destroy(void* h) { ++static_cast<Fake*>(h)->destroyed; }
    static const DidezoCardView* view(void* h, int card) {
        FakeCard& c = static_cast<Fake*>(h)->cards[card];
        c.out.clear();
        for (const FakeSave& s : c.saves) {
            DidezoCardSave d{};
            d.name = s.name.c_str(), d.title = s.title.c_str(), d.region = "US", d.game_id = "SLUS-01234";
            d.raw_title = "raw", d.size = 8192u * s.blocks, d.blocks = s.blocks, d.icon_frames = s.frames;
            for (uint32_t f = 0; f < 3; ++f)
                for (int i = 0; i < 256; ++i) d.icons[f][i] = 0xFF000000u | (f * 80);
            c.out.push_back(d);
        }
        c.view = DidezoCardView{};
        c.view.path = c.path.c_str(), c.view.unavailable = "", c.view.message = "";
        c.view.loaded = c.loaded, c.view.valid = c.loaded, c.view.editable = c.loaded, c.view.writable = c.writable;
        c.view.dirty = c.dirty, c.view.free_blocks = 15 - int(c.saves.size());
        c.view.used_blocks = uint16_t((1u << c.saves.size()) - 1);
        c.view.generation = c.generation, c.view.save_count = c.saves.size(), c.view.saves = c.out.data();
        return &c.view;
    }
    static int run(void* h, const DidezoCardRequest* r, char* reply, size_t cap) {
        Fake& f = *static_cast<Fake*>(h);
        f.log.push_back({*r, r->path ? r->path : ""});
        FakeCard& c = f.cards[r->card];
        auto fail = [&](const char* text) {
            std::snprintf(reply, cap, "%s", text);
            return 0;
        };
        auto change = [&](FakeCard& k) { k.dirty = true, ++k.generation; };
        switch (r->op) {
        case kCardOpOpen:
            if (std::strncmp(r->path, "bad", 3) == 0) return fail("Cannot read the card file");
            c.path = r->path, c.loaded = true, c.dirty = false, ++c.generation;
            c.writable = c.path.size() < 3 || c.path.compare(c.path.size() - 3, 3, ".ro") != 0;
            c.saves = r->card == 0 ? std::vector<FakeSave>{{"BASLUS-01234A", "First", 1, 1}, {"BASLUS-01234B", "Second", 2, 3}}
                                   : std::vector<FakeSave>{};
            return 1;
        case kCardOpRevert:
            c.dirty = false, ++c.generation;
            return 1;
        case kCardOpCopy:
            if (r->generation != c.generation) return fail("stale");
            f.cards[r->target].saves.push_back(c.saves[r->index]);
            change(f.cards[r->target]);
            return 1;
        case kCardOpDelete:
            c.saves.erase(c.saves.begin() + ptrdiff_t(r->index));
            change(c);
            return 1;
        case kCardOpImport:
            c.saves.push_back({"BAIMPORT", "Imported", 1, 1});
            change(c);
            return 1;
        case kCardOpSave:
            if (!c.writable) return fail("read-only");
            c.dirty = false;
            return 1;
        case kCardOpSaveAs:
            c.path = r->path, c.dirty = false, c.writable = true;
            return 1;
        case kCardOpBackupPrimary:
        case kCardOpBackupSecondary:
            f.backups[r->op - kCardOpBackupPrimary] = r->path;
            return 1;
        default:
            return fail("unknown");
        }
    }
    static const char* backup(void* h, int slot) { return static_cast<Fake*>(h)->backups[slot].c_str(); }
};

const DidezoCardService kService = {1, Fake::create, Fake::destroy, Fake::view, Fake::run, Fake::backup};

class CardManager : public testing::Test {
protected:
    void SetUp() override {
        Fake::current() = &fake;
        card_manager_ui::shutdown();
        card_manager_ui::open(&kService, Fake::create());
        ASSERT_EQ(card_manager_ui::load(0, "/cards/one.mcd"), 1);
        ASSERT_EQ(card_manager_ui::load(1, "/cards/two.mcd"), 1);
        fake.log.clear();
    }
    void TearDown() override {
        card_manager_ui::shutdown();
        card_manager_ui::reset_message();
        Fake::current() = nullptr;
    }
    void frames(int n = 3) {
        for (int i = 0; i < n; ++i) ui.frame([this] { card_manager_ui::draw(m.get()); });
    }
    void click(const std::string& label) {
        frames();
        const kxtest::UiItem* it = ui.find(label);
        ASSERT_NE(it, nullptr) << label;
        ASSERT_FALSE(it->disabled()) << label;
        ui.click(*it, [this] { card_manager_ui::draw(m.get()); });
    }
    static bool shown(const char* window) {
        const ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w && w->Active;
    }
    void select(int card, int index) {
        // The selection is the pane's own state: a click on the row.
        frames();
        int seen = -1;
        for (const kxtest::UiItem& it : ui.items())
            if (it.label == "##save" && ++seen == index + (card == 1 ? int(card_manager_ui::view(0).card.saves.size()) : 0)) {
                ui.click(it, [this] { card_manager_ui::draw(m.get()); });
                break;
            }
        ASSERT_EQ(card_manager_ui::view(card).selected, index);
    }
    Fake fake;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    kxtest::HeadlessUi ui{1400, 900};
};

TEST_F(CardManager, WindowShowsBothPanesAndTheBackupHeader) {
    frames();
    EXPECT_TRUE(shown("Memory Card Manager"));
    EXPECT_NE(ui.find("Backup locations (required before Save)"), nullptr);
    EXPECT_EQ(ui.count("Open Card"), 2);
    EXPECT_EQ(ui.count("   Refresh"), 2);
    EXPECT_EQ(ui.count("##save"), 2);  // both saves of card 1, none on card 2
    EXPECT_NE(ui.find("Copy to Card 2"), nullptr);
    EXPECT_NE(ui.find("Copy to Card 1"), nullptr);
    EXPECT_TRUE(ui.find("Save Card")->disabled());  // nothing changed yet
    EXPECT_FALSE(ui.find("Save Card As")->disabled());
    EXPECT_TRUE(ui.find("Copy to Card 2")->disabled());  // nothing selected
    const cardview::View& v = card_manager_ui::view(0);
    EXPECT_EQ(v.path, "/cards/one.mcd");
    EXPECT_TRUE(v.card.used[0] && v.card.used[1] && !v.card.used[2]);
    EXPECT_EQ(v.card.saves[1].icon_frames, 3u);
    EXPECT_EQ(v.card.saves[1].icons.size(), 3u * 256);
    EXPECT_EQ(sizeof(cardview::Drag), 24u);
}

TEST_F(CardManager, OperationsCarryTheirCodesAndGenerations) {
    select(0, 1);
    const uint64_t gen0 = card_manager_ui::view(0).generation;
    click("Copy to Card 2");
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(fake.log[0].r.op, kCardOpCopy);
    EXPECT_EQ(fake.log[0].r.card, 0);
    EXPECT_EQ(fake.log[0].r.target, 1);
    EXPECT_EQ(fake.log[0].r.index, 1u);
    EXPECT_EQ(fake.log[0].r.generation, gen0);
    EXPECT_STREQ(card_manager_ui::error_text(), "Save copied to the other card draft. Use Save Card to write it.");
    EXPECT_TRUE(card_manager_ui::view(1).dirty);
    EXPECT_EQ(card_manager_ui::view(1).card.saves.size(), 1u);

    // Delete asks first, then sends operation 3 confirmed with the generation it saw.
    select(0, 0);
    click("Delete");
    frames();
    EXPECT_TRUE(shown("Delete save from draft"));
    EXPECT_EQ(card_manager_ui::prompts().delete_name, "BASLUS-01234A");
    card_manager_ui::confirm_delete();
    EXPECT_EQ(fake.log.back().r.op, kCardOpDelete);
    EXPECT_EQ(fake.log.back().r.confirmed, 1);
    EXPECT_STREQ(card_manager_ui::error_text(), "Save removed from the draft. Use Save Card to write changes.");

    // Save of card 2 to its own file: operation 6 confirmed.
    card_manager_ui::request_save(1, "");
    EXPECT_EQ(card_manager_ui::save_now(1, ""), 1);
    EXPECT_EQ(fake.log.back().r.op, kCardOpSave);
    EXPECT_EQ(fake.log.back().r.confirmed, 1);
    EXPECT_STREQ(card_manager_ui::error_text(), "Memory Card 2 saved. Backups verified.");
    // Save As carries the path: operation 7.
    card_manager_ui::request_save(0, "/cards/new.mcd");
    EXPECT_EQ(card_manager_ui::save_now(0, "/cards/new.mcd"), 1);
    EXPECT_EQ(fake.log.back().r.op, kCardOpSaveAs);
    EXPECT_EQ(fake.log.back().path, "/cards/new.mcd");
    EXPECT_EQ(card_manager_ui::view(0).path, "/cards/new.mcd");
}

TEST_F(CardManager, DetailsOfTheSelectedSave) {
    frames();
    EXPECT_TRUE(ui.find("Details")->disabled());
    select(0, 1);
    click("Details");
    frames();
    EXPECT_TRUE(shown("Save details"));
    EXPECT_TRUE(card_manager_ui::prompts().details_shown);
    EXPECT_EQ(card_manager_ui::prompts().details_card, 0);
    click("Close");
    frames();
    EXPECT_FALSE(card_manager_ui::prompts().details_shown);
    EXPECT_FALSE(shown("Save details"));
}

TEST_F(CardManager, ConfirmationsRefuseADraftThatChanged) {
    // Save Card pressed, then a save copied into that card before confirming.
    select(0, 0);
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    card_manager_ui::request_save(1, "");
    card_manager_ui::copy_entry(0, 1, 1, card_manager_ui::view(0).generation);
    const size_t sent = fake.log.size();
    card_manager_ui::confirm_save();
    EXPECT_EQ(fake.log.size(), sent);
    EXPECT_STREQ(card_manager_ui::error_text(), "Draft changed after confirmation was opened; review and save again.");
    EXPECT_TRUE(card_manager_ui::view(1).dirty);

    // Delete prompted, then the draft changed.
    select(1, 0);
    card_manager_ui::request_delete(1);
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    card_manager_ui::confirm_delete();
    EXPECT_EQ(fake.log.back().r.op, kCardOpCopy);
    EXPECT_STREQ(card_manager_ui::error_text(), "Save selection changed; select it again");
}

TEST_F(CardManager, ClosingWithADirtyCardAsksAboutIt) {
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    ASSERT_TRUE(card_manager_ui::view(1).dirty);
    ASSERT_FALSE(card_manager_ui::view(0).dirty);
    card_manager_ui::request_close();
    EXPECT_TRUE(card_manager_ui::is_open());
    EXPECT_EQ(card_manager_ui::prompts().guard, card_manager_ui::kClose);
    EXPECT_EQ(card_manager_ui::prompts().guard_card, 1);  // Memory Card 2
    frames();
    EXPECT_TRUE(shown("Unsaved card changes"));

    click("Keep Editing");
    EXPECT_TRUE(card_manager_ui::is_open());
    EXPECT_EQ(card_manager_ui::prompts().guard, card_manager_ui::kNone);
    EXPECT_TRUE(card_manager_ui::view(1).dirty);
    EXPECT_EQ(card_manager_ui::view(1).card.saves.size(), 1u);

    card_manager_ui::request_close();
    click("Save and Continue");
    EXPECT_EQ(fake.log.back().r.op, kCardOpSave);
    EXPECT_EQ(fake.log.back().r.card, 1);
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_FALSE(card_manager_ui::take_quit_after());  // a close, not a quit
}

TEST_F(CardManager, DiscardingGoesOnWithThePendingAction) {
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    const uint64_t gen = card_manager_ui::view(1).generation;
    card_manager_ui::request_replace(1, card_manager_ui::kReread, "/cards/two.mcd", nullptr);
    EXPECT_EQ(fake.log.back().r.op, kCardOpCopy);  // held by the dialog
    frames();
    EXPECT_TRUE(shown("Unsaved card changes"));
    click("Discard Changes");
    ASSERT_GE(fake.log.size(), 3u);
    EXPECT_EQ(fake.log[fake.log.size() - 2].r.op, kCardOpRevert);
    EXPECT_EQ(fake.log[fake.log.size() - 2].r.confirmed, 1);
    EXPECT_EQ(fake.log[fake.log.size() - 2].r.generation, gen);
    EXPECT_EQ(fake.log.back().r.op, kCardOpOpen);
    EXPECT_EQ(fake.log.back().path, "/cards/two.mcd");
    EXPECT_EQ(card_manager_ui::prompts().guard, card_manager_ui::kNone);
}

TEST_F(CardManager, TheLauncherCloseIsHeldUntilNoDraftIsDirty) {
    EXPECT_FALSE(card_manager_ui::hold_quit());  // clean drafts: nothing to hold
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    EXPECT_TRUE(card_manager_ui::hold_quit());
    EXPECT_EQ(card_manager_ui::prompts().guard, card_manager_ui::kQuit);
    EXPECT_FALSE(card_manager_ui::take_quit_after());
    frames();
    EXPECT_TRUE(shown("Unsaved card changes"));
    click("Discard Changes");
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_TRUE(card_manager_ui::take_quit_after());
    EXPECT_FALSE(card_manager_ui::take_quit_after());  // once
}

TEST_F(CardManager, ReadOnlyCardAllowsOnlySaveAs) {
    ASSERT_EQ(card_manager_ui::load(1, "/cards/two.ro"), 1);
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    ASSERT_TRUE(card_manager_ui::view(1).read_only);
    frames();
    // Card 1 is clean and writable, card 2 dirty but read-only: both Save Card stay off.
    int save = 0, save_enabled = 0, save_as_enabled = 0;
    for (const kxtest::UiItem& it : ui.items()) {
        if (it.label == "Save Card") ++save, save_enabled += !it.disabled();
        if (it.label == "Save Card As") save_as_enabled += !it.disabled();
    }
    EXPECT_EQ(save, 2);
    EXPECT_EQ(save_enabled, 0);
    EXPECT_EQ(save_as_enabled, 2);
    card_manager_ui::request_close();
    frames();
    EXPECT_TRUE(ui.find("Save and Continue")->disabled());
}

TEST_F(CardManager, UnreadableCardsAndMissingServices) {
    card_manager_ui::shutdown();
    card_manager_ui::open(&kService, Fake::create());
    EXPECT_EQ(card_manager_ui::load(1, "bad.mcd"), 0);
    EXPECT_STREQ(card_manager_ui::error_text(), "Cannot read the card file");
    EXPECT_EQ(card_manager_ui::view(1).path, "bad.mcd");
    EXPECT_EQ(card_manager_ui::view(1).unavailable, "Cannot read the card file");
    EXPECT_EQ(fake.destroyed, 1);
    card_manager_ui::shutdown();
    EXPECT_EQ(fake.destroyed, 2);
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_EQ(card_manager_ui::load(0, "/cards/one.mcd"), 0);
    EXPECT_STREQ(card_manager_ui::error_text(), "No card service");
}

TEST_F(CardManager, PicksAreDroppedOnThisPlatform) {
    // Copy to a card that has none opens a card file first: a pick.
    card_manager_ui::shutdown();
    fake.cards[1] = FakeCard{};
    card_manager_ui::open(&kService, Fake::create());
    ASSERT_EQ(card_manager_ui::load(0, "/cards/one.mcd"), 1);
    fake.log.clear();
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    EXPECT_TRUE(fake.log.empty());
    EXPECT_TRUE(card_manager_ui::prompts().pick_pending);
    card_manager_ui::pick(cardpicker::kImportMcs, "/cards", [](const std::string&) {});
    EXPECT_STREQ(card_manager_ui::error_text(), "A file selection is already pending");
    card_manager_ui::serve_pick();
    EXPECT_FALSE(card_manager_ui::prompts().pick_pending);
    EXPECT_STREQ(card_manager_ui::error_text(), "No writable card service is available on this platform.");
    EXPECT_TRUE(fake.log.empty());
    // Every kind of pick ends the same way.
    for (const char* label : {"Save Card As", "Import", "Open Card"}) {
        card_manager_ui::reset_message();
        click(label);
        card_manager_ui::serve_pick();
        EXPECT_STREQ(card_manager_ui::error_text(), "No writable card service is available on this platform.") << label;
    }
}

TEST_F(CardManager, FitCutsWholeCharacters) {
    frames(1);
    ImGui::NewFrame();
    const float w = ImGui::CalcTextSize("abc...").x;
    EXPECT_EQ(card_manager_ui::fit("abc", w), "abc");
    EXPECT_EQ(card_manager_ui::fit("abcdefghij", w), "abc...");
    // Two-byte characters are never split.
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const std::string cut = card_manager_ui::fit(accents, ImGui::CalcTextSize("\xC3\xA9\xC3\xA9...").x);
    EXPECT_EQ(cut, "\xC3\xA9\xC3\xA9...");
    EXPECT_EQ(card_manager_ui::fit("abcdef", 1), "...");
    ImGui::EndFrame();
}

TEST_F(CardManager, AnIconWithOneFrameDoesNotAnimate) {
    // Card 1's first save has one frame, its second three: draw at two times
    // and compare the pixels the icons left in the draw lists.
    auto icon_colours = [this](double t) {
        ImGui::GetIO().DeltaTime = float(t);
        std::vector<unsigned> out;
        ui.frame([&] {
            card_manager_ui::draw(m.get());
            for (ImGuiWindow* w : GImGui->Windows)
                if (w->Active && std::strstr(w->Name, "card_body"))
                    for (const ImDrawVert& v : w->DrawList->VtxBuffer) out.push_back(v.col);
        });
        return out;
    };
    frames();
    const std::vector<unsigned> a = icon_colours(0.05), b = icon_colours(0.30);
    auto count = [](const std::vector<unsigned>& v, unsigned col) { return std::count(v.begin(), v.end(), col); };
    // Frame colours of the fake: f * 80 in red.
    const unsigned f0 = IM_COL32(0, 0, 0, 255), f1 = IM_COL32(80, 0, 0, 255);
    EXPECT_GT(count(a, f0), 0);
    EXPECT_GT(count(b, f0), 0);  // the one-frame icon stays on frame 0
    EXPECT_NE(count(a, f1), count(b, f1));  // the three-frame icon moved on
    ImGui::GetIO().DeltaTime = 1.0f / 60;
}

// The launcher's own close over a dirty draft: the frame loop keeps running
// with the unsaved-changes dialog and ends once the draft is discarded.
TEST(CardManagerFrameLoop, CloseIsHeldUntilTheDraftIsSettled) {
    kxtest::LauncherScreenHarness h;
    KX_SCREEN_OR_SKIP(h, 900, 700);
    Fake fake;
    Fake::current() = &fake;
    card_manager_ui::open(&kService, Fake::create());
    ASSERT_EQ(card_manager_ui::load(0, "/cards/one.mcd"), 1);
    ASSERT_EQ(card_manager_ui::load(1, "/cards/two.mcd"), 1);
    card_manager_ui::copy_entry(0, 0, 1, card_manager_ui::view(0).generation);
    ASSERT_TRUE(card_manager_ui::view(1).dirty);
    int dialog_frame = -1, clicked = -1, last = -1;
    const int verdict = h.run([&](int f) {
        last = f;
        if (f == 2) h.quit();
        const kxtest::ScreenItem* discard = h.find(f, "Discard Changes");
        if (discard && clicked < 0 && f > 2) {
            dialog_frame = f;
            const float r = h.platform.pixel_ratio;
            h.click(discard->cx() * r, discard->cy() * r);
            clicked = f;
        } else if (clicked >= 0 && f == clicked + 1) {
            h.release();
        }
        if (f > 120) {
            card_manager_ui::shutdown();
            h.quit();
        }
    });
    EXPECT_EQ(verdict, 2);
    EXPECT_GT(dialog_frame, 2);
    EXPECT_LT(last, 120);
    EXPECT_FALSE(card_manager_ui::is_open());
    EXPECT_FALSE(card_manager_ui::view(1).dirty);
    EXPECT_EQ(fake.log.back().r.op, kCardOpRevert);
    card_manager_ui::shutdown();
    Fake::current() = nullptr;
}

}  // namespace
}  // namespace card_manager_test
