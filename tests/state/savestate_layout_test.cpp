// Savestates written by earlier builds keep loading: a state of the pad_game
// machine, stored zstd-compressed, must restore and, captured again at once,
// give back the same bytes section by section. A section whose reader and
// writer drift apart, or whose layout moves, changes those bytes.
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/checksum.h"
#include "core/interrupts.h"
#include "guest_machine.h"
#include "state/savestate.h"

namespace fs = std::filesystem;

namespace {

using kxstate::GuestMachine;

const fs::path kFixture = fs::path(KX_FIXTURE_DIR) / "state" / "pad_game_frame20.kxstate.zst";

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::vector<uint8_t> unpack(const std::vector<uint8_t>& packed) {
    const unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (64u << 20)) return {};
    std::vector<uint8_t> out(size);
    const size_t got = ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size());
    if (ZSTD_isError(got) || got != size) return {};
    return out;
}

// What the current build writes after 20 frames, kept beside the fixture
// when they differ so the two can be compared.
void write_got(const std::vector<uint8_t>& state) {
    std::vector<uint8_t> packed(ZSTD_compressBound(state.size()));
    const size_t n = ZSTD_compress(packed.data(), packed.size(), state.data(), state.size(), 19);
    ASSERT_FALSE(ZSTD_isError(n));
    std::ofstream(kFixture.string() + ".got", std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                                       std::streamsize(n));
}

struct Section {
    uint32_t id;
    size_t at;  // payload offset
    size_t size;
};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The container's framing: a 16-byte header whose third word counts the
// sections, each behind a 16-byte head (number, reserved, 64-bit length).
std::vector<Section> sections_of(const std::vector<uint8_t>& state) {
    std::vector<Section> out;
    if (state.size() < 16) return out;
    size_t pos = 16;
    for (uint32_t k = 0, count = le32(state, 8); k < count; ++k) {
        if (pos + 16 > state.size()) return {};
        const uint64_t size = le32(state, pos + 8) | uint64_t(le32(state, pos + 12)) << 32;
        if (size > state.size() - pos - 16) return {};
        out.push_back({le32(state, pos), pos + 16, size_t(size)});
        pos += 16 + size_t(size);
    }
    return out;
}

TEST(SavestateLayout, AStateFromAnEarlierBuildLoadsAndWritesBackTheSameBytes) {
    GuestMachine machine;
    std::string why;
    ASSERT_TRUE(machine.boot(&why)) << why;
    savestate_reset();

    const std::vector<uint8_t> old_state = unpack(read_all(kFixture));
    if (old_state.empty()) {
        for (int f = 0; f < 20; ++f) ASSERT_TRUE(machine.run_frame());
        std::vector<uint8_t> now;
        ASSERT_TRUE(savestate_capture(&machine.cpu, &now, &why)) << why;
        write_got(now);
        machine.shut();
        FAIL() << kFixture << " is missing or unreadable; this build's state is in the .got beside it";
    }

    ASSERT_TRUE(savestate_check(&machine.cpu, old_state.data(), old_state.size(), &why)) << why;
    ASSERT_TRUE(savestate_restore(&machine.cpu, old_state.data(), old_state.size(), &why)) << why;
    std::vector<uint8_t> again;
    ASSERT_TRUE(savestate_capture(&machine.cpu, &again, &why)) << why;
    const auto old_sections = sections_of(old_state);
    const auto new_sections = sections_of(again);
    ASSERT_FALSE(old_sections.empty());
    ASSERT_EQ(new_sections.size(), old_sections.size());
    bool same = true;
    for (size_t i = 0; i < old_sections.size(); ++i) {
        const Section& o = old_sections[i];
        const Section& n = new_sections[i];
        ASSERT_EQ(n.id, o.id) << "section " << i;
        ASSERT_EQ(n.size, o.size) << "section " << o.id;
        // A load re-derives the field clock's fraction from the cycle count.
        if (o.id == kSecIrqTiming) continue;
        const bool equal = std::memcmp(old_state.data() + o.at, again.data() + n.at, o.size) == 0;
        EXPECT_TRUE(equal) << "section " << o.id << " written back differs";
        same = same && equal;
    }
    if (!same) write_got(again);

    // The restored machine runs on.
    for (int f = 0; f < 5; ++f) EXPECT_TRUE(machine.run_frame());
    machine.shut();
}

// The clock section carries the cycles since the last VBlank edge, which
// place the next edge: a restore that kept the running machine's phase
// fired that edge early or late, and a rollback peer that loaded the same
// snapshot then ran differently. A clock section from before the phase was
// kept (16 bytes) still loads.
TEST(SavestateLayout, TheClockSectionPutsBackTheVblankPhaseAndItsOlderFormStillLoads) {
    GuestMachine machine;
    std::string why;
    ASSERT_TRUE(machine.boot(&why)) << why;
    savestate_reset();
    for (int f = 0; f < 8; ++f) ASSERT_TRUE(machine.run_frame());
    // A capture first brings devices that lag the counter up to it.
    psx_devices_catch_up();
    interrupts_set_cycles_since_vblank(1234);
    std::vector<uint8_t> state;
    ASSERT_TRUE(savestate_capture(&machine.cpu, &state, &why)) << why;
    const uint64_t saved = GuestMachine::digest();
    ASSERT_TRUE(machine.run_frame());
    interrupts_set_cycles_since_vblank(77);
    ASSERT_TRUE(savestate_restore(&machine.cpu, state.data(), state.size(), &why)) << why;
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
    EXPECT_EQ(GuestMachine::digest(), saved);

    // The same state with its clock section cut to the older 16 bytes.
    std::vector<uint8_t> old;
    for (const Section& sec : sections_of(state)) {
        if (sec.id != kSecClock) continue;
        ASSERT_EQ(sec.size, 20u);
        old.assign(state.begin(), state.begin() + std::ptrdiff_t(sec.at + 16));
        old.insert(old.end(), state.begin() + std::ptrdiff_t(sec.at + 20), state.end());
        old[sec.at - 8] = 16;  // the section's length, low byte
    }
    ASSERT_FALSE(old.empty());
    const uint32_t crc = crc32_compute(old.data(), old.size() - 4);
    for (int i = 0; i < 4; ++i) old[old.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
    ASSERT_TRUE(machine.run_frame());
    psx_devices_catch_up();
    interrupts_set_cycles_since_vblank(77);
    ASSERT_TRUE(savestate_restore(&machine.cpu, old.data(), old.size(), &why)) << why;
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 77u) << "an older state leaves the phase as it was";
    EXPECT_TRUE(machine.run_frame());
    machine.shut();
}

}  // namespace
