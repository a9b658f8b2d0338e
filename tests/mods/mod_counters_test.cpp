// Named mod counters: 128 names, then one overflow total.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "exec/abi/psx_abi.h"
#include "gpu/mod_counters.h"

namespace {

struct Counter {
    const char* name;
    uint64_t count, last_frame;
};

struct Snapshot {
    std::vector<Counter> list;
    uint64_t overflow = 0;
    int used = 0;
    const Counter* find(const char* name) const {
        for (const auto& c : list)
            if (std::strcmp(c.name, name) == 0) return &c;
        return nullptr;
    }
};

Snapshot snapshot() {
    Snapshot s;
    const char* names[200];
    uint64_t counts[200], frames[200];
    s.used = psx_mod_counters_snapshot(names, counts, frames, 200, &s.overflow);
    for (int i = 0; i < s.used && i < 200; ++i) s.list.push_back({names[i], counts[i], frames[i]});
    return s;
}

// The table keeps every name for the life of the process and this check
// fills it, so it runs in a fresh copy of the program.
void check_names_then_overflow() {
    const uint64_t frame = s_frame_count;
    // Names are kept by pointer, so they must outlive the table.
    static std::deque<std::string> names;
    const Snapshot before = snapshot();
    ASSERT_LT(before.used, 127);

    s_frame_count = 40;
    psx_mod_counter_add("test.counter", 2);
    std::string same_text = "test.counter";  // another pointer, the same name
    s_frame_count = 41;
    psx_mod_counter_add(same_text.c_str(), 5);
    psx_mod_counter_add(nullptr, 9);
    psx_mod_counter_add("", 9);
    Snapshot s = snapshot();
    EXPECT_EQ(s.used, before.used + 1);
    ASSERT_NE(s.find("test.counter"), nullptr);
    EXPECT_EQ(s.find("test.counter")->count, 7u);
    EXPECT_EQ(s.find("test.counter")->last_frame, 41u);

    while (snapshot().used < 128) {
        names.push_back("test.fill." + std::to_string(names.size()));
        psx_mod_counter_add(names.back().c_str(), 1);
    }
    psx_mod_counter_add("test.late", 3);
    psx_mod_counter_add("test.later", 4);
    psx_mod_counter_add("test.counter", 1);
    s = snapshot();
    EXPECT_EQ(s.used, 128);
    EXPECT_EQ(s.overflow, before.overflow + 7);
    EXPECT_EQ(s.find("test.late"), nullptr);
    EXPECT_EQ(s.find("test.counter")->count, 8u) << "known names still count";

    const char* two_names[2];
    uint64_t two_counts[2], two_frames[2];
    EXPECT_EQ(psx_mod_counters_snapshot(two_names, two_counts, two_frames, 2, nullptr), 128)
        << "how many exist, not how many fit";
    s_frame_count = frame;
}

TEST(ModCounters, NamesByTextThenOverflow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // re-executes the program
    EXPECT_EXIT(
        {
            check_names_then_overflow();
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
