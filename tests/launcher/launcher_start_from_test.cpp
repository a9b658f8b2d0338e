// The Start-from list over a fixture save folder, and the hand-off of the
// chosen entry through the environment.
#include "launcher/launcher_start_from.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "support/config_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void set_mtime(const std::filesystem::path& p, int64_t t) {
    const timeval tv[2] = {{time_t(t), 0}, {time_t(t), 0}};
    ASSERT_EQ(::utimes(p.c_str(), tv), 0);
}

Bytes state_bytes(uint32_t codegen, uint32_t magic = 0x50535842) {
    Bytes b;
    put32(b, magic);
    b.resize(16, 0);
    put32(b, codegen);
    b.resize(64, 0);
    return b;
}

struct ReplayExt {
    uint32_t tag;
    Bytes payload;
    uint32_t claimed = 0;  // length written when not 0
};

Bytes replay_bytes(std::vector<ReplayExt> ext, uint32_t records = 60, uint32_t version = 3, uint32_t ext_pad = 0) {
    Bytes area;
    for (const ReplayExt& e : ext) {
        put32(area, e.tag);
        put32(area, e.claimed ? e.claimed : uint32_t(e.payload.size()));
        area.insert(area.end(), e.payload.begin(), e.payload.end());
        while (area.size() % 4) area.push_back(0);
    }
    Bytes b = {'P', 'S', 'X', 'R', 'T', 'I', '3', 0};
    put32(b, version);
    put32(b, 12);
    put32(b, records);
    put32(b, 0);
    put32(b, uint32_t(area.size()) + ext_pad);
    b.insert(b.end(), area.begin(), area.end());
    b.resize(b.size() + ext_pad + 12 * records, 0);
    return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Scan {
    std::vector<LauncherStartEntry> entries;
    LauncherStartSummary summary{};
};

Scan scan(const kxtest::TempDir& dir, const char* game = nullptr) {
    Scan s;
    s.entries.resize(kLauncherMaxStartEntries);
    const std::string saves = (dir.path() / "saves").string();
    const std::string g = game ? game : (dir.path() / "game").string();
    const int n = psx_start_scan(saves.c_str(), g.c_str(), s.entries.data(), kLauncherMaxStartEntries, &s.summary);
    s.entries.resize(size_t(n));
    return s;
}

std::string state_name(uint32_t program, int disc, int slot) {
    char buf[96];
    if (disc)
        std::snprintf(buf, sizeof buf, "state_%08X_disc%d_slot%02d.pst", program, disc, slot);
    else
        std::snprintf(buf, sizeof buf, "state_%08X_slot%02d.pst", program, slot);
    return buf;
}

TEST(StartFromCodegen, HeaderValues) {
    struct Case {
        const char* text;
        int ok;
        uint32_t value;
    };
    const Case cases[] = {
        {"#define PSX_OVERLAY_CODEGEN_HASH 5\n", 0, 0},
        {"#define PSX_OVERLAY_CODEGEN_HASH 0x5\n", 1, 5},
        {"#define PSX_OVERLAY_CODEGEN_HASH\t0xDEADBEEFu\n", 1, 0xDEADBEEF},
        {"#define PSX_OVERLAY_CODEGEN_HASH_V 0x1\n#define PSX_OVERLAY_CODEGEN_HASH  12\n", 1, 0x12},
        {"#define PSX_OVERLAY_CODEGEN_HASH 0x\n", 0, 0},
        {"nothing here", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kxtest::TempDir dir;
        dir.write("overlay_codegen_hash.h", std::string(c.text));
        uint32_t v = 0;
        EXPECT_EQ(psx_start_codegen_hash(dir.path().c_str(), &v), c.ok);
        EXPECT_EQ(v, c.value);
    }
    kxtest::TempDir empty;
    uint32_t v = 0;
    EXPECT_EQ(psx_start_codegen_hash(empty.path().c_str(), &v), 0);
    EXPECT_EQ(psx_start_codegen_hash(nullptr, &v), 0);
}

TEST(StartFromScan, ArgumentsAndEmptyFolders) {
    kxtest::TempDir dir;
    dir.write("game/overlay_codegen_hash.h", std::string("#define PSX_OVERLAY_CODEGEN_HASH 0x1234\n"));
    const std::string game = (dir.path() / "game").string();
    LauncherStartEntry out[4];
    for (const char* saves : {static_cast<const char*>(nullptr), "", "/nonexistent/kx-saves"}) {
        LauncherStartSummary sum{9, 9, 9, 9};
        EXPECT_EQ(psx_start_scan(saves, game.c_str(), out, 4, &sum), 0);
        EXPECT_EQ(sum.codegen_known, 1);
        EXPECT_EQ(sum.skipped, 0);
    }
    EXPECT_EQ(psx_start_scan(dir.path().c_str(), game.c_str(), out, 0, nullptr), 0);
    EXPECT_EQ(psx_start_scan(dir.path().c_str(), game.c_str(), nullptr, 4, nullptr), 0);
}

TEST(StartFromScan, WhichSlotFileNamesAreListed) {
    kxtest::TempDir dir;
    const Bytes good = state_bytes(1);
    struct Case {
        std::string name;
        Bytes data;
        bool listed;
    };
    const Case cases[] = {
        {state_name(0xABC, 0, 1), good, true},
        {state_name(0xABC, 2, 4), good, true},
        {state_name(0xABC, 0, 12), good, false},
        {state_name(0xABC, 0, 11), good, true},
        {"state_00000ABC_disc0_slot03.pst", good, false},
        {"state_00000ABC_slot05.pst.bak", good, false},
        {"state_00000ABC_mods_" + std::string(64, 'a') + "_slot06.pst", good, false},
        {"state_00000ABC_quick.pst", good, false},
        {state_name(0xABC, 0, 7), state_bytes(1, 0x50535843), false},
        {state_name(0xABC, 0, 8), {}, false},
        {state_name(0xABC, 0, 9), Bytes(20, 0x42), false},
        {"replay_00000ABC_slot00.psxrpl", replay_bytes({}), false},
        {"replay_00000ABC_slot12.psxrpl", replay_bytes({}), true},
        {"replay_00000ABC_disc2_slot03.psxrpl", replay_bytes({}), true},
    };
    for (const Case& c : cases) dir.write("saves/scph1001/" + c.name, c.data);
    const Scan s = scan(dir);
    for (const Case& c : cases) {
        const std::string path = (dir.path() / "saves/scph1001" / c.name).string();
        bool found = false;
        for (const LauncherStartEntry& e : s.entries) found |= path == e.path;
        EXPECT_EQ(found, c.listed) << c.name;
    }
    ASSERT_EQ(s.entries.size(), 5u);
    for (const LauncherStartEntry& e : s.entries) {
        if (e.kind == 2) {
            EXPECT_EQ(e.slot == 11 ? 0 : 2, e.disc) << e.label;
            EXPECT_STREQ(e.label, e.slot == 11 ? "Replay 12" : "Replay 3");
            continue;
        }
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.codegen, 0);
        char label[32];
        std::snprintf(label, sizeof label, "Slot %d", e.slot + 1);
        EXPECT_STREQ(e.label, label);
        EXPECT_EQ(e.disc, e.slot == 4 ? 2 : 0);
    }
}

TEST(StartFromScan, CurrentGroupSkipsOtherFoldersAndPrograms) {
    kxtest::TempDir dir;
    dir.write("game/overlay_codegen_hash.h", std::string("#define PSX_OVERLAY_CODEGEN_HASH 0x77\n"));
    set_mtime(dir.write("saves/scph1001/" + state_name(0x1, 0, 0), state_bytes(0x77)), 1000);
    set_mtime(dir.write("saves/openbios/" + state_name(0x1, 0, 1), state_bytes(0x77)), 3000);
    set_mtime(dir.write("saves/openbios/" + state_name(0x1, 0, 2), state_bytes(0x66)), 2000);
    set_mtime(dir.write("saves/openbios/" + state_name(0x2, 0, 3), state_bytes(0x77)), 1500);
    // A slot replay of another program is dropped without being counted.
    set_mtime(dir.write("saves/openbios/replay_00000002_slot02.psxrpl", replay_bytes({})), 1600);
    set_mtime(dir.write("saves/openbios/replay_00000001_slot02.psxrpl", replay_bytes({})), 1700);
    const Scan s = scan(dir);
    EXPECT_EQ(s.summary.codegen_known, 1);
    EXPECT_EQ(s.summary.skipped, 2);
    ASSERT_EQ(s.entries.size(), 3u);
    EXPECT_EQ(s.entries[0].slot, 1);
    EXPECT_EQ(s.entries[0].codegen, 1);
    EXPECT_EQ(s.entries[0].mtime, 3000);
    EXPECT_EQ(s.entries[1].slot, 2);
    EXPECT_EQ(s.entries[1].codegen, 2);
    EXPECT_EQ(s.entries[2].kind, 2);
    EXPECT_STREQ(s.entries[2].label, "Replay 2");
    EXPECT_EQ(s.entries[2].slot, 1);
    EXPECT_EQ(s.entries[2].codegen, 0);  // the replay names no build
}

TEST(StartFromScan, KeepsTheNewestAndOrdersTiesByPath) {
    kxtest::TempDir dir;
    for (int i = 0; i < 30; ++i) {
        const int slot = i % 12;
        const int disc = i / 12 + 1;
        set_mtime(dir.write("saves/scph1001/" + state_name(0x5, disc, slot), state_bytes(0)), 100 + i);
    }
    // Equal times: byte-wise path order decides.
    for (const char* name : {"b.psxrpl", "a.psxrpl", "c.psxrpl"})
        set_mtime(dir.write(std::string("saves/replays/") + name, replay_bytes({})), 50);
    const Scan s = scan(dir);
    EXPECT_EQ(s.summary.dropped_slots, 6);
    EXPECT_EQ(s.summary.dropped_replays, 0);
    ASSERT_EQ(s.entries.size(), 27u);
    EXPECT_EQ(s.entries[0].mtime, 129);
    EXPECT_EQ(s.entries[23].mtime, 106);
    EXPECT_STREQ(s.entries[24].label, "a");
    EXPECT_STREQ(s.entries[25].label, "b");
    EXPECT_STREQ(s.entries[26].label, "c");
    EXPECT_EQ(s.entries[24].slot, -1);

    // The caller's capacity cuts the list.
    LauncherStartEntry few[5];
    const std::string saves = (dir.path() / "saves").string();
    EXPECT_EQ(psx_start_scan(saves.c_str(), "", few, 5, nullptr), 5);
}

TEST(StartFromScan, ReplayHeadersAndExtensions) {
    kxtest::TempDir dir;
    dir.write("game/overlay_codegen_hash.h", std::string("#define PSX_OVERLAY_CODEGEN_HASH 0xBEEF\n"));
    std::string noisy = "My\x01run\x7f" + std::string(200, 'x');
    Bytes thumb;
    thumb.push_back(2);
    thumb.push_back(0);
    thumb.push_back(3);
    thumb.push_back(0);
    thumb.resize(4 + 2 * 3 * 4, 0xAA);
    struct Case {
        const char* name;
        Bytes data;
        bool listed;
    };
    const Case cases[] = {
        {"zero.psxrpl", replay_bytes({}, 0), false},
        {"toomany.psxrpl", replay_bytes({}, 1000001), false},
        {"v2.psxrpl", replay_bytes({}, 1, 2), false},
        {"odd.psxrpl", replay_bytes({{0x306, {}}}, 1, 3, 2), false},
        {"damaged.psxrpl", replay_bytes({{0x306, {}}, {0x80000305, text("ab"), 400}}), false},
        {"named.psxrpl", replay_bytes({{0x80000305, text(noisy + std::string(1, '\0') + "tail")}}), true},
        {"power.partial.psxrpl",
         replay_bytes({{0x306, {}}, {0x80000308, text("title=x\ncodegen=beef\n")}, {0x80000304, thumb}}), true},
        {"other.psxrpl", replay_bytes({{0x80000308, text("xcodegen=beef\n")}}, 7), true},
        {"build.psxrpl", replay_bytes({{0x80000308, text("codegen=1\n")}}), true},
        {"notareplay.rpl", replay_bytes({}), false},
    };
    for (const Case& c : cases) dir.write(std::string("saves/replays/") + c.name, c.data);
    const Scan s = scan(dir);
    auto find = [&s](const char* name) -> const LauncherStartEntry* {
        for (const LauncherStartEntry& e : s.entries)
            if (std::strstr(e.path, name) && std::strcmp(std::strrchr(e.path, '/') + 1, name) == 0) return &e;
        return nullptr;
    };
    for (const Case& c : cases) EXPECT_EQ(find(c.name) != nullptr, c.listed) << c.name;

    const LauncherStartEntry* named = find("named.psxrpl");
    ASSERT_TRUE(named);
    EXPECT_EQ(std::strlen(named->label), 95u);
    EXPECT_EQ(std::string(named->label, 8), "My run x");
    EXPECT_EQ(named->records, 60u);

    const LauncherStartEntry* power = find("power.partial.psxrpl");
    ASSERT_TRUE(power);
    EXPECT_STREQ(power->label, "power.partial");
    EXPECT_EQ(power->partial, 1);
    EXPECT_EQ(power->power_on, 1);
    EXPECT_EQ(power->codegen, 1);
    EXPECT_STREQ(power->thumb_path, power->path);
    EXPECT_EQ(power->thumb_width, 2u);
    EXPECT_EQ(power->thumb_height, 3u);
    // Header, the power-on entry, the product entry (21 bytes padded to 24),
    // then this entry's header and the two sizes.
    EXPECT_EQ(power->thumb_offset, 28u + 8u + 8u + 24u + 12u);

    EXPECT_EQ(find("other.psxrpl")->codegen, 0);
    EXPECT_EQ(find("other.psxrpl")->partial, 0);
    EXPECT_EQ(find("build.psxrpl")->codegen, 2);
    EXPECT_STREQ(find("build.psxrpl")->thumb_path, "");
}

TEST(StartFromScan, SaveStateThumbnails) {
    kxtest::TempDir dir;
    auto thumb = [](uint32_t w, uint32_t h, size_t pixels) {
        Bytes b = text("PSTH");
        put32(b, w);
        put32(b, h);
        b.resize(12 + pixels * 4, 0);
        return b;
    };
    struct Case {
        int slot;
        Bytes thumb;
        bool used;
    };
    const Case cases[] = {
        {0, thumb(128, 96, 128 * 96), true},
        {1, thumb(128, 96, 128 * 96 - 1), false},
        {2, thumb(513, 1, 513), false},
        {3, thumb(0, 1, 0), false},
        {4, {}, false},
    };
    for (const Case& c : cases) {
        const std::string stem = "saves/scph1001/" + state_name(0x9, 0, c.slot);
        set_mtime(dir.write(stem, state_bytes(0)), 100 - c.slot);
        if (!c.thumb.empty()) dir.write(stem.substr(0, stem.size() - 4) + ".thumb", c.thumb);
    }
    const Scan s = scan(dir);
    ASSERT_EQ(s.entries.size(), 5u);
    for (const Case& c : cases) {
        const LauncherStartEntry& e = s.entries[size_t(c.slot)];
        EXPECT_EQ(e.thumb_path[0] != '\0', c.used) << c.slot;
        if (c.used) {
            EXPECT_EQ(e.thumb_offset, 12u);
            EXPECT_EQ(e.thumb_width, 128u);
            EXPECT_EQ(e.thumb_height, 96u);
            EXPECT_NE(std::strstr(e.thumb_path, "_slot00.thumb"), nullptr);
        }
    }
}

// The hand-off through the environment, across launcher runs in one process.
class StartFromHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_LOAD_SLOT");
        unsetenv("PSX_REPLAY_FILE");
        // Clear what an earlier test's run recorded as set by the launcher.
        auto m = model({});
        psx_start_from_apply(m.get(), 1);
    }
    void TearDown() override { SetUp(); }

    static std::unique_ptr<LauncherModel> model(std::vector<LauncherStartEntry> entries, int selected = -1) {
        DidezoLauncherCGameInfo gi{};
        gi.title = "Demo";
        gi.platform_name = "PLAYSTATION";
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &gi, nullptr);
        launcher_model_set_start_entries(m.get(), entries.data(), int(entries.size()), nullptr);
        if (selected >= 0) launcher_model_select_start(m.get(), selected);
        return m;
    }
    static LauncherStartEntry state(int slot) {
        LauncherStartEntry e{};
        e.kind = 1;
        e.slot = slot;
        return e;
    }
    static LauncherStartEntry replay(const char* path) {
        LauncherStartEntry e{};
        e.kind = 2;
        e.slot = -1;
        std::strncpy(e.path, path, sizeof e.path - 1);
        return e;
    }
    static std::string env(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "<unset>";
    }
};

TEST_F(StartFromHandoff, SlotThenNothingRemovesIt) {
    auto first = model({state(3), replay("/r/a.psxrpl")}, 0);
    ASSERT_TRUE(launcher_model_start_from_available(first.get()));
    psx_start_from_apply(first.get(), 0);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "3");
    EXPECT_EQ(env("PSX_REPLAY_FILE"), "<unset>");

    auto second = model({state(3)});
    psx_start_from_apply(second.get(), 0);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "<unset>");

    auto third = model({state(3), replay("/r/a.psxrpl")}, 1);
    psx_start_from_apply(third.get(), 0);
    EXPECT_EQ(env("PSX_REPLAY_FILE"), "/r/a.psxrpl");
    // A netplay start hands nothing over and removes the earlier choice.
    psx_start_from_apply(third.get(), 1);
    EXPECT_EQ(env("PSX_REPLAY_FILE"), "<unset>");
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "<unset>");
}

TEST_F(StartFromHandoff, UserVariablesAreNeverRemoved) {
    setenv("PSX_LOAD_SLOT", "7", 1);
    setenv("PSX_REPLAY_FILE", "/mine.psxrpl", 1);
    auto none = model({state(2)});
    psx_start_from_apply(none.get(), 0);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "7");
    EXPECT_EQ(env("PSX_REPLAY_FILE"), "/mine.psxrpl");
    auto chosen = model({state(2)}, 0);
    psx_start_from_apply(chosen.get(), 1);
    EXPECT_EQ(env("PSX_LOAD_SLOT"), "7");
}

TEST_F(StartFromHandoff, VarsWithoutTheEnvironment) {
    LauncherStartVars vars;
    auto m = model({state(0), replay(std::string(511, 'p').c_str())}, 0);
    psx_start_from_vars(m.get(), 0, &vars);
    EXPECT_STREQ(vars.vars[0].name, "PSX_LOAD_SLOT");
    EXPECT_STREQ(vars.vars[0].value, "0");
    EXPECT_STREQ(vars.vars[1].name, "PSX_REPLAY_FILE");
    EXPECT_STREQ(vars.vars[1].value, "");
    launcher_model_select_start(m.get(), 1);
    psx_start_from_vars(m.get(), 0, &vars);
    EXPECT_EQ(std::strlen(vars.vars[1].value), 511u);
    psx_start_from_vars(m.get(), 1, &vars);
    EXPECT_STREQ(vars.vars[1].value, "");
    EXPECT_EQ(env("PSX_REPLAY_FILE"), "<unset>");
}

TEST_F(StartFromHandoff, LoadScansTheGameSavesFolder) {
    kxtest::TempDir dir;
    dir.write("saves/scph1001/" + state_name(0x3, 0, 5), state_bytes(0));
    auto m = model({});
    psx_start_from_load(m.get(), dir.path().c_str(), nullptr);
    ASSERT_EQ(launcher_model_start_count(m.get()), 1);
    EXPECT_EQ(launcher_model_start_entry(m.get(), 0)->slot, 5);
    EXPECT_EQ(launcher_model_start_selected(m.get()), -1);
}

}  // namespace
