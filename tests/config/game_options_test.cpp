#include "config/game_options.h"

#include <gtest/gtest.h>

#include <toml.hpp>

#include "support/config_fixtures.h"

namespace fs = std::filesystem;
using KestrixV4::GameOption;

namespace {

enum class OptionsFails { No, Exactly, MissingKey, WrongType, Syntax };

struct OptionsCase {
    const char* name;
    std::string toml;
    std::vector<GameOption> expected = {};
    OptionsFails fails = OptionsFails::No;
    std::string error = "";
};

GameOption opt(std::string name, uint32_t addr, uint32_t size, uint32_t pc = 0, bool range = false, int64_t min = 0,
               int64_t max = 0) {
    return GameOption{std::move(name), addr, size, pc, range, min, max};
}

void expect_same(const std::vector<GameOption>& got, const std::vector<GameOption>& want, const char* name) {
    ASSERT_EQ(got.size(), want.size()) << name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << name << " #" << i;
        EXPECT_EQ(got[i].addr, want[i].addr) << name << " #" << i;
        EXPECT_EQ(got[i].size, want[i].size) << name << " #" << i;
        EXPECT_EQ(got[i].init_store_pc, want[i].init_store_pc) << name << " #" << i;
        EXPECT_EQ(got[i].has_range, want[i].has_range) << name << " #" << i;
        EXPECT_EQ(got[i].min, want[i].min) << name << " #" << i;
        EXPECT_EQ(got[i].max, want[i].max) << name << " #" << i;
    }
}

}  // namespace

TEST(GameOptionsTest, Table) {
    const std::vector<OptionsCase> cases = {
        {"no option tables", "title = \"x\"\n[other]\nk = 1\n"},
        {"empty file", ""},
        {"full option, unknown keys ignored",
         "[[option]]\nname = \"vibration\"\naddr = \"0x800A1234\"\nsize = 1\ninit_store_pc = \"0x80012340\"\n"
         "min = -3\nmax = 9000000000\nnote = \"ignored\"\n",
         {opt("vibration", 0x800A1234u, 1, 0x80012340u, true, -3, 9000000000ll)}},
        {"address keeps its low 32 bits", "[[option]]\nname = \"a\"\naddr = \"0x1800A0000\"\nsize = 2\n",
         {opt("a", 0x800A0000u, 2)}},
        {"min without max is not read", "[[option]]\nname = \"a\"\naddr = \"10\"\nsize = 2\nmin = 5\n",
         {opt("a", 0x10, 2)}},
        {"min without max is not even type-checked", "[[option]]\nname = \"a\"\naddr = \"10\"\nsize = 2\nmin = \"x\"\n",
         {opt("a", 0x10, 2)}},
        {"max equal to min", "[[option]]\nname = \"a\"\naddr = \"10\"\nsize = 1\nmin = 4\nmax = 4\n",
         {opt("a", 0x10, 1, 0, true, 4, 4)}},
        {"duplicates kept in file order",
         "[[option]]\nname = \"a\"\naddr = \"10\"\nsize = 1\n[[option]]\nname = \"a\"\naddr = \"10\"\nsize = 2\n",
         {opt("a", 0x10, 1), opt("a", 0x10, 2)}},
        {"size 3", "[[option]]\nname = \"sfx\"\naddr = \"10\"\nsize = 3\n", {}, OptionsFails::Exactly,
         "game_options [[option]] 'sfx' size must be 1 or 2: 3"},
        {"size 0", "[[option]]\nname = \"sfx\"\naddr = \"10\"\nsize = 0\n", {}, OptionsFails::Exactly,
         "game_options [[option]] 'sfx' size must be 1 or 2: 0"},
        {"negative size", "[[option]]\nname = \"sfx\"\naddr = \"10\"\nsize = -1\n", {}, OptionsFails::Exactly,
         "game_options [[option]] 'sfx' size must be 1 or 2: -1"},
        {"max below default min", "[[option]]\nname = \"bgm\"\naddr = \"10\"\nsize = 1\nmax = -1\n", {}, OptionsFails::Exactly,
         "game_options 'bgm' max (-1) < min (0)"},
        {"max below min", "[[option]]\nname = \"bgm\"\naddr = \"10\"\nsize = 1\nmin = 7\nmax = 6\n", {},
         OptionsFails::Exactly, "game_options 'bgm' max (6) < min (7)"},
        {"addr without digits", "[[option]]\nname = \"bgm\"\naddr = \"zz\"\nsize = 1\n", {}, OptionsFails::Exactly,
         "config field 'game_options [[option]] 'bgm' addr': expected hex string, got 'zz' (stoull)"},
        {"init_store_pc without digits", "[[option]]\nname = \"bgm\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"\"\n",
         {}, OptionsFails::Exactly, "config field 'game_options 'bgm' init_store_pc': expected hex string, got '' (stoull)"},
        {"a later bad option fails the whole load",
         "[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 1\n[[option]]\nname = \"b\"\naddr = \"1\"\nsize = 4\n", {},
         OptionsFails::Exactly, "game_options [[option]] 'b' size must be 1 or 2: 4"},
        {"missing name", "[[option]]\naddr = \"1\"\nsize = 1\n", {}, OptionsFails::MissingKey},
        {"missing addr", "[[option]]\nname = \"a\"\nsize = 1\n", {}, OptionsFails::MissingKey},
        {"missing size", "[[option]]\nname = \"a\"\naddr = \"1\"\n", {}, OptionsFails::MissingKey},
        {"addr as integer", "[[option]]\nname = \"a\"\naddr = 16\nsize = 1\n", {}, OptionsFails::WrongType},
        {"size as string", "[[option]]\nname = \"a\"\naddr = \"1\"\nsize = \"1\"\n", {}, OptionsFails::WrongType},
        {"max as float", "[[option]]\nname = \"a\"\naddr = \"1\"\nsize = 1\nmax = 1.5\n", {}, OptionsFails::WrongType},
        {"option not an array", "[option]\nname = \"a\"\n", {}, OptionsFails::WrongType},
        {"entry not a table", "option = [1, 2]\n", {}, OptionsFails::WrongType},
        {"syntax error", "[[option]\nname = \"a\"\n", {}, OptionsFails::Syntax},
        {"not UTF-8", "[[option]]\nname = \"\xC3(\"\n", {}, OptionsFails::Syntax, "not valid UTF-8"},
        {"nested too deeply", "v = " + std::string(65, '[') + std::string(65, ']') + "\n", {}, OptionsFails::Syntax,
         "nested too deeply"},
    };
    for (const auto& c : cases) {
        kxtest::TempDir tmp;
        const fs::path p = tmp.write("game_options.toml", c.toml);
        switch (c.fails) {
        case OptionsFails::No:
            try {
                expect_same(KestrixV4::load_game_options(p).options, c.expected, c.name);
            } catch (const std::exception& e) {
                ADD_FAILURE() << c.name << ": " << e.what();
            }
            break;
        case OptionsFails::Exactly:
            try {
                KestrixV4::load_game_options(p);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const toml::exception& e) {
                ADD_FAILURE() << c.name << ": TOML error " << e.what();
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.name;
            }
            break;
        case OptionsFails::MissingKey:
            EXPECT_THROW(KestrixV4::load_game_options(p), std::out_of_range) << c.name;
            break;
        case OptionsFails::WrongType:
            EXPECT_THROW(KestrixV4::load_game_options(p), toml::type_error) << c.name;
            break;
        case OptionsFails::Syntax:
            try {
                KestrixV4::load_game_options(p);
                ADD_FAILURE() << c.name << ": no error";
            } catch (const std::runtime_error& e) {
                // The parser's own reason follows when the text reached it.
                EXPECT_EQ(std::string(e.what()).rfind("TOML syntax error in " + p.string() + ": " + c.error, 0), 0u)
                    << c.name << ": " << e.what();
            }
            break;
        }
    }
}

TEST(GameOptionsTest, NoFileIsNoOptions) {
    kxtest::TempDir tmp;
    EXPECT_TRUE(KestrixV4::load_game_options(fs::path()).options.empty());
    EXPECT_TRUE(KestrixV4::load_game_options(tmp.path() / "game_options.toml").options.empty());
    EXPECT_TRUE(KestrixV4::load_game_options(tmp.path() / "no" / "such" / "game_options.toml").options.empty());
}

TEST(GameOptionsTest, FolderAtThePathIsAnError) {
    kxtest::TempDir tmp;
    EXPECT_THROW(KestrixV4::load_game_options(tmp.mkdir("game_options.toml")), std::runtime_error);
}
