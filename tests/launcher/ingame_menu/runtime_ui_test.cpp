#include "launcher/ingame_menu/runtime_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ingame_menu/menu_host_fixture.h"

namespace {

constexpr uint32_t kToggle = DIDEZO_RUNTIME_UI_TOGGLE, kRange = DIDEZO_RUNTIME_UI_RANGE,
                   kChoice = DIDEZO_RUNTIME_UI_CHOICE, kAction = DIDEZO_RUNTIME_UI_ACTION,
                   kText = DIDEZO_RUNTIME_UI_TEXT;

const char* const kModeLabels[] = {"Zero", "One", "Minus", "Two"};
const int32_t kModeValues[] = {0, 1, -1, 2};

DidezoRuntimeUiItem item(const char* key, const char* path, const char* label, uint32_t kind, int32_t min = 0,
                         int32_t max = 1, int32_t step = 1) {
    DidezoRuntimeUiItem it{};
    it.key = key;
    it.path = path;
    it.label = label;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

// Display holds a range, a folder row and a choice; the bad paths and the
// look-alike section must not leak into it.
std::vector<DidezoRuntimeUiItem> edge_items() {
    std::vector<DidezoRuntimeUiItem> v = {
        item("display.scale", "Display", "Scale", kRange, 1, 4, 0),
        item("adv.sharpen", "Display/Advanced", "Sharpen", kToggle),
        item("adv.deep", "Display/Advanced/Deep", "Deep", kToggle),
        item("display.mode", "Display", "Mode", kChoice, -1, 2),
        item("audio.volume", "Audio", "Volume", kRange, 0, 100, 5),
        item("bad.slash", "/Audio", "Lost", kToggle),
        item("bad.double", "Audio//X", "Lost", kToggle),
        item("other", "DisplayX", "Other", kToggle),
        item("loose", nullptr, "Loose", kAction),
    };
    v[3].choice_labels = kModeLabels;
    v[3].choice_values = kModeValues;
    v[3].choice_count = 4;
    return v;
}

struct Ui {
    DidezoRuntimeUi* ui;
    explicit Ui(DidezoRuntimeUi* u) : ui(u) {}
    ~Ui() { didezo_runtime_ui_destroy(ui); }
    operator DidezoRuntimeUi*() const { return ui; }
    DidezoRuntimeUi* operator->() const { return ui; }
};

std::vector<std::string> page_rows(const DidezoRuntimeUi* ui) {
    std::vector<std::string> rows;
    const size_t n = didezo_runtime_ui_page_entry_count(ui);
    for (size_t r = 0; r < n; ++r) {
        char name[256];
        const DidezoRuntimeUiItem* it = didezo_runtime_ui_page_entry(ui, r, name, sizeof name);
        rows.push_back(it ? it->label : std::string("[") + name + "]");
    }
    return rows;
}

std::vector<std::string> sections(const DidezoRuntimeUi* ui) {
    return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
}

}  // namespace

TEST(RuntimeUi, SectionsAndPagesFromPaths) {
    MenuHost host;
    const DidezoRuntimeUiItem four[] = {item("a", "Display", "A", kToggle), item("b", "Display/Advanced", "B", kToggle),
                                        item("c", "Display/Advanced/Deep", "C", kToggle),
                                        item("d", "Audio", "D", kToggle)};
    auto spec = host.spec(four, 4);
    Ui small(didezo_runtime_ui_create(&spec));
    EXPECT_EQ(sections(small), (std::vector<std::string>{"Display", "Audio"}));
    didezo_runtime_ui_enter_section(small, 0);
    EXPECT_EQ(page_rows(small), (std::vector<std::string>{"A", "[Advanced]"}));

    auto items = edge_items();
    spec = host.spec(items.data(), items.size());
    Ui ui(didezo_runtime_ui_create(&spec));
    ASSERT_NE(ui.ui, nullptr);
    EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Audio", "DisplayX", "Settings"}));
    didezo_runtime_ui_enter_section(ui, 0);
    EXPECT_EQ(page_rows(ui), (std::vector<std::string>{"Scale", "[Advanced]", "Mode"}));
    didezo_runtime_ui_enter_section(ui, 1);
    EXPECT_EQ(page_rows(ui), (std::vector<std::string>{"Volume"}));
    didezo_runtime_ui_enter_section(ui, 3);
    EXPECT_EQ(page_rows(ui), (std::vector<std::string>{"Loose"}));
    // Only items directly in a section count, and an absent path matches none.
    EXPECT_EQ(didezo_runtime_ui_section_item_count(ui, 0), 2u);
    EXPECT_STREQ(didezo_runtime_ui_section_item(ui, 0, 1)->key, "display.mode");
    EXPECT_EQ(didezo_runtime_ui_section_item(ui, 0, 2), nullptr);
    EXPECT_EQ(didezo_runtime_ui_section_item_count(ui, 3), 0u);

    DidezoRuntimeUiSpec none = host.spec(items.data(), 0);
    EXPECT_EQ(didezo_runtime_ui_create(&none), nullptr);
    EXPECT_EQ(didezo_runtime_ui_create(nullptr), nullptr);
}

// One walk through the menu: navigation codes and pointer presses, with the
// view and the callbacks each step leaves.
TEST(RuntimeUi, NavigationAndPointerWalk) {
    enum Ev { kKey, kPointerRows };
    struct Step {
        const char* what;
        Ev ev;
        int code, pressed, repeat;  // key; for pointer rows: press row, release row
        int result, open, in_section, section;
        const char* folder;
        int selected;
        const char* status;
        const char* log;
    };
    const Step steps[] = {
        {"closed: down does nothing", kKey, 3, 1, 0, 0, 0, 0, 0, "", 0, "", ""},
        {"closed: repeated menu does nothing", kKey, 0, 1, 1, 0, 0, 0, 0, "", 0, "", ""},
        {"menu opens on the section list", kKey, 0, 1, 0, 1, 1, 0, 0, "", 0, "", "open 1"},
        {"release is consumed", kKey, 0, 0, 0, 1, 1, 0, 0, "", 0, "", ""},
        {"repeated menu does not close", kKey, 0, 1, 1, 1, 1, 0, 0, "", 0, "", ""},
        {"up wraps to the last section", kKey, 2, 1, 0, 1, 1, 0, 3, "", 0, "", ""},
        {"down wraps to the first", kKey, 3, 1, 0, 1, 1, 0, 0, "", 0, "", ""},
        {"left on the list does nothing", kKey, 4, 1, 0, 1, 1, 0, 0, "", 0, "", ""},
        {"accept enters Display", kKey, 6, 1, 0, 1, 1, 1, 0, "", 0, "", ""},
        {"range at max stays", kKey, 5, 1, 0, 1, 1, 1, 0, "", 0, "", ""},
        {"step 0 moves by 1", kKey, 4, 1, 0, 1, 1, 1, 0, "", 0, "Saved", "set display.scale=3; changed"},
        {"up on row 0 wraps", kKey, 2, 1, 0, 1, 1, 1, 0, "", 2, "Saved", ""},
        {"unknown value counts as index 0", kKey, 5, 1, 0, 1, 1, 1, 0, "", 2, "Saved", "set display.mode=1; changed"},
        {"choice wraps left past index 0", kKey, 4, 1, 0, 1, 1, 1, 0, "", 2, "Saved", "set display.mode=0; changed"},
        {"choice wraps to the last value", kKey, 4, 1, 0, 1, 1, 1, 0, "", 2, "Saved", "set display.mode=2; changed"},
        {"up to the folder row", kKey, 2, 1, 0, 1, 1, 1, 0, "", 1, "Saved", ""},
        {"repeated accept does not enter", kKey, 6, 1, 1, 1, 1, 1, 0, "", 1, "Saved", ""},
        {"accept enters the folder", kKey, 6, 1, 0, 1, 1, 1, 0, "Advanced", 0, "Saved", ""},
        {"down to the nested folder", kKey, 3, 1, 0, 1, 1, 1, 0, "Advanced", 1, "Saved", ""},
        {"and into it", kKey, 6, 1, 0, 1, 1, 1, 0, "Advanced/Deep", 0, "Saved", ""},
        {"accept flips a toggle", kKey, 6, 1, 0, 1, 1, 1, 0, "Advanced/Deep", 0, "Saved", "set adv.deep=1; changed"},
        {"a repeat never flips it", kKey, 6, 1, 1, 1, 1, 1, 0, "Advanced/Deep", 0, "Saved", ""},
        {"right flips it back", kKey, 5, 1, 0, 1, 1, 1, 0, "Advanced/Deep", 0, "Saved", "set adv.deep=0; changed"},
        {"back leaves one folder", kKey, 1, 1, 0, 1, 1, 1, 0, "Advanced", 1, "Saved", ""},
        {"repeated back does nothing", kKey, 1, 1, 1, 1, 1, 1, 0, "Advanced", 1, "Saved", ""},
        {"back to the section's top", kKey, 1, 1, 0, 1, 1, 1, 0, "", 1, "Saved", ""},
        {"back to the section list", kKey, 1, 1, 0, 1, 1, 0, 0, "", 0, "Saved", ""},
        {"press and release on Audio", kPointerRows, 1, 1, 0, 1, 1, 1, 1, "", 0, "Saved", ""},
        {"pointer on a range only selects", kPointerRows, 0, 0, 0, 1, 1, 1, 1, "", 0, "Saved", ""},
        {"back", kKey, 1, 1, 0, 1, 1, 0, 1, "", 0, "Saved", ""},
        {"press and release on different rows", kPointerRows, 0, 2, 0, 1, 1, 0, 1, "", 0, "Saved", ""},
        {"other codes are consumed", kKey, 9, 1, 0, 1, 1, 0, 1, "", 0, "Saved", ""},
        {"back on the list closes", kKey, 1, 1, 0, 1, 0, 0, 1, "", 0, "Saved", "open 0"},
        {"reopens where the section was", kKey, 0, 1, 0, 1, 1, 0, 1, "", 0, "Saved", "open 1"},
        {"menu closes", kKey, 0, 1, 0, 1, 0, 0, 1, "", 0, "Saved", "open 0"},
    };
    MenuHost host;
    host.values = {{"display.scale", 4}, {"display.mode", 7}, {"adv.deep", 0}, {"audio.volume", 50}};
    auto items = edge_items();
    auto spec = host.spec(items.data(), items.size());
    Ui ui(didezo_runtime_ui_create(&spec));
    ASSERT_NE(ui.ui, nullptr);
    constexpr int W = 320, H = 224;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int result = 0;
        if (s.ev == kKey) {
            result = didezo_runtime_ui_handle_input(ui, s.code, s.pressed, s.repeat);
        } else {
            int x = 0, y = 0;
            menu_row_point(ui, W, H, s.code, &x, &y);
            EXPECT_EQ(didezo_runtime_ui_handle_pointer(ui, W, H, x, y, 1), 1);
            menu_row_point(ui, W, H, s.pressed, &x, &y);
            result = didezo_runtime_ui_handle_pointer(ui, W, H, x, y, 0);
        }
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(ui->open, s.open);
        EXPECT_EQ(ui->in_section, s.in_section);
        EXPECT_EQ(ui->section, size_t(s.section));
        EXPECT_STREQ(ui->folder_path, s.folder);
        EXPECT_EQ(ui->selected, size_t(s.selected));
        EXPECT_STREQ(ui->status_text, s.status);
        EXPECT_EQ(host.take_log(), s.log);
    }
    // A value change leaves "Saved" for 90 ticks.
    EXPECT_EQ(ui->status_ticks, 90u);
}

TEST(RuntimeUi, OpenCloseNotifyOnce) {
    MenuHost host;
    auto items = edge_items();
    auto spec = host.spec(items.data(), items.size());
    DidezoRuntimeUi* ui = didezo_runtime_ui_create(&spec);
    didezo_runtime_ui_open(ui);
    didezo_runtime_ui_open(ui);
    EXPECT_EQ(didezo_runtime_ui_open_section(ui, "Audio"), 1);
    EXPECT_EQ(didezo_runtime_ui_open_section(ui, "Aud"), 0);
    EXPECT_EQ(ui->in_section, 1);
    didezo_runtime_ui_close(ui);
    didezo_runtime_ui_close(ui);
    EXPECT_EQ(ui->section, 1u);  // survives closing
    EXPECT_EQ(didezo_runtime_ui_open_section(ui, "Display"), 1);
    didezo_runtime_ui_destroy(ui);
    EXPECT_EQ(host.take_log(), "open 1; open 0; open 1; open 0");

    // A Close button press closes once, from the pointer.
    DidezoRuntimeUiSpec touch = host.spec(items.data(), items.size());
    touch.flags = DIDEZO_RUNTIME_UI_FLAG_TOUCH;
    Ui t(didezo_runtime_ui_create(&touch));
    didezo_runtime_ui_open(t);
    const DidezoRuntimeUiLayout l = runtime_layout(t, 320, 224);
    const int cx = l.buttons[3].x + 2, cy = l.buttons[3].y + 2;
    didezo_runtime_ui_handle_pointer(t, 320, 224, cx, cy, 1);
    EXPECT_EQ(didezo_runtime_ui_handle_pointer(t, 320, 224, cx, cy, 0), 1);
    EXPECT_EQ(t->open, 0);
    EXPECT_EQ(didezo_runtime_ui_handle_pointer(t, 320, 224, cx, cy, 1), 0);
    EXPECT_EQ(host.take_log(), "open 1; open 0");
}

TEST(RuntimeUi, SkipDisabled) {
    MenuHost host;
    const DidezoRuntimeUiItem items[] = {item("a", "S", "A", kToggle), item("b", "S", "B", kToggle),
                                         item("c", "S", "C", kToggle), item("d", "S/F", "D", kToggle)};
    auto spec = host.spec(items, 3);
    spec.nav_flags = DIDEZO_RUNTIME_UI_NAV_SKIP_DISABLED;
    Ui ui(didezo_runtime_ui_create(&spec));
    host.disabled = {"a", "b", "c"};
    didezo_runtime_ui_open_section(ui, "S");
    EXPECT_EQ(ui->selected, 0u);
    ui->selected = 1;
    didezo_runtime_ui_handle_input(ui, 2, 1, 0);
    EXPECT_EQ(ui->selected, 1u);  // every row disabled: nothing moves
    didezo_runtime_ui_handle_input(ui, 3, 1, 0);
    EXPECT_EQ(ui->selected, 1u);
    didezo_runtime_ui_handle_input(ui, 6, 1, 0);
    EXPECT_EQ(host.take_log(), "open 1");  // a disabled item is not adjusted

    host.disabled = {"a", "c"};
    didezo_runtime_ui_leave_section(ui);
    didezo_runtime_ui_enter_section(ui, 0);
    EXPECT_EQ(ui->selected, 1u);  // the first enabled row
    didezo_runtime_ui_handle_input(ui, 3, 1, 0);
    EXPECT_EQ(ui->selected, 1u);  // a full cycle back to itself
    host.disabled = {"a"};
    didezo_runtime_ui_handle_input(ui, 3, 1, 0);
    EXPECT_EQ(ui->selected, 2u);
    didezo_runtime_ui_handle_input(ui, 3, 1, 0);
    EXPECT_EQ(ui->selected, 1u);  // over a on the wrap

    // A folder row is never disabled, so it is the first row here.
    auto folder_spec = host.spec(items, 4);
    folder_spec.nav_flags = DIDEZO_RUNTIME_UI_NAV_SKIP_DISABLED;
    Ui f(didezo_runtime_ui_create(&folder_spec));
    host.disabled = {"a", "b", "c"};
    didezo_runtime_ui_open_section(f, "S");
    EXPECT_EQ(f->selected, 3u);
    // ... and a pointer on a disabled row hits nothing.
    int x = 0, y = 0;
    menu_row_point(f, 320, 224, 0, &x, &y);
    didezo_runtime_ui_handle_pointer(f, 320, 224, x, y, 1);
    EXPECT_EQ(f->pointer_target, 0);
}

TEST(RuntimeUi, FolderLimits) {
    MenuHost host;
    const std::string n95(95, 'n'), n96(96, 'm');
    const std::string fits = "S/" + n95 + "/" + n95;       // 191 bytes below the section
    const std::string too_long = "S/" + n95 + "/" + n96;  // 192
    const std::string deep = "S/1/2/3/4/5/6/7/8/9";
    const DidezoRuntimeUiItem items[] = {item("fits", fits.c_str(), "Fits", kToggle),
                                         item("long", too_long.c_str(), "Long", kToggle),
                                         item("deep", deep.c_str(), "Deep", kToggle)};
    auto spec = host.spec(items, 3);
    Ui ui(didezo_runtime_ui_create(&spec));
    didezo_runtime_ui_open_section(ui, "S");
    ASSERT_EQ(page_rows(ui), (std::vector<std::string>{"[" + n95 + "]", "[1]"}));
    ASSERT_EQ(didezo_runtime_ui_enter_folder(ui, 0), 1);
    EXPECT_EQ(page_rows(ui), (std::vector<std::string>{"[" + n95 + "]", "[" + n96 + "]"}));
    EXPECT_EQ(didezo_runtime_ui_enter_folder(ui, 1), 0);  // over 191 bytes
    EXPECT_EQ(didezo_runtime_ui_enter_folder(ui, 0), 1);
    EXPECT_EQ(strlen(ui->folder_path), 191u);
    EXPECT_EQ(didezo_runtime_ui_enter_folder(ui, 0), 0);  // not a folder row
    EXPECT_EQ(didezo_runtime_ui_leave_folder(ui), 1);
    EXPECT_EQ(didezo_runtime_ui_leave_folder(ui), 1);
    EXPECT_EQ(didezo_runtime_ui_leave_folder(ui), 0);

    for (int level = 1; level <= 8; ++level)
        EXPECT_EQ(didezo_runtime_ui_enter_folder(ui, level == 1 ? 1 : 0), 1) << level;
    EXPECT_STREQ(ui->folder_path, "1/2/3/4/5/6/7/8");
    EXPECT_EQ(didezo_runtime_ui_enter_folder(ui, 0), 0);  // a ninth level
    char title[64];
    didezo_runtime_ui_page_title(ui, title, sizeof title);
    EXPECT_STREQ(title, "S > 1 > 2 > 3 > 4 > 5 > 6 > 7 > 8");
    didezo_runtime_ui_page_title(ui, title, 4);
    EXPECT_STREQ(title, "");
    didezo_runtime_ui_page_title(ui, title, 12);
    EXPECT_LT(strlen(title), 12u);
    for (int level = 8; level >= 1; --level) ASSERT_EQ(didezo_runtime_ui_leave_folder(ui), 1);
    EXPECT_EQ(ui->selected, 1u);  // back on the row that held the folder
}

TEST(RuntimeUi, StatusConfirmAndCuts) {
    MenuHost host;
    const DidezoRuntimeUiItem items[] = {item("name", "S", "Name", kText), item("go", "S", "Go", kAction),
                                         item("go", "T", "Same key elsewhere", kAction)};
    auto spec = host.spec(items, 3);
    Ui ui(didezo_runtime_ui_create(&spec));

    const std::string long_text(400, 'x');
    didezo_runtime_ui_set_status(ui, long_text.c_str());
    EXPECT_EQ(strlen(ui->status_text), 47u);
    EXPECT_EQ(ui->status_ticks, 180u);
    didezo_runtime_ui_set_status(ui, nullptr);
    EXPECT_EQ(ui->status_ticks, 0u);
    didezo_runtime_ui_set_toast(ui, long_text.c_str(), long_text.c_str());
    EXPECT_EQ(strlen(ui->toast_title), 95u);
    EXPECT_EQ(strlen(ui->toast_body), 319u);
    EXPECT_EQ(didezo_runtime_ui_toast_visible(ui), 1);
    didezo_runtime_ui_set_toast(ui, "", nullptr);
    EXPECT_EQ(didezo_runtime_ui_toast_visible(ui), 0);

    // Confirmation by key: the prompt, then the second press while it shows.
    EXPECT_EQ(didezo_runtime_ui_confirm(ui, &items[1], nullptr), 0);
    EXPECT_STREQ(ui->status_text, "Press again to confirm");
    EXPECT_EQ(ui->status_ticks, 180u);
    EXPECT_EQ(didezo_runtime_ui_confirm(ui, &items[2], "Again"), 1);
    EXPECT_EQ(ui->pending_confirm, nullptr);
    EXPECT_EQ(didezo_runtime_ui_confirm(ui, &items[1], "Again"), 0);
    ui->status_ticks = 0;  // expired
    EXPECT_EQ(didezo_runtime_ui_confirm(ui, &items[1], "Again"), 0);
    EXPECT_STREQ(ui->status_text, "Again");
    didezo_runtime_ui_close(ui);  // drops the prompt with its status line
    EXPECT_EQ(ui->pending_confirm, nullptr);
    EXPECT_EQ(ui->status_ticks, 0u);

    // Text entry: the buffer holds at most 127 bytes; a commit saves.
    host.texts["name"] = std::string(300, 'a');
    didezo_runtime_ui_open_section(ui, "S");
    didezo_runtime_ui_handle_input(ui, 6, 1, 0);
    EXPECT_EQ(didezo_runtime_ui_wants_text_input(ui), 1);
    EXPECT_EQ(strlen(ui->text_buffer), 127u);
    EXPECT_EQ(didezo_runtime_ui_commit_text(ui, &items[0], "Ann"), 1);
    EXPECT_STREQ(ui->status_text, "Saved");
    EXPECT_EQ(ui->status_ticks, 90u);
    DidezoRuntimeUiRow row;
    ASSERT_EQ(didezo_runtime_ui_view_row(ui, 0, &row), 1);
    EXPECT_STREQ(row.value, "Ann");
    ASSERT_EQ(didezo_runtime_ui_view_row(ui, 1, &row), 1);
    EXPECT_STREQ(row.value, ">");
    EXPECT_EQ(didezo_runtime_ui_view_row(ui, 2, &row), 0);

    // An action without a confirmation acts at once and shows "Done".
    ui->selected = 1;
    didezo_runtime_ui_handle_input(ui, 6, 1, 0);
    EXPECT_STREQ(ui->status_text, "Done");
    EXPECT_EQ(ui->status_ticks, 90u);
    host.action_result = 0;
    didezo_runtime_ui_set_status(ui, nullptr);
    didezo_runtime_ui_handle_input(ui, 6, 1, 0);
    EXPECT_EQ(ui->status_ticks, 0u);  // a refused action shows nothing
    EXPECT_EQ(host.take_log(), "open 1; text name=Ann; changed; action go; action go");

    didezo_runtime_ui_set_backdrop(ui, 2.0f, -1.0f);
    EXPECT_EQ(ui->backdrop_dim, 1.0f);
    EXPECT_EQ(ui->panel_alpha, 0.0f);
}

TEST(RuntimeUi, ValueTexts) {
    MenuHost host;
    const char* const labels[] = {"Low", "High"};
    DidezoRuntimeUiItem items[] = {item("t", "S", "T", kToggle), item("r", "S", "R", kRange, 0, 9),
                                   item("c", "S", "C", kChoice, 5, 6), item("n", "S", "N", kChoice, 0, 3),
                                   item("missing", "S", "M", kRange)};
    items[2].choice_labels = labels;
    items[2].choice_count = 2;
    auto spec = host.spec(items, 5);
    Ui ui(didezo_runtime_ui_create(&spec));
    didezo_runtime_ui_open_section(ui, "S");
    struct Case {
        const char* key;
        int32_t value;
        const char* text;
    };
    const Case cases[] = {{"t", 1, "On"},  {"t", 0, "Off"}, {"r", -3, "-3"}, {"c", 6, "High"},
                          {"c", 4, "?"},   {"c", 7, "?"},   {"n", 2, "2"},   {"missing", 0, "?"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.value));
        if (std::string(c.key) != "missing") host.values[c.key] = c.value;
        size_t row = 0;
        while (std::string(items[row].key) != c.key) ++row;
        DidezoRuntimeUiRow r;
        ASSERT_EQ(didezo_runtime_ui_view_row(ui, row, &r), 1);
        EXPECT_STREQ(r.value, c.text);
    }
}

TEST(RuntimeUi, NullModel) {
    EXPECT_EQ(didezo_runtime_ui_is_open(nullptr), 0);
    didezo_runtime_ui_open(nullptr);
    didezo_runtime_ui_close(nullptr);
    didezo_runtime_ui_enter_section(nullptr, 0);
    EXPECT_EQ(didezo_runtime_ui_open_section(nullptr, "S"), 0);
    didezo_runtime_ui_leave_section(nullptr);
    EXPECT_EQ(didezo_runtime_ui_enter_folder(nullptr, 0), 0);
    EXPECT_EQ(didezo_runtime_ui_leave_folder(nullptr), 0);
    char buf[16] = "x";
    didezo_runtime_ui_page_title(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(didezo_runtime_ui_page_entry_count(nullptr), 0u);
    EXPECT_EQ(didezo_runtime_ui_page_entry(nullptr, 0, buf, sizeof buf), nullptr);
    EXPECT_EQ(didezo_runtime_ui_section_item_count(nullptr, 0), 0u);
    EXPECT_EQ(didezo_runtime_ui_section_item(nullptr, 0, 0), nullptr);
    EXPECT_EQ(didezo_runtime_ui_item_enabled(nullptr, nullptr), 0);
    int32_t v = 0;
    EXPECT_EQ(didezo_runtime_ui_current_value(nullptr, nullptr, &v), 0);
    didezo_runtime_ui_adjust_current(nullptr, 1, 1, 0);
    EXPECT_EQ(didezo_runtime_ui_confirm(nullptr, nullptr, nullptr), 0);
    didezo_runtime_ui_current_text(nullptr, nullptr, buf, sizeof buf);
    EXPECT_EQ(didezo_runtime_ui_commit_text(nullptr, nullptr, "x"), 0);
    EXPECT_EQ(didezo_runtime_ui_wants_text_input(nullptr), 0);
    didezo_runtime_ui_set_backdrop(nullptr, 0, 0);
    didezo_runtime_ui_set_status(nullptr, "x");
    didezo_runtime_ui_set_toast(nullptr, "x", "y");
    EXPECT_EQ(didezo_runtime_ui_toast_visible(nullptr), 0);
    EXPECT_EQ(didezo_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(didezo_runtime_ui_handle_pointer(nullptr, 10, 10, 0, 0, 1), 0);
    EXPECT_EQ(didezo_runtime_ui_view_row_count(nullptr), 0u);
    EXPECT_EQ(didezo_runtime_ui_view_selected_row(nullptr), 0u);
    DidezoRuntimeUiRow row;
    EXPECT_EQ(didezo_runtime_ui_view_row(nullptr, 0, &row), 0);
    EXPECT_EQ(runtime_layout(nullptr, 640, 480).scale, 0);
    uint32_t px = 0x12345678;
    didezo_runtime_ui_render_argb8888(nullptr, &px, 1, 1, 4);
    EXPECT_EQ(px, 0x12345678u);
    didezo_runtime_ui_destroy(nullptr);
}

// Touch layout: the "-" and "+" boxes step a value, a plain press on a
// toggle or action row acts, and the Back/Up/Down buttons navigate.
TEST(RuntimeUi, TouchTargets) {
    MenuHost host;
    const DidezoRuntimeUiItem items[] = {item("vol", "S", "Volume", kRange, 0, 100, 5),
                                         item("fps", "S", "FPS", kToggle), item("go", "S", "Go", kAction),
                                         item("sub", "S/F", "Sub", kToggle)};
    auto spec = host.spec(items, 4);
    spec.flags = DIDEZO_RUNTIME_UI_FLAG_TOUCH;
    Ui ui(didezo_runtime_ui_create(&spec));
    host.values = {{"vol", 50}, {"fps", 0}, {"sub", 0}};
    constexpr int W = 640, H = 480;
    const DidezoRuntimeUiLayout l0 = runtime_layout(ui, W, H);
    const int s = l0.scale, right = l0.panel_x + l0.panel_w - l0.pad;
    const int plus_x = right - 22 * s;
    // "50" is two characters wide.
    const int minus_x = plus_x - 22 * s - (6 * 2 + 8) * s;
    auto tap = [&](int x, int y) {
        didezo_runtime_ui_handle_pointer(ui, W, H, x, y, 1);
        didezo_runtime_ui_handle_pointer(ui, W, H, x, y, 0);
    };
    auto button = [&](int b) {
        const DidezoRuntimeUiLayout l = runtime_layout(ui, W, H);
        tap(l.buttons[b].x + 1, l.buttons[b].y + 1);
    };
    auto row_y = [&](int i) { return l0.header_h - s + i * l0.row_h + 2; };
    struct Step {
        const char* what;
        int x, y, button;  // button >= 0: a layout button instead of a point
        int in_section, selected;
        const char* folder;
        const char* log;
    };
    didezo_runtime_ui_open(ui);
    host.take_log();
    int rx = 0, ry = 0;
    menu_row_point(ui, W, H, 0, &rx, &ry);
    const Step steps[] = {
        {"a section row enters it", rx, ry, -1, 1, 0, "", ""},
        {"plus", plus_x + 2, row_y(0), -1, 1, 0, "", "set vol=55; changed"},
        {"minus", minus_x + 2, row_y(0), -1, 1, 0, "", "set vol=50; changed"},
        {"a toggle row flips", rx, row_y(1) + 4 * s, -1, 1, 1, "", "set fps=1; changed"},
        {"an action row acts", rx, row_y(2) + 4 * s, -1, 1, 2, "", "action go"},
        {"a folder row enters", rx, row_y(3) + 4 * s, -1, 1, 0, "F", ""},
        {"Back leaves the folder", 0, 0, 0, 1, 3, "", ""},
        {"Up", 0, 0, 1, 1, 2, "", ""},
        {"Down", 0, 0, 2, 1, 3, "", ""},
        {"outside the panel nothing", 2, 2, -1, 1, 3, "", ""},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        if (st.button >= 0)
            button(st.button);
        else
            tap(st.x, st.y);
        EXPECT_EQ(ui->in_section, st.in_section);
        EXPECT_EQ(ui->selected, size_t(st.selected));
        EXPECT_STREQ(ui->folder_path, st.folder);
        EXPECT_EQ(host.take_log(), st.log);
    }
    // A plain move or a zero-sized target drops a press.
    didezo_runtime_ui_handle_pointer(ui, W, H, rx, row_y(1), 1);
    EXPECT_EQ(didezo_runtime_ui_handle_pointer(ui, W, H, rx, row_y(1), -1), 1);
    EXPECT_EQ(ui->pointer_down, 0);
    didezo_runtime_ui_handle_pointer(ui, W, H, rx, row_y(1), 1);
    EXPECT_EQ(didezo_runtime_ui_handle_pointer(ui, 0, H, rx, row_y(1), 0), 1);
    EXPECT_EQ(ui->pointer_down, 0);
    EXPECT_EQ(host.take_log(), "");
}
