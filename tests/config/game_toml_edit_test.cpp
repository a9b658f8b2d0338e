#include "config/game_toml_edit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

using kxtest::read_text;

constexpr const char* kRefused = "\x01refused";  // the file must be left exactly as it was

struct EditCase {
    const char* name;
    std::string before;
    const char* key;
    bool value;
    std::string after;  // kRefused: false returned and nothing written
};

const std::vector<EditCase>& edit_cases() {
    static const std::vector<EditCase> cases = {
        // No [controller] table: the text as read, a line feed if missing, an empty line, the table.
        {"empty file", "", "multitap_analog", true, "\n[controller]\nmultitap_analog = true\n"},
        {"no table, no final line feed", "[game]\nname = \"x\"", "multitap_analog", false,
         "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = false\n"},
        {"no table, final line feed, CRs kept", "# title\r\n[game]\r\nname = \"x\"\r\n", "multitap_analog", true,
         "# title\r\n[game]\r\nname = \"x\"\r\n\n[controller]\nmultitap_analog = true\n"},
        {"sub-table header is not the table", "[controller.port1]\nkind = \"pad\"\n", "multitap_analog", true,
         "[controller.port1]\nkind = \"pad\"\n\n[controller]\nmultitap_analog = true\n"},
        {"longer table name is not the table", "[controllers]\nx = 1\n", "k", true,
         "[controllers]\nx = 1\n\n[controller]\nk = true\n"},

        // Existing key: its line is replaced; comments, other keys and order stay.
        {"existing key replaced, CRs dropped",
         "[game]\r\nname = \"x\"\r\n[controller]\r\n# analog on the multitap\r\nrumble = true\r\n"
         "multitap_analog = true\r\nport2 = \"pad\"\r\n[video]\r\nscale = 2\r\n",
         "multitap_analog", false,
         "[game]\nname = \"x\"\n[controller]\n# analog on the multitap\nrumble = true\nmultitap_analog = false\n"
         "port2 = \"pad\"\n[video]\nscale = 2\n"},
        {"key glued to =", "[controller]\nmultitap_analog=false\nx = 1\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\nx = 1\n"},
        {"key with tab and several spaces", "[controller]\n  multitap_analog\t  =   false # old\n", "multitap_analog",
         true, "[controller]\nmultitap_analog = true\n"},
        {"longer key with the same start is not the key", "[controller]\nmultitap_analog_x = true\n",
         "multitap_analog", false, "[controller]\nmultitap_analog_x = true\nmultitap_analog = false\n"},
        {"no final line feed is kept", "[controller]\nmultitap_analog = true", "multitap_analog", false,
         "[controller]\nmultitap_analog = false"},
        {"header with blanks before and a comment after", "  [controller] # pads\nmultitap_analog = false\n",
         "multitap_analog", true, "  [controller] # pads\nmultitap_analog = true\n"},
        {"only the first table header counts; a key of another table is left",
         "[audio]\nmultitap_analog = 1\n[controller]\nrumble = true\n", "multitap_analog", true,
         "[audio]\nmultitap_analog = 1\n[controller]\nrumble = true\nmultitap_analog = true\n"},

        // No key line in the table: a new line after the table's last non-blank line.
        {"commented-out key is not replaced", "[controller]\n# multitap_analog = true\n", "multitap_analog", false,
         "[controller]\n# multitap_analog = true\nmultitap_analog = false\n"},
        {"indented comment is not replaced", "[controller]\n  #multitap_analog = true\nrumble = false\n\n",
         "multitap_analog", true, "[controller]\n  #multitap_analog = true\nrumble = false\nmultitap_analog = true\n\n"},
        {"empty table before another table", "[controller]\n\n\n[video]\nscale = 2\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\n\n\n[video]\nscale = 2\n"},
        {"last table keeps its trailing blank lines", "[game]\nname = \"x\"\n[controller]\nrumble = true\n\n  \n",
         "multitap_analog", true, "[game]\nname = \"x\"\n[controller]\nrumble = true\nmultitap_analog = true\n\n  \n"},
        {"table header alone at the end", "[controller]", "k", true, "[controller]\nk = true"},

        // Layouts the line edit cannot change safely: refused, file untouched.
        {"quoted key", "[controller]\n\"multitap_analog\" = true\n", "multitap_analog", false, kRefused},
        {"dotted key at the top", "controller.multitap_analog = true\n[game]\nname = \"x\"\n", "multitap_analog",
         false, kRefused},
        {"inline table", "controller = { multitap_analog = true }\n", "multitap_analog", false, kRefused},
        {"controller is not a table", "controller = 3\n", "multitap_analog", false, kRefused},
        {"header inside a multi-line string", "notes = \"\"\"\n[controller]\n\"\"\"\n", "multitap_analog", true,
         kRefused},
        {"key line inside a multi-line string", "[controller]\ndoc = '''\nmultitap_analog = true\n'''\n",
         "multitap_analog", false, kRefused},
        {"multi-line value of the key", "[controller]\nmultitap_analog = [\n  1,\n]\n", "multitap_analog", true,
         kRefused},
        {"file that is not TOML", "[controller\nmultitap_analog = true\n", "multitap_analog", false, kRefused},
        {"file that is not UTF-8", "[game]\nname = \"\xE2\x82\"\n", "multitap_analog", false, kRefused},
        {"file nested too deeply", "v = " + std::string(65, '[') + std::string(65, ']') + "\n", "multitap_analog",
         false, kRefused},
        {"empty key", "[controller]\n", "", true, kRefused},
        {"key that is not a bare key", "[controller]\n", "a = 1\nb", true, kRefused},
        {"key with a dot", "[controller]\n", "a.b", true, kRefused},
    };
    return cases;
}

}  // namespace

TEST(GameTomlEditTest, Table) {
    for (const auto& c : edit_cases()) {
        kxtest::TempDir tmp;
        const fs::path p = tmp.write("game.toml", c.before);
        const bool refused = c.after == kRefused;
        EXPECT_EQ(KestrixV4::upsert_game_toml_controller_bool(p, c.key, c.value), !refused) << c.name;
        EXPECT_EQ(read_text(p), refused ? c.before : c.after) << c.name;
        // Nothing is left beside the file.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.path())) ++entries;
        EXPECT_EQ(entries, 1u) << c.name;
    }
}

TEST(GameTomlEditTest, MissingFileAndNullKey) {
    kxtest::TempDir tmp;
    const fs::path p = tmp.path() / "game.toml";
    EXPECT_FALSE(KestrixV4::upsert_game_toml_controller_bool(p, nullptr, true));
    EXPECT_FALSE(fs::exists(p));
    ASSERT_TRUE(KestrixV4::upsert_game_toml_controller_bool(p, "multitap_analog", true));
    EXPECT_EQ(read_text(p), "\n[controller]\nmultitap_analog = true\n");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // Applying the same edit twice changes nothing the second time.
    ASSERT_TRUE(KestrixV4::upsert_game_toml_controller_bool(p, "multitap_analog", true));
    EXPECT_EQ(read_text(p), "\n[controller]\nmultitap_analog = true\n");
    // No folder to write into: false, nothing created.
    EXPECT_FALSE(KestrixV4::upsert_game_toml_controller_bool(tmp.path() / "none" / "game.toml", "k", true));
    EXPECT_FALSE(fs::exists(tmp.path() / "none"));
}

TEST(GameTomlEditTest, UnreadableFileIsNeverReplaced) {
    kxtest::TempDir tmp;
    // A folder where the file should be: it exists but cannot be read as text.
    const fs::path folder = tmp.mkdir("game.toml");
    EXPECT_FALSE(KestrixV4::upsert_game_toml_controller_bool(folder, "multitap_analog", true));
    EXPECT_TRUE(fs::is_directory(folder));

    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not stop root";
    const std::string text = "[game]\nname = \"x\"\n";
    const fs::path p = tmp.write("t/game.toml", text);
    fs::permissions(p, fs::perms::owner_write);
    EXPECT_FALSE(KestrixV4::upsert_game_toml_controller_bool(p, "multitap_analog", true));
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(p), text);
}

TEST(GameTomlEditTest, ModeAndSymbolicLinkKept) {
    kxtest::TempDir tmp;
    const fs::path real = tmp.write("store/game.toml", "[game]\nname = \"x\"\n");
    ::chmod(real.c_str(), 0640);
    tmp.mkdir("title");
    const fs::path link = tmp.path() / "title" / "game.toml";
    fs::create_symlink("../store/game.toml", link);

    ASSERT_TRUE(KestrixV4::upsert_game_toml_controller_bool(link, "multitap_analog", false));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(read_text(real), "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = false\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(GameTomlEditTest, ReadOnlyFileIsLeftAlone) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not stop root";
    kxtest::TempDir tmp;
    const std::string text = "[controller]\nmultitap_analog = true\n";
    const fs::path p = tmp.write("game.toml", text);
    ::chmod(p.c_str(), 0444);
    EXPECT_FALSE(KestrixV4::upsert_game_toml_controller_bool(p, "multitap_analog", false));
    EXPECT_EQ(read_text(p), text);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(GameTomlEditTest, ReadOnlyFolderIsEditedInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not stop root";
    kxtest::TempDir tmp;
    const fs::path p = tmp.write("ro/game.toml", "[controller]\nmultitap_analog = true\n");
    fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    const bool ok = KestrixV4::upsert_game_toml_controller_bool(p, "multitap_analog", false);
    fs::permissions(p.parent_path(), fs::perms::owner_all);
    EXPECT_TRUE(ok);
    EXPECT_EQ(read_text(p), "[controller]\nmultitap_analog = false\n");
}
