// The format-version ladder: every construct fails one version before the
// version that allows it, with that rung's message, and passes at it; and a
// manifest with two faults reports the one read first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manifest_cases.h"
#include "manifest_ladder.h"

namespace {

using namespace kxtest::manifest_cases;
namespace ladder = kxtest::ladder;

TEST(ModManifestLadder, EveryRung) {
    Reader reader;
    ladder::write_package_files(reader.folder());
    std::vector<FaultCase> cases;
    std::vector<std::string> names;
    names.reserve(ladder::rungs().size() * 2);
    for (const ladder::Rung& r : ladder::rungs()) {
        names.push_back(std::string(r.construct) + " at " + std::to_string(r.since));
        cases.push_back({names.back().c_str(), ladder::manifest_at(r.since, r.top, r.tables), ""});
        if (r.since == 1) continue;
        names.push_back(std::string(r.construct) + " at " + std::to_string(r.since - 1));
        cases.push_back({names.back().c_str(), ladder::manifest_at(r.since - 1, r.top, r.tables), r.message});
    }
    run_cases(cases, reader);

    // Every version from 2 to 13 has a rung.
    for (int version = 2; version <= 13; ++version) {
        bool found = false;
        for (const ladder::Rung& r : ladder::rungs()) found = found || r.since == version;
        EXPECT_TRUE(found) << version;
    }
}

TEST(ModManifestLadder, OnlyTheFirstFaultIsReported) {
    Reader reader;
    ladder::write_package_files(reader.folder());
    std::vector<FaultCase> cases;
    for (const ladder::FirstFault& f : ladder::first_faults())
        cases.push_back({f.what, ladder::manifest_at(f.version, f.top, f.tables), f.message});
    run_cases(cases, reader);
}

}  // namespace
