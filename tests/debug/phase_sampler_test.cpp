// Hot-address tables of the phase sampler.
#include "debug/phase_sampler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

uint32_t home_of(uint32_t address) { return ((address >> 2) * 2481u) % 4096u; }

TEST(PhaseSampler, HotTableProbesSixteenSlotsThenDrops) {
    std::vector<std::atomic<uint32_t>> addr(kPhotSlots);
    std::vector<PhaseTotal> cnt(kPhotSlots);
    PhaseTotal drops{0};
    phot_add_to(addr.data(), cnt.data(), &drops, 0);
    EXPECT_EQ(drops, 0u);
    for (const auto& v : addr) ASSERT_EQ(v.load(), 0u);

    const uint32_t a = 0x80010000u;
    phot_add_to(addr.data(), cnt.data(), &drops, a);
    phot_add_to(addr.data(), cnt.data(), &drops, a);
    EXPECT_EQ(addr[home_of(a)], a);
    EXPECT_EQ(cnt[home_of(a)], 2u);

    // Seventeen addresses with one home: sixteen fit, the last is dropped.
    std::vector<uint32_t> same_home;
    for (uint32_t x = 4; same_home.size() < 17; x += 4)
        if (home_of(x) == 100) same_home.push_back(x);
    for (uint32_t x : same_home) phot_add_to(addr.data(), cnt.data(), &drops, x);
    EXPECT_EQ(drops, 1u);
    EXPECT_EQ(addr[100], same_home[0]);
    EXPECT_EQ(addr[115], same_home[15]);
    EXPECT_EQ(addr[116], 0u);
}

}  // namespace
