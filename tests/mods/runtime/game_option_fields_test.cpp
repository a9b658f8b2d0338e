// Game option fields: loading the options file, the value offered to the
// game's initialising store, the file written at exit and the debug JSON.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "exec/abi/psx_game_options.h"
#include "support/config_fixtures.h"
#include "support/synthetic_bios.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Field {
    const char* name;
    uint32_t addr;
    uint8_t size;
    int32_t min, max;
};

class GameOptionFieldsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const std::string bios = kx_write_temp_image(kx_synthetic_bios(13), "kx-options-bios");
        psx_mod_set_main_ram_8mb(0);
        ASSERT_EQ(memory_init(bios.c_str()), 0);
    }
    void TearDown() override { game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0); }

    void configure(const fs::path& path, const std::vector<Field>& fields) {
        std::vector<uint32_t> addrs;
        std::vector<uint8_t> sizes;
        std::vector<const char*> names;
        std::vector<int32_t> mins, maxs;
        for (const Field& f : fields) {
            addrs.push_back(f.addr);
            sizes.push_back(f.size);
            names.push_back(f.name);
            mins.push_back(f.min);
            maxs.push_back(f.max);
        }
        game_options_configure(path.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                               int(fields.size()));
    }
    static json state(size_t size = 16384) {
        std::vector<char> buffer(size);
        const int n = game_options_debug_json(buffer.data(), buffer.size());
        EXPECT_EQ(size_t(n), std::strlen(buffer.data()));
        return json::parse(buffer.data(), nullptr, false);
    }
    static std::string read(const fs::path& path) {
        std::string text;
        base_read_file(path, text);
        return text;
    }

    kxtest::TempDir dir;
};

constexpr uint32_t kX = 0x80012000u;

TEST_F(GameOptionFieldsTest, LoadingTheFile) {
    struct Case {
        const char* name;
        std::string file;
        int matched, rejected, version_rejected, have_file;
        uint32_t stored;  // what the game's store of 9 becomes
    };
    const std::string long_comment(255, '#');
    const Case cases[] = {
        {"out of range", "x=4\n", 0, 1, 0, 0, 9},
        {"hexadecimal", "x=0x3\n", 1, 0, 0, 1, 3},
        {"blank after '='", "x= 3\n", 1, 0, 0, 1, 3},
        {"blank before '=' names no field", "x =3\n", 0, 0, 0, 0, 9},
        {"octal", "x=02\n", 1, 0, 0, 1, 2},
        {"negative", "x=-1\n", 0, 1, 0, 0, 9},
        {"text after the number", "x=2 # two\n", 1, 0, 0, 1, 2},
        {"no number", "x=two\n", 0, 0, 0, 0, 9},
        {"later line wins, both count", "x=1\nx=2\n", 2, 0, 0, 1, 2},
        {"comments, blank lines, lines without '='", "# x=1\n\n\r\nx\nx=2\n", 1, 0, 0, 1, 2},
        {"format version 2 first", "format_version=2\nx=1\n", 0, 0, 1, 0, 9},
        {"format version 2 after a value", "x=1\nformat_version=2\n", 0, 0, 1, 0, 9},
        {"format version 0", "format_version=0\nx=1\n", 1, 0, 0, 1, 1},
        {"format version 1", "format_version=1\nx=3\n", 1, 0, 0, 1, 3},
        {"a line reads in 255-byte pieces", long_comment + "x=3\n", 1, 0, 0, 1, 3},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.write("game.options", c.file);
        configure(path, {{"x", kX, 1, 0, 3}});
        const json j = state();
        ASSERT_FALSE(j.is_discarded()) << c.name;
        EXPECT_EQ(j["fopen"], 1) << c.name;
        EXPECT_EQ(j["matched"], c.matched) << c.name;
        EXPECT_EQ(j["rejected"], c.rejected) << c.name;
        EXPECT_EQ(j["version_rejected"], c.version_rejected) << c.name;
        EXPECT_EQ(j["have_file"], c.have_file) << c.name;
        EXPECT_EQ(psx_game_option_store(kX, 9), c.stored) << c.name;
        EXPECT_EQ(psx_game_option_store(0x00012000u, 9), c.stored) << c.name;
        EXPECT_EQ(psx_game_option_store(0x80012001u, 9), 9u) << c.name;
    }

    configure(dir.path() / "missing.options", {{"x", kX, 1, 0, 3}});
    const json j = state();
    EXPECT_EQ(j["fopen"], 0);
    EXPECT_EQ(j["count"], 1);
    EXPECT_EQ(psx_game_option_store(kX, 9), 9u);
}

TEST_F(GameOptionFieldsTest, BindingRules) {
    // 33 fields bind the first 32; without ranges every value is accepted.
    std::vector<uint32_t> addrs;
    std::vector<uint8_t> sizes;
    for (uint32_t i = 0; i < 33; ++i) {
        addrs.push_back(0x80013000u + 4 * i);
        sizes.push_back(i == 1 ? 2 : i == 2 ? 7 : 1);
    }
    const char* names[33] = {"first", nullptr};
    for (int i = 2; i < 33; ++i) names[i] = "n";
    const fs::path path = dir.write("many.options", "first=-5\nf=70000\n");
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), names, nullptr, nullptr, 33);
    EXPECT_EQ(game_options_count(), 32);
    EXPECT_EQ(std::string(game_options_file()), path.string());
    const json j = state();
    ASSERT_EQ(j["fields"].size(), 32u);
    EXPECT_EQ(j["fields"][0]["min"], INT32_MIN);
    EXPECT_EQ(j["fields"][0]["max"], INT32_MAX);
    EXPECT_EQ(j["fields"][0]["loaded"], uint32_t(-5));
    EXPECT_EQ(j["fields"][1]["name"], "f");
    EXPECT_EQ(j["fields"][1]["size"], 2);
    EXPECT_EQ(j["fields"][1]["loaded"], 70000);
    EXPECT_EQ(j["fields"][2]["size"], 1);  // only 2 means two bytes
    EXPECT_EQ(j["matched"], 2);

    // Two fields at the cached and the physical address of one location:
    // the first decides for both.
    const fs::path aliased = dir.write("alias.options", "a=1\nb=2\n");
    configure(aliased, {{"a", kX, 1, 0, 9}, {"b", 0x00012000u, 1, 0, 9}});
    EXPECT_EQ(psx_game_option_store(kX, 7), 1u);
    EXPECT_EQ(psx_game_option_store(0x00012000u, 7), 1u);
    EXPECT_EQ(psx_game_option_store(0xA0012000u, 7), 1u);
    // The first field there without a loaded value leaves the game's own.
    const fs::path only_b = dir.write("only_b.options", "b=2\n");
    configure(only_b, {{"a", kX, 1, 0, 9}, {"b", 0x00012000u, 1, 0, 9}});
    EXPECT_EQ(psx_game_option_store(0x00012000u, 7), 7u);

    // A name is cut to 31 characters.
    const std::string long_name(40, 'k');
    configure(dir.write("long.options", std::string(31, 'k') + "=1\n"), {{long_name.c_str(), kX, 1, 0, 9}});
    EXPECT_EQ(state()["fields"][0]["name"], std::string(31, 'k'));
    EXPECT_EQ(psx_game_option_store(kX, 7), 1u);
}

TEST_F(GameOptionFieldsTest, SavingAtExit) {
    const std::string head = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";
    struct Case {
        const char* name;
        const char* existing;  // file before configure, null: none
        std::vector<uint8_t> ram;  // bytes at kX.. (speed, then the unnamed size-2 field)
        const char* expected;      // null: no file afterwards
    };
    const Case cases[] = {
        {"size-2 field and a nameless one", nullptr, {2, 0x34, 0x12}, "speed=2\nf=4660\n"},
        {"every value 0, no file loaded", nullptr, {0, 0, 0}, nullptr},
        {"every value 0 after a loaded file", "speed=1\n", {0, 0, 0}, "speed=0\nf=0\n"},
        {"a file without accepted values", "speed=9\n", {0, 0, 0}, "speed=9\n"},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.path() / "save.options";
        fs::remove(path);
        if (c.existing) dir.write("save.options", c.existing);
        configure(path, {{"speed", kX, 1, 0, 3}, {nullptr, kX + 1, 2, INT32_MIN, INT32_MAX}});
        for (size_t i = 0; i < c.ram.size(); ++i) psx_write_byte(kX + uint32_t(i), c.ram[i]);
        game_options_save_now();
        if (!c.expected) {
            EXPECT_FALSE(fs::exists(path)) << c.name;
        } else if (c.existing && std::string(c.expected) == c.existing) {
            EXPECT_EQ(read(path), c.existing) << c.name << ": the old file stays";
        } else {
            EXPECT_EQ(read(path), head + c.expected) << c.name;
        }
    }

    // A file that cannot be written is skipped without a trace.
    configure(dir.path() / "no" / "such" / "folder.options", {{"speed", kX, 1, 0, 3}});
    psx_write_byte(kX, 3);
    game_options_save_now();
    EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST_F(GameOptionFieldsTest, DebugJsonStaysWholeAndEscaped) {
    const fs::path folder = dir.path() / "a\\b\"c";
    fs::create_directories(folder);
    const fs::path path = folder / "game.options";
    dir.write(fs::path("a\\b\"c") / "game.options", "speed=2\n");
    configure(path, {{"speed", kX, 1, 0, 3}, {"say \"hi\"", kX + 1, 1, 0, 3}});
    psx_write_byte(kX, 3);
    json j = state(3072);
    ASSERT_FALSE(j.is_discarded());
    std::string expected_path = path.string();
    for (char& ch : expected_path)
        if (ch == '\\') ch = '/';
    EXPECT_EQ(j["path"], expected_path);
    EXPECT_EQ(j["format_version"], 1);
    EXPECT_EQ(j["fields"][0], json::parse(R"({"name":"speed","addr":"0x80012000","size":1,"min":0,"max":3,)"
                                          R"("loaded":2,"valid":1,"cur":3})"));
    EXPECT_EQ(j["fields"][1]["name"], "say \"hi\"");

    // Every buffer size gives whole JSON; fields stop where they no longer fit.
    std::vector<uint32_t> addrs(32, kX);
    std::vector<uint8_t> sizes(32, 1);
    const std::string name(31, '"');
    std::vector<const char*> names(32, name.c_str());
    game_options_configure(path.c_str(), addrs.data(), sizes.data(), names.data(), nullptr, nullptr, 32);
    size_t last_fields = 0;
    for (size_t size : {3, 40, 200, 400, 3072, 16384}) {
        std::vector<char> buffer(size, 'x');
        const int n = game_options_debug_json(buffer.data(), size);
        ASSERT_LT(size_t(n), size) << size;
        const json k = json::parse(buffer.data(), nullptr, false);
        ASSERT_FALSE(k.is_discarded()) << size << ": " << buffer.data();
        const size_t fields = k.contains("fields") ? k["fields"].size() : 0;
        EXPECT_GE(fields, last_fields) << size;
        last_fields = fields;
    }
    EXPECT_EQ(last_fields, 32u);
}

}  // namespace
