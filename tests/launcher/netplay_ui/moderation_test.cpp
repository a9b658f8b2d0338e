// The moderation list: reading moderation.ini by hand-edit rules, the layout
// every save writes, and the edits the player menu makes.
#include "launcher/netplay_ui/moderation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace moderation_test {

const char kHeader[] =
    "# Players you have chosen not to hear from, or not to meet.\n#\n# The key on the left is an opaque account id "
    "from the lobby server.\n# The name on the right is only a LABEL, so this file is readable --\n# it is never "
    "matched on, and it is whatever the player was last\n# called. Renaming does not escape this list, and nobody "
    "inherits an\n# entry by taking a name.\n#\n#   [ignored]  their chat is hidden\n#   [blocked]  hidden "
    "everywhere, and the matchmaker is asked not to\n#              pair you\n#\n# Written by the launcher; safe to "
    "edit by hand while it is closed.\n";

struct Row {
    std::string id, label;
    int level;
    bool operator==(const Row& o) const { return id == o.id && label == o.label && level == o.level; }
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (int i = 0; i < didezo_moderation_count(); ++i) {
        char id[40], label[64];
        int level = -1;
        EXPECT_EQ(didezo_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
        out.push_back({id, label, level});
    }
    return out;
}

std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ModerationList : public testing::Test {
protected:
    void load(const std::string& file) {
        dir_.write("moderation.ini", file);
        EXPECT_EQ(didezo_moderation_load(dir_.path().c_str()), 0);
    }
    std::string saved() const { return read(dir_ / "moderation.ini"); }
    kxtest::TempDir dir_;
};

TEST_F(ModerationList, ReadsSectionsByTheFileRules) {
    const struct {
        const char* name;
        std::string file;
        std::vector<Row> rows;
    } cases[] = {
        {"both sections", "[ignored]\nabc = Ann\n[blocked]\n  def\t=  Bob  \r\n", {{"abc", "Ann", 1}, {"def", "Bob", 2}}},
        {"a comment after the header", "[ignored] ; mine\nabc = Ann\n", {{"abc", "Ann", 1}}},
        {"section names are case-sensitive", "[Ignored]\nabc = Ann\n[blocked]\nx = y\n", {{"x", "y", 2}}},
        {"lines before a section", "abc = Ann\n[blocked]\nx\n", {{"x", "", 2}}},
        {"comments and blank lines", "[ignored]\n# a = b\n; c = d\n\n   \nabc=\n", {{"abc", "", 1}}},
        {"an empty id", "[ignored]\n = Ann\n", {}},
        {"ids over 39 characters", "[ignored]\n" + std::string(40, 'a') + " = x\n" + std::string(39, 'b') + " = y\n",
         {{std::string(39, 'b'), "y", 1}}},
        {"labels cut to 63", "[ignored]\nabc = " + std::string(70, 'L') + "\n", {{"abc", std::string(63, 'L'), 1}}},
        {"split at the first =", "[ignored]\na = b = c\n", {{"a", "b = c", 1}}},
        {"duplicates stay", "[ignored]\na = 1\n[blocked]\na = 2\n", {{"a", "1", 1}, {"a", "2", 2}}},
    };
    for (const auto& c : cases) {
        load(c.file);
        EXPECT_EQ(rows(), c.rows) << c.name;
    }
    EXPECT_EQ(didezo_moderation_level("a"), 1);  // the first entry counts
    EXPECT_EQ(didezo_moderation_level(""), 0);
    EXPECT_EQ(didezo_moderation_level(nullptr), 0);
}

TEST_F(ModerationList, StopsAt512Entries) {
    std::string file = "[blocked]\n";
    for (int i = 0; i < 600; ++i) file += "id" + std::to_string(i) + " = n\n";
    load(file);
    EXPECT_EQ(didezo_moderation_count(), kModerationMaxEntries);
    EXPECT_EQ(didezo_moderation_set("new", "x", 1), 0);
    EXPECT_EQ(didezo_moderation_count(), kModerationMaxEntries);
    EXPECT_EQ(didezo_moderation_level("new"), 0);
}

TEST_F(ModerationList, SavesIgnoredBeforeBlocked) {
    load("[blocked]\nb1 = Bee\n[ignored]\ni1 = Eye\n");
    ASSERT_EQ(didezo_moderation_save(), 0);
    EXPECT_EQ(sizeof kHeader - 1, 561u);
    EXPECT_EQ(saved(), std::string(kHeader) + "\n[ignored]\ni1 = Eye\n\n[blocked]\nb1 = Bee\n");

    // A folder without a file: an empty list that saves the header alone.
    kxtest::TempDir empty;
    didezo_moderation_load(empty.path().c_str());
    EXPECT_EQ(didezo_moderation_count(), 0);
    ASSERT_EQ(didezo_moderation_save(), 0);
    EXPECT_EQ(read(empty / "moderation.ini"), kHeader);

    // A folder that cannot hold the file.
    didezo_moderation_load((dir_ / "missing" / "deeper").c_str());
    EXPECT_EQ(didezo_moderation_save(), -1);
}

TEST_F(ModerationList, SetKeepsPlacesAndMovesTheLastIntoAGap) {
    load("");
    EXPECT_EQ(didezo_moderation_set("aaaa", "Ann", 1), 0);
    EXPECT_EQ(didezo_moderation_set("bbbb", "Bob", 2), 0);
    EXPECT_EQ(didezo_moderation_set("cccc", "Cy", 1), 0);
    // Ignored to blocked keeps the place and, with no new label, the label.
    didezo_moderation_set("aaaa", "", 2);
    EXPECT_EQ(rows(), (std::vector<Row>{{"aaaa", "Ann", 2}, {"bbbb", "Bob", 2}, {"cccc", "Cy", 1}}));
    EXPECT_TRUE(didezo_moderation_is_ignored("aaaa"));
    EXPECT_TRUE(didezo_moderation_is_blocked("aaaa"));
    EXPECT_FALSE(didezo_moderation_is_blocked("cccc"));

    char list[64];
    EXPECT_EQ(didezo_moderation_blocked_list(list, sizeof list), 9);
    EXPECT_STREQ(list, "aaaa;bbbb");
    EXPECT_EQ(didezo_moderation_blocked_list(list, 8), 9);
    EXPECT_STREQ(list, "aaaa");
    EXPECT_EQ(didezo_moderation_blocked_list(list, 4), 9);
    EXPECT_STREQ(list, "");
    EXPECT_EQ(didezo_moderation_blocked_list(nullptr, 0), 9);

    // Removing the first moves the last into its place.
    didezo_moderation_set("aaaa", nullptr, 0);
    EXPECT_EQ(rows(), (std::vector<Row>{{"cccc", "Cy", 1}, {"bbbb", "Bob", 2}}));
    EXPECT_EQ(saved(), std::string(kHeader) + "\n[ignored]\ncccc = Cy\n\n[blocked]\nbbbb = Bob\n");
    didezo_moderation_set("nobody", nullptr, 0);
    EXPECT_EQ(didezo_moderation_count(), 2);

    // A long id is cut and found again by its cut form.
    const std::string long_id(50, 'z');
    didezo_moderation_set(long_id.c_str(), "Zed", 1);
    didezo_moderation_set(long_id.c_str(), "", 2);
    EXPECT_EQ(didezo_moderation_count(), 3);
    EXPECT_EQ(rows().back(), (Row{std::string(39, 'z'), "Zed", 2}));
}

TEST_F(ModerationList, LobbyTextCannotAddLines) {
    load("");
    EXPECT_EQ(didezo_moderation_set("evil\n[blocked]", "x", 1), 0);
    EXPECT_EQ(didezo_moderation_count(), 0);
    didezo_moderation_set("acct", "Name\r\n[blocked]\nvictim = x", 1);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].label, "Name  [blocked] victim = x");
    didezo_moderation_load(dir_.path().c_str());
    EXPECT_EQ(rows(), (std::vector<Row>{{"acct", "Name  [blocked] victim = x", 1}}));
    EXPECT_EQ(didezo_moderation_set("acct", "x", 7), 0);  // no such level
    EXPECT_EQ(didezo_moderation_level("acct"), 1);
}

TEST(ModerationListUnloaded, SavingBeforeALoadFails) {
    moderation_test_forget();
    EXPECT_EQ(didezo_moderation_save(), -1);
    EXPECT_EQ(didezo_moderation_set("acct", "x", 1), -1);  // kept in memory, not written
    EXPECT_EQ(didezo_moderation_level("acct"), 1);
    moderation_test_forget();
}

TEST(ModerationListUnloaded, GetOutsideTheTable) {
    char id[8] = "x";
    EXPECT_EQ(didezo_moderation_get(-1, id, sizeof id, nullptr, 0, nullptr), 0);
    EXPECT_EQ(didezo_moderation_get(didezo_moderation_count(), id, sizeof id, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(id, "x");
}

}  // namespace moderation_test
