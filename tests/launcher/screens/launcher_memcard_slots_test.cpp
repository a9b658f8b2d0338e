// The memory-card slots: tab labels and titles, the wide and narrow forms,
// Browse and New through the picker service, the card-manager button, Quick
// Mods, and the writer of new card images.
#include "launcher/screens/launcher_memcard_slots.h"

#include <imgui.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/memcard.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/card_manager.h"
#include "launcher/screens/launcher_pickers.h"
#include "support/headless_ui.h"

namespace fs = std::filesystem;

namespace launcher_memcard_slots_test {
namespace {

class CardSlots : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kx_cards_" + std::to_string(::getpid()) + "_" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        m->profile = &kSystemProfilePsx;
        for (int s = 0; s < 2; ++s) m->memcard_inspected[s] = true;
        m->memcard_used_mask[0] = 0x7FFF;
        m->memcard_used_mask[1] = 0;
    }
    void TearDown() override {
        pickers_test_set_native(nullptr);
        builtin_picker() = BuiltinPickerState{};
        card_manager_ui::shutdown();
        card_manager_ui::reset_message();
        fs::remove_all(dir_);
    }
    // The nested children that size themselves settle a level per frame;
    // until then their lower items are clipped.
    void frames(float width) {
        for (int i = 0; i < 6; ++i) ui.frame([this] { panel_save_draw(m.get(), &ui.theme); }, width, 700);
    }
    void click(const std::string& label, float width = 700) {
        frames(width);
        const kxtest::UiItem* it = ui.find(label);
        ASSERT_NE(it, nullptr) << label;
        ui.click(*it, [this] { panel_save_draw(m.get(), &ui.theme); }, width, 700);
    }
    fs::path dir_;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    kxtest::HeadlessUi ui{1000, 800};
};

TEST_F(CardSlots, TabLabelsAndTitles) {
    char text[64];
    memcard_tab_label(m.get(), 0, text, sizeof text);
    EXPECT_STREQ(text, "Card 1 \xC2\xB7 15/15");
    memcard_tab_label(m.get(), 1, text, sizeof text);
    EXPECT_STREQ(text, "Card 2 \xC2\xB7 0/15");
    const struct {
        const char* path;
        int slot;
        const char* title;
    } cases[] = {
        {"", 0, "Memory Card 1"},
        {"/cards/", 1, "Memory Card 2"},
        {"/cards/epsxe000.mcr", 0, "epsxe000.mcr"},
        {"C:\\cards\\slot2.mcd", 1, "slot2.mcd"},
    };
    for (const auto& c : cases) {
        std::snprintf(m->settings.memcard_path[c.slot], 512, "%s", c.path);
        memcard_title(m.get(), c.slot, text, sizeof text);
        EXPECT_STREQ(text, c.title) << c.path;
    }
}

TEST_F(CardSlots, AvailableByProfile) {
    EXPECT_EQ(avail_save(m.get()), 1);
    m->profile = &kSystemProfileSnes;  // battery saves
    EXPECT_EQ(avail_save(m.get()), 0);
    m->native_save_offered = true;
    EXPECT_EQ(avail_save(m.get()), 1);
}

// The wide form's buttons are 150 wide; the narrow form's share the width.
TEST_F(CardSlots, WideFromAnInnerWidthOf480) {
    const float pad = 2 * ImGui::GetStyle().WindowPadding.x;
    for (const float inner : {480.0f, 479.0f}) {
        frames(inner + pad);
        const kxtest::UiItem* browse = ui.find("Browse");
        const kxtest::UiItem* enabled = ui.find("Enabled");
        ASSERT_NE(browse, nullptr) << inner;
        ASSERT_NE(enabled, nullptr) << inner;
        EXPECT_EQ(browse->w() == 150, inner >= 480) << inner << " " << browse->w();
        EXPECT_FLOAT_EQ(browse->h(), 32) << inner;
        EXPECT_NE(ui.find("New"), nullptr);
    }
}

TEST_F(CardSlots, TabsChooseTheSlot) {
    frames(700);
    ASSERT_EQ(ui.count("##tab"), 2);
    kxtest::UiItem tab{};
    for (const kxtest::UiItem& it : ui.items())
        if (it.label == "##tab") tab = it;  // the last one: card 2
    ui.click(tab, [this] { panel_save_draw(m.get(), &ui.theme); }, 700, 700);
    EXPECT_EQ(m->card_tab, 1);
}

TEST_F(CardSlots, EnabledSwitchesTheSlot) {
    click("Enabled");
    EXPECT_EQ(m->settings.memcard_enabled[0], -1);
    click("Enabled", 400);  // the narrow form too
    EXPECT_EQ(m->settings.memcard_enabled[0], 1);
}

struct CardStub {
    static inline std::string kind, title, label, answer;
    static inline std::vector<std::string> patterns;
    static int record(const char* k, const char* t, const char* const* p, int n, const char* l, char* buf,
                      size_t size) {
        kind = k, title = t ? t : "", label = l ? l : "";
        patterns.assign(p, p + n);
        std::snprintf(buf, size, "%s", answer.c_str());
        return 1;
    }
    static int open(const char* t, const char* const* p, int n, const char* l, char* buf, size_t size) {
        return record("open", t, p, n, l, buf, size);
    }
    static int save(const char* t, const char* const* p, int n, const char* l, char* buf, size_t size) {
        return record("save", t, p, n, l, buf, size);
    }
};

TEST_F(CardSlots, BrowseAndNew) {
    static const PickerNative stub = {[] { return 1; }, CardStub::open, CardStub::save, nullptr};
    pickers_test_set_native(&stub);
    const std::vector<std::string> pats = {"*.mcd", "*.mcr", "*.mc"};
    CardStub::answer = (dir_ / "old.mcr").string();
    click("Browse");
    EXPECT_EQ(CardStub::kind, "open");
    EXPECT_EQ(CardStub::title, "Select memory card image");
    EXPECT_EQ(CardStub::label, "PS1 memory card (.mcd .mcr .mc)");
    EXPECT_EQ(CardStub::patterns, pats);
    EXPECT_EQ(std::string(m->settings.memcard_path[0]), CardStub::answer);

    CardStub::answer = (dir_ / "fresh.mcd").string();
    click("New");
    EXPECT_EQ(CardStub::kind, "save");
    EXPECT_EQ(CardStub::title, "Create new memory card");
    EXPECT_EQ(CardStub::label, "PS1 memory card (.mcd)");
    EXPECT_EQ(CardStub::patterns, pats);
    EXPECT_EQ(std::string(m->settings.memcard_path[0]), CardStub::answer);
    EXPECT_EQ(fs::file_size(CardStub::answer), MEMCARD_SIZE);

    // "New" over an existing file leaves the file and the slot alone.
    std::ofstream(dir_ / "mine.mcd") << "keep";
    CardStub::answer = (dir_ / "mine.mcd").string();
    click("New");
    EXPECT_EQ(std::string(m->settings.memcard_path[0]), (dir_ / "fresh.mcd").string());
    EXPECT_EQ(fs::file_size(dir_ / "mine.mcd"), 4u);
}

TEST_F(CardSlots, FormatFile) {
    std::vector<uint8_t> want(MEMCARD_SIZE);
    memcard_format(want.data());
    const std::string fresh = (dir_ / "new.mcd").string();
    ASSERT_EQ(didezoui_memcard_format_file(fresh.c_str()), 0);
    std::ifstream in(fresh, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, want);
    // Spot checks of the layout the card must have.
    ASSERT_EQ(got.size(), MEMCARD_SIZE);
    EXPECT_EQ(got[127], 0x0E);
    EXPECT_EQ(got[128 + 127], 0xA0);
    EXPECT_EQ(got[2048 + 127], 0x00);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 128, got.begin() + 63 * 128));
    EXPECT_EQ(got[8192], 0xFF);

    std::ofstream(dir_ / "taken.mcd") << "mine";
    const struct {
        const char* path;
    } refused[] = {{nullptr}, {""}};
    for (const auto& r : refused) EXPECT_EQ(didezoui_memcard_format_file(r.path), -1);
    EXPECT_EQ(didezoui_memcard_format_file((dir_ / "taken.mcd").c_str()), -1);
    EXPECT_EQ(fs::file_size(dir_ / "taken.mcd"), 4u);
    EXPECT_EQ(didezoui_memcard_format_file((dir_ / "no" / "such" / "x.mcd").c_str()), -1);
}

struct FakeService {
    static inline int created = 0, destroyed = 0;
    static inline bool fail = false;
    static void* create() {
        ++created;
        return fail ? nullptr : &created;
    }
    static void destroy(void*) { ++destroyed; }
    static int run(void*, const DidezoCardRequest*, char*, size_t) { return 1; }
};

TEST_F(CardSlots, CardManagerButton) {
    frames(700);
    EXPECT_EQ(ui.find("Open Memory Card Manager"), nullptr);  // no service in this system
    static const DidezoCardService service = {1, FakeService::create, FakeService::destroy, nullptr, FakeService::run, nullptr};
    m->memcard_service = &service;
    FakeService::fail = true;
    click("Open Memory Card Manager");
    EXPECT_STREQ(card_manager_ui::error_text(), "Cannot create card service");
    EXPECT_FALSE(card_manager_ui::is_open());
    FakeService::fail = false;
    click("Open Memory Card Manager");
    EXPECT_STREQ(card_manager_ui::error_text(), "");
    EXPECT_TRUE(card_manager_ui::is_open());
    m->game_running = true;
    frames(700);
    EXPECT_TRUE(ui.find("Open Memory Card Manager")->disabled());
    static const DidezoCardService later = {2, FakeService::create, FakeService::destroy, nullptr, FakeService::run, nullptr};
    m->memcard_service = &later;
    frames(700);
    EXPECT_EQ(ui.find("Open Memory Card Manager"), nullptr);
}

// Quick Mods in the untabbed layout: built-in packages never show.
struct QuickProvider {
    static inline std::vector<DidezoLauncherCModFeature> features;
    static inline std::vector<std::string> enabled;
    static int32_t count(void*) { return int32_t(features.size()); }
    static int32_t get(void*, int32_t i, DidezoLauncherCModFeature* out) {
        *out = features[size_t(i)];
        return 1;
    }
    static int32_t enable(void*, const char*, const char* id, int32_t on) {
        enabled.push_back(std::string(id) + (on ? "=1" : "=0"));
        return 1;
    }
};

DidezoLauncherCModFeature feature(const char* pkg, const char* id, const char* name) {
    DidezoLauncherCModFeature f{};
    std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
    std::snprintf(f.id, sizeof f.id, "%s", id);
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.quick_visible = 1;
    return f;
}

TEST_F(CardSlots, QuickModsSkipBuiltInPackages) {
    static LauncherSystemProfile cards = kSystemProfilePsx;
    cards.tabbed_players = 0;
    m->profile = &cards;
    m->quick_mods_offered = true;
    QuickProvider::features = {feature("fan.widescreen", "hud", "HUD fix"),
                               feature("psx.feature.rewind", "rewind", "Rewind"),
                               feature("fan.colour", "tint", "Colour tint")};
    QuickProvider::features[2].quick_visible = 0;
    static DidezoLauncherCModProvider provider{};
    provider.feature_count = QuickProvider::count;
    provider.feature_get = QuickProvider::get;
    provider.feature_enable = QuickProvider::enable;
    m->mod_provider = &provider;
    frames(1000);
    EXPECT_EQ(ui.count("##enabled"), 1);
    EXPECT_EQ(ui.count("Browse"), 2);  // both card cells
}

}  // namespace
}  // namespace launcher_memcard_slots_test
