// The artwork catalogue: refused keys, the class order, what is ignored, and
// the artwork root with and without a trailing separator.
#include "launcher/screens/launcher_artwork.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/config_fixtures.h"

namespace fs = std::filesystem;

namespace {

TEST(LauncherArtwork, RefusedKeysGiveNothingWithoutTouchingTheDisk) {
    kxtest::TempDir dir;
    // Pictures exist where a careless join would land: they must not be found.
    dir.write("x/front.png", "p");
    dir.write("root/.hidden/front.png", "p");
    dir.write("root/front.png", "p");
    const fs::path root = dir.path() / "root";
    for (const std::string& key : std::vector<std::string>{"../x", ".hidden", "", std::string(65, 'A'), "a/b", "a b"}) {
        EXPECT_TRUE(launcher_artwork::scan(root, key).empty()) << key;
        EXPECT_TRUE(launcher_artwork::folder(root, key).empty()) << key;
    }
    dir.write("root/" + std::string(64, 'A') + "/front.png", "p");
    EXPECT_EQ(launcher_artwork::scan(root, std::string(64, 'A')).size(), 1u);
}

TEST(LauncherArtwork, ScanSortsByClassThenPathAndIgnoresTheRest) {
    kxtest::TempDir dir;
    const fs::path root = dir.path() / "artwork";
    for (const char* name : {"other.png", "disc.jpeg", "back.tga", "cover-front.png", "Front.JPG", "front-and-back.png",
                             "disc-back.jpg", "x.jpe", "x.webp", "noext"})
        dir.write(fs::path("artwork/SLUS-01234") / name, "p");
    fs::create_directories(root / "SLUS-01234" / "x.png");
    fs::create_symlink(root / "SLUS-01234" / "other.png", root / "SLUS-01234" / "link-front.png");
    {
        // 40 MB, sparse.
        const fs::path big = dir.write("artwork/SLUS-01234/big-front.png", "");
        fs::resize_file(big, 40u << 20);
    }
    dir.write("artwork/SLUS-01234/limit.png", "");
    fs::resize_file(root / "SLUS-01234" / "limit.png", 33554432);

    const auto cat = launcher_artwork::scan(root, "SLUS-01234");
    std::vector<std::string> names;
    for (const auto& p : cat) names.push_back(p.filename().string());
    // "Front.JPG" sorts before "cover-front.png" byte-wise (upper case first).
    const std::vector<std::string> want = {"Front.JPG", "cover-front.png", "front-and-back.png", "back.tga",
                                           "disc-back.jpg", "disc.jpeg", "limit.png", "other.png"};
    EXPECT_EQ(names, want);
    for (const auto& p : cat) EXPECT_TRUE(p.is_absolute()) << p;
    EXPECT_TRUE(launcher_artwork::scan(root, "SLES-00000").empty());
}

TEST(LauncherArtwork, RankReadsOnlyTheFileName) {
    const struct {
        const char* path;
        int rank;
    } cases[] = {{"a/FRONT-back.png", 0}, {"a/disc_BACK.png", 1}, {"a/myDisc.png", 2}, {"front/x.png", 3},
                 {"a/backfront.jpg", 0}};
    for (const auto& c : cases) EXPECT_EQ(launcher_artwork::rank(c.path), c.rank) << c.path;
}

TEST(LauncherArtwork, RootIgnoresATrailingSeparator) {
    EXPECT_EQ(launcher_artwork::root("/games/kit/"), launcher_artwork::root("/games/kit"));
    EXPECT_EQ(launcher_artwork::root("/games/kit/"), fs::path("/games/kit/artwork"));
    EXPECT_EQ(launcher_artwork::root("/games/./kit/"), fs::path("/games/kit/artwork"));
    // A relative root still gives an absolute folder.
    EXPECT_TRUE(launcher_artwork::folder("rel/artwork", "SLUS-01234").is_absolute());
}

}  // namespace
