// The binding card and the keyboard-profile row in a real window, over binding
// files in a temporary folder, and the texts of gamepad binding codes.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "launcher/launcher_bindings.h"
#include "launcher/launcher_kb_profiles.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/screens/launcher_binding_tables.h"
#include "launcher/screens/launcher_kb_profile_row.h"
#include "launcher/screens/launcher_screen_text.h"
#include "support/config_fixtures.h"
#include "support/launcher_screen_harness.h"
#include "support/scoped_env.h"

namespace {

using kxtest::ScopedEnv;
using kxtest::TempDir;

TEST(PadLabel, Codes) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "(unbound)"},    {-4, "(unbound)"},   {1000, "(unbound)"}, {1, "a"},          {5, "select"},
        {8, "l3"},           {9, "r3"},           {10, "l1"},          {11, "r1"},        {1005, "a + x"},
        {101, "leftx+"},     {100, "leftx-"},     {103, "lefty+"},     {999, "axis+"},    {99, "button"},
        {1000 + (1 << 4) + (1 << 9), "select + l1"},
    };
    for (const auto& c : cases) {
        char out[96];
        settings_pad_label(c.code, out, sizeof out);
        EXPECT_STREQ(out, c.text) << c.code;
    }
    // A chord of every button stops within the label buffer.
    char out[96];
    settings_pad_label(0x7fffffff, out, sizeof out);
    EXPECT_LE(std::strlen(out), 95u);
    char tiny[4];
    settings_pad_label(1005, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "a +");
}

struct Txt {
    std::string text;
    const float* colour;
    float x0, y0;
};
std::vector<Txt> g_texts;
void on_text(const char* t, const float* c, float x0, float y0, float, float) { g_texts.push_back({t, c, x0, y0}); }
const Txt* text_of(const std::string& prefix) {
    for (const Txt& t : g_texts)
        if (t.text.compare(0, prefix.size(), prefix) == 0) return &t;
    return nullptr;
}
std::vector<Txt> muted_texts(const LauncherTheme& th) {
    std::vector<Txt> out;
    for (const Txt& t : g_texts)
        if (t.colour == th.text_muted) out.push_back(t);
    return out;
}

// A window on the controller view of player 1, with binding files of its own.
class Card {
public:
    explicit Card(int width = 1100, int height = 1000) {
        why = h.open(width, height);
        env.set("KESTRIX_KEYBOARD_PROFILES_DIR", (dir.path() / "profiles").c_str());
        h.model->view = 2;
        h.model->player_count = 2;
        launcher_binds_load(h.model.get(), (dir.path() / "config.ini").c_str(), (dir.path() / "keybinds.ini").c_str());
        g_texts.clear();
        rui_set_text_probe(on_text);
        binding_tables_test_reset();
        kb_profile_test_reset();
    }
    ~Card() {
        rui_set_text_probe(nullptr);
        binding_tables_test_set_picker(nullptr);
    }
    // Runs the view scrolled to its end, where the keyboard profile row sits
    // below the source card.
    int run_scrolled(const std::function<void(int)>& each_frame) {
        return h.run([&](int f) {
            for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                if (w->Active && std::strstr(w->Name, "/body_")) ImGui::SetScrollY(w, 1e6f);
            each_frame(f);
        });
    }
    const kxtest::ScreenItem* item(int f, const std::string& label) const {
        for (const kxtest::ScreenItem& it : h.items(f))
            if (it.label == label) return &it;
        return nullptr;
    }
    void click(const kxtest::ScreenItem* it, int button = SDL_BUTTON_LEFT) {
        const float r = h.platform.pixel_ratio;
        h.click(it->cx() * r, it->cy() * r, button);
    }
    void hover(const kxtest::ScreenItem* it) {
        const float r = h.platform.pixel_ratio;
        h.move(it->cx() * r, it->cy() * r);
    }
    std::string why;
    kxtest::LauncherScreenHarness h;
    TempDir dir;
    ScopedEnv env;
};

#define CARD_OR_SKIP(card) \
    if (!(card).why.empty()) GTEST_SKIP() << (card).why

TEST(BindingCard, TableBySource) {
    const struct {
        int source;
        const char* guid;
        const char* heading;
    } cases[] = {
        {2, "03000000aaaa00000000000000000009", "GAMEPAD BINDINGS - PLAYER 1"},
        {2, "", "KEYBOARD BINDINGS - PLAYER 1"},  // a gamepad without a GUID
        {1, "", "KEYBOARD BINDINGS - PLAYER 1"},
    };
    for (const auto& c : cases) {
        Card card;
        CARD_OR_SKIP(card);
        card.h.model->settings.input_source[0] = c.source;
        std::snprintf(card.h.model->settings.device_guid[0], 40, "%s", c.guid);
        bool seen = false;
        card.h.run([&](int f) {
            if (f == 1) {
                const Txt* t = text_of(c.heading);
                seen = t && t->colour == card.h.theme.heading;
                card.h.quit();
            }
            g_texts.clear();
        });
        EXPECT_TRUE(seen) << c.heading;
    }
}

// Cells fill column by column in display order; the column count follows the width.
TEST(BindingCard, ColumnsAndOrder) {
    const char* const kNames[24] = {"Up",       "Down",         "Left",         "Right",        "L-Stick Up",
                                    "L-Stick Down", "L-Stick Left", "L-Stick Right", "Cross",      "Circle",
                                    "Square",   "Triangle",     "R-Stick Up",   "R-Stick Down", "R-Stick Left",
                                    "R-Stick Right", "L1",      "L2",           "R1",           "R2",
                                    "Start",    "Select",       "L3",           "R3"};
    const struct {
        bool pad;
        int window, cols;
    } cases[] = {{true, 400, 1}, {true, 700, 2}, {true, 1100, 3}, {false, 420, 1}, {false, 1000, 2}};
    for (const auto& c : cases) {
        Card card(c.window, 1000);
        CARD_OR_SKIP(card);
        card.h.model->settings.input_source[0] = c.pad ? 2 : 1;
        if (c.pad) std::snprintf(card.h.model->settings.device_guid[0], 40, "03000000aaaa00000000000000000009");
        std::map<int, int> per_column;
        std::vector<std::string> order;
        card.h.run([&](int f) {
            if (f == 1) {
                for (const Txt& t : muted_texts(card.h.theme))
                    if (std::find(std::begin(kNames), std::end(kNames), t.text) != std::end(kNames)) {
                        order.push_back(t.text);
                        ++per_column[int(t.x0)];
                    }
                card.h.quit();
            }
            g_texts.clear();
        });
        EXPECT_EQ(int(per_column.size()), c.cols) << c.window;
        const int rows = (24 + c.cols - 1) / c.cols;
        for (const auto& [x, n] : per_column) EXPECT_EQ(n, rows) << c.window;
        // Drawn row by row: row r shows positions r, r + rows, r + 2 rows.
        std::vector<std::string> want;
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < c.cols; ++col)
                if (r + col * rows < 24) want.push_back(kNames[r + col * rows]);
        EXPECT_EQ(order, want) << c.window;
    }
}

// A held pad at the click: the cell waits for release, then for an input.
TEST(BindingCard, HeldPadWaitsForRelease) {
    Card card;
    CARD_OR_SKIP(card);
    const SDL_JoystickID pad = card.h.attach_pad("Held Pad", 0x4444, 0x5555);
    ASSERT_TRUE(pad);
    char guid[40];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(pad), guid, sizeof guid);
    launcher_model_set_source(card.h.model.get(), 0, 2, int(pad), "Held Pad", guid);
    std::vector<std::string> seen;
    std::string line;
    card.h.run([&](int f) {
        if (f == 1) {
            card.h.pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH, true);
        } else if (f == 3) {
            const kxtest::ScreenItem* first = nullptr;
            for (const kxtest::ScreenItem& it : card.h.items(3))
                if (it.label.size() > 5 && it.label.compare(it.label.size() - 5, 5, "##pad") == 0) {
                    first = &it;
                    break;
                }
            if (!first) return card.h.quit();
            card.click(first);
        } else if (f == 4) {
            card.h.release();
        } else if (f == 8) {
            if (card.h.find(8, "[ release button... ]##pad")) seen.push_back("release");
            if (const Txt* t = text_of("Release Button")) line = t->text;
            card.h.pad_button(pad, SDL_GAMEPAD_BUTTON_SOUTH, false);
        } else if (f == 12) {
            if (card.h.find(12, "[ press a button... ]##pad")) seen.push_back("press");
            if (const Txt* t = text_of("Map an input to Up")) seen.push_back(t->text);
            card.h.key(SDLK_ESCAPE, true);
        } else if (f == 14) {
            card.h.quit();
        }
        g_texts.clear();
    });
    EXPECT_EQ(line, "Release Button (Esc cancels, Backspace unbinds)");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "release");
    EXPECT_EQ(seen[1], "press");
    EXPECT_EQ(seen[2], "Map an input to Up (Esc cancels, Backspace unbinds)");
    EXPECT_FALSE(card.h.model->capturing);
}

// The key of Cross also on Circle's alternate: both name the other, and a
// right click clears the alternate.
TEST(BindingCard, KeyBoundTwice) {
    Card card;
    CARD_OR_SKIP(card);
    card.h.model->settings.input_source[0] = 1;
    launcher_binds_set_button_slot(card.h.model.get(), 1, 5, 1, SDL_SCANCODE_X);
    std::string cross_tip, circle_tip, after;
    card.h.run([&](int f) {
        const kxtest::ScreenItem* cross = card.item(f, "X##0");
        const kxtest::ScreenItem* circle = card.item(f, "X##1");
        if (f == 1) {
            if (!cross || !circle) return card.h.quit();
            card.hover(cross);
        } else if (f == 3) {
            if (cross) cross_tip = cross->tooltip;
            if (circle) card.hover(circle);
        } else if (f == 5) {
            if (circle) circle_tip = circle->tooltip;
            if (circle) card.click(circle, SDL_BUTTON_RIGHT);
        } else if (f == 6) {
            card.h.release();
        } else if (f == 8) {
            after = card.h.model->alt_key_labels[0][5];
            card.h.quit();
        }
    });
    EXPECT_EQ(cross_tip,
              "Primary bind: X\nAlso bound to: Circle\nClick to rebind (key or mouse button), right-click to clear");
    EXPECT_EQ(circle_tip,
              "Alternate bind: X\nAlso bound to: Cross\nClick to rebind (key or mouse button), right-click to clear");
    EXPECT_EQ(after, "(unbound)");
}

TEST(BindingCard, KeyCaptureLine) {
    Card card;
    CARD_OR_SKIP(card);
    card.h.model->settings.input_source[0] = 1;
    std::string line, cell;
    card.h.run([&](int f) {
        if (f == 1) {
            const kxtest::ScreenItem* up_alt = nullptr;
            for (const kxtest::ScreenItem& it : card.h.items(1))
                if (it.label == "-##1") {
                    up_alt = &it;
                    break;
                }
            if (!up_alt) return card.h.quit();
            card.click(up_alt);
        } else if (f == 2) {
            card.h.release();
        } else if (f == 5) {
            if (const Txt* t = text_of("Map ")) line = t->text;
            if (card.h.find(5, "[ press... ]##1")) cell = "captured";
            card.h.key(SDLK_ESCAPE, true);
        } else if (f == 7) {
            card.h.quit();
        }
        g_texts.clear();
    });
    EXPECT_EQ(line, "Map an alternate key / mouse button to Up (Esc cancels, Backspace unbinds)");
    EXPECT_EQ(cell, "captured");
}

// Save Profile: its own line below 620, the right edge from 620; the
// confirmation lasts 2.5 s.
TEST(BindingCard, SaveProfile) {
    for (const int window : {560, 1000}) {
        Card card(window, 1000);
        CARD_OR_SKIP(card);
        card.h.time_step = 0.5f;
        card.h.model->settings.input_source[0] = 2;
        std::snprintf(card.h.model->settings.device_guid[0], 40, "03000000aaaa00000000000000000009");
        float map_y = -1, save_y = -2, save_x1 = 0, right = 0;
        std::vector<int> shown;
        card.h.run([&](int f) {
            if (f == 1) {
                // One column of 24 rows: scroll the buttons under the table into view.
                card.h.move(200, 300);
                SDL_Event e{};
                e.type = SDL_EVENT_MOUSE_WHEEL;
                e.wheel.windowID = SDL_GetWindowID(card.h.platform.window);
                e.wheel.y = -40;
                e.wheel.mouse_x = 200, e.wheel.mouse_y = 300;
                SDL_PushEvent(&e);
            } else if (f == 3) {
                const kxtest::ScreenItem* map = card.h.find(3, "Map All Bindings");
                const kxtest::ScreenItem* save = card.h.find(3, "Save Profile");
                if (!map || !save) return card.h.quit();
                map_y = map->y0, save_y = save->y0, save_x1 = save->x1;
                EXPECT_FLOAT_EQ(save->x1 - save->x0, 120);
                for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
                    if (w->Active && std::strstr(w->Name, "cfg_binds")) right = w->WorkRect.Max.x;
                card.click(save);
            } else if (f == 4) {
                card.h.release();
            } else if (f >= 5 && f <= 14) {
                if (const Txt* t = text_of("Input Profile Saved!"); t && t->colour == card.h.theme.heading)
                    shown.push_back(f);
                if (f == 14) card.h.quit();
            }
            g_texts.clear();
        });
        if (window < 620) {
            EXPECT_GT(save_y, map_y) << window;
        } else {
            EXPECT_FLOAT_EQ(save_y, map_y) << window;
            EXPECT_NEAR(save_x1, right, 1.0f) << window;
        }
        ASSERT_FALSE(shown.empty()) << window;
        // 0.5 s a frame: shown on 5 or 6 frames in a row, then gone.
        EXPECT_LE(shown.back() - shown.front() + 1, 6) << window;
        EXPECT_GE(shown.back() - shown.front() + 1, 4) << window;
        EXPECT_LT(shown.back(), 14) << window;
    }
}

TEST(BindingCard, LoadFromFile) {
    const struct {
        bool profile;
        const char* message;
        bool error;
    } cases[] = {{false, "Not a keybinds profile; keys unchanged.", true}, {true, "Input Profile Loaded!", false}};
    for (const auto& c : cases) {
        Card card;
        CARD_OR_SKIP(card);
        card.h.model->settings.input_source[0] = 1;
        std::string asked;
        std::filesystem::path file;
        if (c.profile) {
            launcher_binds_set_button_slot(card.h.model.get(), 1, 6, 0, SDL_SCANCODE_K);
            file = card.dir.path() / "mine.ini";
            std::filesystem::copy_file(card.dir.path() / "keybinds.ini", file);
            launcher_binds_reset_player(card.h.model.get(), 1);
        } else {
            file = card.dir.write("junk.ini", "hello\n");
        }
        binding_tables_test_set_picker([&](const char* title, const char* pattern, const char* label) {
            asked = std::string(title) + "|" + pattern + "|" + label;
            return file.string();
        });
        const Txt* got = nullptr;
        Txt copy;
        card.run_scrolled([&](int f) {
            if (f == 2) {  // the cards settle in the first frame
                const kxtest::ScreenItem* load = card.h.find(2, "Load from file");
                if (!load) return card.h.quit();
                EXPECT_FLOAT_EQ(load->x1 - load->x0, 140);
                card.click(load);
            } else if (f == 3) {
                card.h.release();
            } else if (f == 6) {
                if ((got = text_of(c.message))) copy = *got;
                card.h.quit();
            }
            g_texts.clear();
        });
        EXPECT_EQ(asked, "Load keyboard profile|*.ini|Keybinds profile (*.ini)");
        ASSERT_NE(got, nullptr) << c.message;
        EXPECT_EQ(copy.colour, c.error ? card.h.theme.warn : card.h.theme.heading);
        EXPECT_STREQ(card.h.model->key_labels[0][6], c.profile ? "K" : "X");
    }
}

// Profiles other than PS1: Auto Map steps through the buttons, one capture each.
TEST(BindingCard, OtherProfileAutoMap) {
    static LauncherSystemProfile other = kSystemProfilePsx;
    other.id = "other";
    other.pad_modes = nullptr;
    other.pad_mode_count = 0;
    other.binding_slots = 1;
    Card card;
    CARD_OR_SKIP(card);
    card.h.model->profile = &other;
    card.h.model->settings.input_source[0] = 1;
    std::string heading, first, second;
    bool capturing_first = false;
    card.h.run([&](int f) {
        if (f == 1) {
            if (const Txt* t = text_of("KEYBOARD BINDINGS - PLAYER 1")) heading = t->text;
            const kxtest::ScreenItem* start = card.item(1, "Auto Map All");
            if (!start) return card.h.quit();
            card.click(start);
        } else if (f == 2) {
            card.h.release();
        } else if (f == 5) {
            if (const Txt* t = text_of("Auto Map 1/"); t && t->colour == card.h.theme.accent) first = t->text;
            capturing_first = card.h.find(5, "[ press a key... ]##0") != nullptr;
            card.h.key(SDLK_K, true);
        } else if (f == 6) {
            card.h.key(SDLK_K, false);
        } else if (f == 9) {
            if (const Txt* t = text_of("Auto Map 2/")) second = t->text;
            card.h.quit();
        }
        g_texts.clear();
    });
    EXPECT_EQ(heading, "KEYBOARD BINDINGS - PLAYER 1");
    EXPECT_EQ(first, "Auto Map 1/24 - press Up");
    EXPECT_TRUE(capturing_first);
    EXPECT_EQ(second, "Auto Map 2/24 - press Down");
    EXPECT_STREQ(card.h.model->key_labels[0][0], "K");
}

TEST(KbProfileRow, CodeMessages) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {1, "Not a profile name."},
        {2, "Default is built in. It cannot be replaced, renamed or deleted."},
        {3, "A profile of that name exists."},
        {4, "That profile is no longer in the folder."},
        {5, "That file holds no keys; keys unchanged."},
        {6, "The profile could not be read or written."},
        {-1, "The profile could not be read or written."},
    };
    for (const auto& c : cases) EXPECT_STREQ(kb_profile_code_message(c.code), c.text) << c.code;
}

// Drives the row through one scripted list of steps, one every few frames.
struct Step {
    const char* click;      // a label to click (null: none)
    const char* name;       // then typed into the open dialog's field (null: none)
    std::function<void(Card&, int)> check;
};

void run_steps(Card& card, const std::vector<Step>& steps) {
    size_t i = 0;
    int phase = 0;
    card.run_scrolled([&](int f) {
        if (f == 0) return;
        if (i >= steps.size()) return card.h.quit();
        const Step& s = steps[i];
        if (phase == 0) {
            if (s.click) {
                const kxtest::ScreenItem* it = card.item(f, s.click);
                if (!it) {
                    ADD_FAILURE() << "no item " << s.click << " at step " << i;
                    return card.h.quit();
                }
                card.click(it);
            }
            phase = 1;
        } else if (phase == 1) {
            card.h.release();
            phase = 2;
        } else if (phase == 2) {
            // Typed once the click has opened its dialog.
            if (s.name) kb_profile_test_set_name(s.name);
            phase = 3;
        } else if (phase < 5) {
            ++phase;
        } else {
            if (s.check) s.check(card, f);
            ++i;
            phase = 0;
        }
        g_texts.clear();
    });
}

TEST(KbProfileRow, SaveRenameAndInUse) {
    Card card;
    CARD_OR_SKIP(card);
    card.h.model->settings.input_source[0] = 1;
    // Keys of their own, so only a saved profile matches them.
    launcher_binds_set_button_slot(card.h.model.get(), 1, 6, 0, SDL_SCANCODE_K);
    const LauncherTheme& th = card.h.theme;
    std::vector<Step> steps = {
        {nullptr, nullptr,
         [&](Card& c, int f) {
             EXPECT_STREQ(kb_profile_view().selected, "Default");
             EXPECT_NE(text_of("Keys in use: not saved as a profile"), nullptr);
             const kxtest::ScreenItem* rename = c.item(f, "Rename");
             const kxtest::ScreenItem* del = c.item(f, "Delete");
             ASSERT_TRUE(rename && del);
             EXPECT_TRUE(rename->disabled());
             EXPECT_TRUE(del->disabled());
         }},
        {"Save as...", "default",
         [&](Card& c, int f) {
             const Txt* t = text_of("Default is built in and cannot be replaced.");
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->colour, th.warn);
             // "Default" is listed, so the confirm button offers to replace it, disabled.
             const kxtest::ScreenItem* save = c.item(f, "Replace");
             ASSERT_NE(save, nullptr);
             EXPECT_TRUE(save->disabled());
         }},
        {nullptr, "a/b",
         [&](Card&, int) {
             const Txt* t = text_of("Use letters, digits, spaces and - _ . ( ) +  (32 at most).");
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->colour, th.warn);
         }},
        {nullptr, "  Racing ", nullptr},
        {"Save", nullptr,
         [&](Card&, int) {
             const Txt* t = text_of("Profile saved: Racing");
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->colour, th.heading);
             EXPECT_STREQ(kb_profile_view().selected, "Racing");
             EXPECT_STREQ(kb_profile_view().in_use, "Racing");
         }},
        {"Save as...", "RACING",
         [&](Card& c, int f) {
             const Txt* t = text_of("A profile of that name exists. Saving replaces its keys.");
             ASSERT_NE(t, nullptr);
             EXPECT_EQ(t->colour, th.text_muted);
             const kxtest::ScreenItem* replace = c.item(f, "Replace");
             ASSERT_NE(replace, nullptr);
             EXPECT_FALSE(replace->disabled());
         }},
        {"Replace", nullptr,
         [&](Card&, int) {
             EXPECT_NE(text_of("Profile saved: Racing"), nullptr);
             EXPECT_STREQ(kb_profile_view().selected, "Racing");
             EXPECT_EQ(kb_profile_view().count, 2);
         }},
        {"Rename", "racing",
         [&](Card& c, int f) {
             const kxtest::ScreenItem* rename = nullptr;
             for (const kxtest::ScreenItem& it : c.h.items(f))
                 if (it.label == "Rename" && it.x1 - it.x0 == 120) rename = &it;
             ASSERT_NE(rename, nullptr);
             EXPECT_FALSE(rename->disabled());  // its own name in another case
         }},
        {"Cancel", nullptr, nullptr},
        {nullptr, nullptr,
         [&](Card& c, int) {
             // Binding a key changes the hash: the row re-reads what is in use.
             launcher_binds_set_button_slot(c.h.model.get(), 1, 4, 0, SDL_SCANCODE_P);
         }},
        {nullptr, nullptr,
         [&](Card&, int) {
             EXPECT_STREQ(kb_profile_view().in_use, "");
             EXPECT_NE(text_of("Keys in use: not saved as a profile"), nullptr);
             EXPECT_STREQ(kb_profile_view().selected, "Racing");
         }},
    };
    run_steps(card, steps);
}

TEST(KbProfileRow, DefaultCannotBeDeleted) {
    Card card;
    CARD_OR_SKIP(card);
    card.h.model->settings.input_source[0] = 1;
    std::string tip;
    card.run_scrolled([&](int f) {
        if (f == 2) {  // the cards settle in the first frame
            const kxtest::ScreenItem* del = card.item(2, "Delete");
            if (!del) return card.h.quit();
            card.hover(del);
        } else if (f == 4) {
            if (const kxtest::ScreenItem* del = card.item(4, "Delete")) tip = del->tooltip;
            card.h.quit();
        }
    });
    EXPECT_EQ(tip, "Default is built in. It cannot be renamed or deleted.");
}

}  // namespace
