#include "base/host_resolve.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(HostResolveTest, Table) {
    const fs::path cwd = fs::current_path();
    struct Case {
        fs::path base, path, expected;
    };
    const Case cases[] = {
        {"/proj", "/abs/file.bin", "/abs/file.bin"},           // rooted: used as is
        {"/proj", "disc/game.cue", "/proj/disc/game.cue"},
        {"/proj/", "cards", "/proj/cards"},                    // no doubled separator
        {"/proj", "../up/./x", "/proj/../up/./x"},             // not normalised
        {"rel/base", "x.exe", cwd / "rel/base/x.exe"},         // still relative: against cwd
        {"", "x.exe", cwd / "x.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KestrixV4::host_resolve(c.base, c.path).string(), c.expected.string())
            << c.base << " + " << c.path;
    }
}
