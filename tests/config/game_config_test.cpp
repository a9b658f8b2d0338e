#include "config/game_config.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <toml.hpp>

#include "support/config_fixtures.h"
#include "support/game_toml_cases.h"

namespace fs = std::filesystem;
using KestrixV4::GameConfig;
using kxtest::ExeSpec;
using kxtest::kCodegenTable;
using kxtest::TomlFails;

namespace {

struct LoadCase {
    const char* name;
    std::string toml;  // written to <root>/title/game.toml
    std::vector<std::pair<std::string, ExeSpec>> exes = {};  // executables under <root>
    std::function<void(const GameConfig&, const fs::path& root)> check = nullptr;
    TomlFails fails = TomlFails::No;
    std::string error = "";       // "{cfg}" stands for the configuration file's path
    std::string stderr_has = "";  // "" means nothing may be printed
};

ExeSpec exe_spec(uint32_t load, uint32_t entry, uint32_t size, uint32_t stack) {
    ExeSpec s;
    s.load = load;
    s.entry = entry;
    s.text_size = size;
    s.stack = stack;
    return s;
}

const std::string kLayout =
    "load_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\ntext_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n";

std::string sha(char c) { return std::string(64, c); }

const std::vector<LoadCase>& load_cases() {
    static const std::vector<LoadCase> cases = {
        {"layout detected from the executable",
         "[game]\nname = \"Title\"\nexe = \"bin/main.exe\"\n" + kCodegenTable,
         {{"bin/main.exe", exe_spec(0x80018000, 0x80018010, 0x1F801, 0x801FFF00)}},
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.name, "Title");
             EXPECT_EQ(c.exe, root / "bin/main.exe");
             EXPECT_EQ(c.players, 1);
             EXPECT_EQ(c.load_address, 0x80018000u);
             EXPECT_EQ(c.entry_pc, 0x80018010u);
             EXPECT_EQ(c.text_size, 0x20000u);  // page-rounded
             EXPECT_EQ(c.stack_base, 0x801FFF00u);
             EXPECT_TRUE(c.discs.empty());
             EXPECT_FALSE(c.has_disc_crc);
         }},
        {"zero stack in the header falls back",
         "[game]\nname = \"T\"\nexe = \"main.exe\"\n" + kCodegenTable,
         {{"main.exe", exe_spec(0x80010000, 0x80010000, 0x800, 0)}},
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.stack_base, 0x801FFFF0u);
             EXPECT_EQ(c.text_size, 0x1000u);
         }},
        {"keys win over the header",
         "[game]\nname = \"T\"\nexe = \"main.exe\"\nload_address = \"0x80020000\"\ntext_size = \"0x1234\"\n" + kCodegenTable,
         {{"main.exe", exe_spec(0x80010000, 0x80010010, 0x800, 0x801FFF00)}},
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.load_address, 0x80020000u);
             EXPECT_EQ(c.entry_pc, 0x80010010u);
             EXPECT_EQ(c.text_size, 0x1234u);  // taken as written
             EXPECT_EQ(c.stack_base, 0x801FFF00u);
         }},
        {"all four layout keys, executable missing",
         "[game]\nname = \"T\"\nexe = \"missing.exe\"\n" + kLayout + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.exe, root / "missing.exe");
             EXPECT_EQ(c.load_address, 0x80010000u);
             EXPECT_EQ(c.text_size, 0x1000u);
         }},
        {"[program] in place of [game]",
         "[program]\nname = \"Prog\"\nid = \"SLUS-01234\"\nrom = \"p.exe\"\n" + kLayout + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.name, "Prog");
             EXPECT_EQ(c.id, "SLUS-01234");
             EXPECT_EQ(c.exe, root / "p.exe");
         }},
        {"[game] preferred over [program]",
         "[program]\nname = \"Prog\"\nexe = \"p.exe\"\n[game]\nname = \"Game\"\nexe = \"g.exe\"\n" + kLayout + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Game"); }},
        {"no identity table", "[other]\nname = \"T\"\n", {}, nullptr, TomlFails::Exactly,
         "{cfg}: missing [game] (or [program]) block"},
        {"identity table is not a table", "game = 5\n", {}, nullptr, TomlFails::WrongType},
        {"no exe and no rom", "[game]\nname = \"T\"\n" + kLayout, {}, nullptr, TomlFails::Exactly,
         "{cfg}: [game] missing 'exe' or 'rom' field"},
        {"exe preferred over rom", "[game]\nname = \"T\"\nexe = \"a.exe\"\nrom = \"b.exe\"\n" + kLayout + kCodegenTable, {},
         [](const GameConfig& c, const fs::path& root) { EXPECT_EQ(c.exe, root / "a.exe"); }},
        {"empty exe stays empty", "[game]\nname = \"T\"\nexe = \"\"\n" + kLayout + kCodegenTable, {},
         [](const GameConfig& c, const fs::path&) { EXPECT_TRUE(c.exe.empty()); }},
        {"set table supplies the name and relaxes layout",
         "[game]\nid = \"X\"\n[set]\ntitle = \"From set\"\n", {},
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.name, "From set");
             EXPECT_TRUE(c.exe.empty());
             EXPECT_EQ(c.load_address, 0x80010000u);
             EXPECT_EQ(c.entry_pc, 0x80010000u);
             EXPECT_EQ(c.text_size, 0u);
             EXPECT_EQ(c.stack_base, 0x801FFFF0u);
         }},
        {"name wins over the set title", "[game]\nname = \"Own\"\n[set]\ntitle = \"Set\"\n", {},
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.name, "Own"); }},
        {"entry follows a given load address", "[game]\nname = \"T\"\nload_address = \"80020000\"\n[set]\n", {},
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.entry_pc, 0x80020000u); }},
        {"no name and a set without title", "[game]\nexe = \"a.exe\"\n" + kLayout + "[set]\n", {}, nullptr,
         TomlFails::MissingKey},
        {"no name", "[game]\nexe = \"a.exe\"\n" + kLayout, {}, nullptr, TomlFails::MissingKey},
        {"load address undetectable", "[game]\nname = \"T\"\nexe = \"missing.exe\"\n", {}, nullptr,
         TomlFails::Exactly, "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"text size undetectable", "[game]\nname = \"T\"\nexe = \"missing.exe\"\nload_address = \"0x80010000\"\n",
         {}, nullptr, TomlFails::Exactly,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"a bad executable is only undetected",
         "[game]\nname = \"T\"\nexe = \"bad.exe\"\nload_address = \"0x80010000\"\n",
         {{"bad.exe", [] { ExeSpec s; s.magic = "NOT EXE!"; return s; }()}}, nullptr, TomlFails::Exactly,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"hex with a remark after a blank",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\nload_address = \"0x80010000 main\"\nentry_pc = \"80010010\"\n"
         "text_size = \"0X2000\"\nstack_base = \"  801ffff0\"\n" + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.load_address, 0x80010000u);
             EXPECT_EQ(c.entry_pc, 0x80010010u);
             EXPECT_EQ(c.text_size, 0x2000u);
             EXPECT_EQ(c.stack_base, 0x801FFFF0u);
         }},
        {"hex typo is read as before but warned about",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\nload_address = \"0x8001O000\"\nentry_pc = \"0x80010000\"\n"
         "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n" + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path&) { EXPECT_EQ(c.load_address, 0x8001u); },
         TomlFails::No, "", "config field 'game.load_address'"},
        {"hex without digits", "[game]\nname = \"T\"\nexe = \"a.exe\"\nload_address = \"main\"\n", {}, nullptr,
         TomlFails::StartsWith, "config field 'game.load_address': expected hex string, got 'main' ("},
        {"hex beyond 64 bits", "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "disc_crc = \"1ffffffffffffffff\"\n",
         {}, nullptr, TomlFails::StartsWith,
         "config field 'game.disc_crc': expected hex string, got '1ffffffffffffffff' ("},
        {"hex given as an integer", "[game]\nname = \"T\"\nexe = \"a.exe\"\nload_address = 5\n", {}, nullptr,
         TomlFails::WrongType},
        {"identity keys",
         "[game]\nname = \"T\"\nid = \"SCES-00001\"\nregion = \"PAL\"\nplayers = 2\nexe = \"a.exe\"\n" + kLayout + kCodegenTable, {},
         [](const GameConfig& c, const fs::path&) {
             EXPECT_EQ(c.id, "SCES-00001");
             EXPECT_EQ(c.region, "PAL");
             EXPECT_EQ(c.players, 2);
         }},
        {"discs in order, not normalised",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout +
             "discs = [\"d1.cue\", \"/abs/d2.cue\", \"../up/./d3.cue\"]\ndisc = \"ignored.cue\"\n"
             "disc_serials = [\"SLUS-1\", \"SLUS-2\"]\nprogram_discs = [2, 1]\n" + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path& root) {
             ASSERT_EQ(c.discs.size(), 3u);
             EXPECT_EQ(c.discs[0], root / "d1.cue");
             EXPECT_EQ(c.discs[1], fs::path("/abs/d2.cue"));
             EXPECT_EQ(c.discs[2].string(), (root / "../up/./d3.cue").string());
             EXPECT_EQ(c.disc_serials, (std::vector<std::string>{"SLUS-1", "SLUS-2"}));
             EXPECT_EQ(c.program_discs, (std::vector<int32_t>{2, 1}));
         }},
        {"single disc", "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "disc = \"one.cue\"\n" + kCodegenTable, {},
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.discs, (std::vector<fs::path>{root / "one.cue"}));
         }},
        {"program disc repeated",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "discs = [\"a\", \"b\"]\nprogram_discs = [1, 1]\n",
         {}, nullptr, TomlFails::Exactly,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 1 with 2 disc(s)"},
        {"program disc zero",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "discs = [\"a\", \"b\"]\nprogram_discs = [0]\n", {},
         nullptr, TomlFails::Exactly,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 0 with 2 disc(s)"},
        {"program disc past the set",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "disc = \"a\"\nprogram_discs = [2]\n", {}, nullptr,
         TomlFails::Exactly,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 2 with 1 disc(s)"},
        {"program disc that would wrap in 32 bits",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "disc = \"a\"\nprogram_discs = [4294967297]\n", {},
         nullptr, TomlFails::Exactly,
         "[game] program_discs must list distinct 1-based positions in [game] discs; got 4294967297 with 1 disc(s)"},
        {"disc verification keys",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "disc_crc = \"0xDEADBEEF\"\ndisc_sha1 = \"ABCdef\"\n" +
             "required_disc_sha256 = [\"" + sha('A') + "\", \"" + sha('0') + "\"]\nrequired_disc_fps = [\"" +
             sha('f') + "\"]\n" + kCodegenTable,
         {},
         [](const GameConfig& c, const fs::path&) {
             EXPECT_TRUE(c.has_disc_crc);
             EXPECT_EQ(c.disc_crc, 0xDEADBEEFu);
             EXPECT_EQ(c.disc_sha1, "abcdef");
             EXPECT_EQ(c.required_disc_sha256, (std::vector<std::string>{sha('a'), sha('0')}));
             EXPECT_EQ(c.required_disc_fps, (std::vector<std::string>{sha('f')}));
         }},
        {"empty hash list", "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "required_disc_sha256 = []\n", {},
         nullptr, TomlFails::Exactly, "game.required_disc_sha256 must not be empty"},
        {"hash list that is not a list",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "required_disc_sha256 = \"" + sha('a') + "\"\n", {},
         nullptr, TomlFails::Exactly, "game.required_disc_sha256 must not be empty"},
        {"short hash",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "required_disc_sha256 = [\"" + std::string(63, 'a') +
             "\"]\n",
         {}, nullptr, TomlFails::Exactly, "game.required_disc_sha256 requires 64 hexadecimal characters per hash"},
        {"non-hex fingerprint",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "required_disc_fps = [\"" + std::string(63, 'a') +
             "g\"]\n",
         {}, nullptr, TomlFails::Exactly, "game.required_disc_fps requires 64 hexadecimal characters per hash"},
        {"empty fingerprint list", "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + "required_disc_fps = []\n",
         {}, nullptr, TomlFails::Exactly, "game.required_disc_fps must not be empty"},
        {"quality presets refused", "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + kCodegenTable + "[quality.high]\nscale = 4\n",
         {}, nullptr, TomlFails::Exactly,
         "{cfg}: [quality.*] graphics presets are no longer supported; delete the [quality] tables (the title's "
         "[video] keys are its only look, and players adjust it through the built-in CRT Filter and Image "
         "Filtering mods, docs/config_schema.md)"},
        {"syntax error", "[game\nname = \"T\"\n", {}, nullptr, TomlFails::StartsWith, "TOML syntax error in {cfg}: "},
        {"runtime block read against the project root",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + kCodegenTable + "[runtime]\nmemcard_dir = \"cards\"\ndebug_port = 4000\n",
         {},
         [](const GameConfig& c, const fs::path& root) {
             EXPECT_EQ(c.runtime.memcard_dir, (root / "cards").string());
             EXPECT_TRUE(c.runtime.has_debug_port);
             EXPECT_EQ(c.runtime.debug_port, 4000);
         }},
        {"runtime error fails the load",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + kCodegenTable + "[runtime]\ndebug_port = 70000\n", {}, nullptr,
         TomlFails::Exactly, "[runtime] debug_port out of range (0..65535): 70000"},
        {"runtime error comes before the quality refusal",
         "[game]\nname = \"T\"\nexe = \"a.exe\"\n" + kLayout + kCodegenTable + "[runtime]\ndebug_port = -1\n[quality]\n", {},
         nullptr, TomlFails::Exactly, "[runtime] debug_port out of range (0..65535): -1"},
    };
    return cases;
}

std::string expand(std::string text, const fs::path& cfg) {
    auto at = text.find("{cfg}");
    if (at != std::string::npos) text.replace(at, 5, cfg.string());
    return text;
}

TEST(GameConfigTest, LoadTable) {
    for (const auto& c : load_cases()) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        dir.mkdir(".git");  // the project root for everything below
        const fs::path cfg_path = dir.write("title/game.toml", c.toml);
        for (const auto& [rel, spec] : c.exes) dir.write(rel, kxtest::make_exe(spec));

        testing::internal::CaptureStderr();
        std::optional<GameConfig> got;
        std::string what;
        TomlFails kind = TomlFails::No;
        try {
            got = KestrixV4::load_game_config(cfg_path);
        } catch (const toml::type_error& e) {
            kind = TomlFails::WrongType;
            what = e.what();
        } catch (const std::out_of_range& e) {
            kind = TomlFails::MissingKey;
            what = e.what();
        } catch (const std::runtime_error& e) {
            kind = TomlFails::Exactly;
            what = e.what();
        }
        const std::string err_out = testing::internal::GetCapturedStderr();

        const std::string expected = expand(c.error, cfg_path);
        switch (c.fails) {
            case TomlFails::No:
                ASSERT_TRUE(got) << what;
                EXPECT_EQ(got->config_path, cfg_path);
                EXPECT_EQ(got->project_root, dir.path());
                if (c.check) c.check(*got, dir.path());
                break;
            case TomlFails::Exactly:
                EXPECT_EQ(kind, TomlFails::Exactly) << what;
                EXPECT_EQ(what, expected);
                break;
            case TomlFails::StartsWith:
                EXPECT_EQ(kind, TomlFails::Exactly) << what;
                EXPECT_EQ(what.substr(0, expected.size()), expected) << what;
                break;
            case TomlFails::MissingKey:
            case TomlFails::WrongType:
                EXPECT_EQ(kind, c.fails) << what;
                break;
        }
        if (c.stderr_has.empty())
            EXPECT_EQ(err_out, "");
        else
            EXPECT_NE(err_out.find(c.stderr_has), std::string::npos) << err_out;
    }
}

TEST(GameConfigTest, MissingFileNamesTheAbsolutePath) {
    kxtest::TempDir dir;
    try {
        KestrixV4::load_game_config(dir.path() / "nope.toml");
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + (dir.path() / "nope.toml").string());
    }
}

// Changes the working directory for one test and restores it.
class InDir {
public:
    explicit InDir(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~InDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

TEST(GameConfigTest, RelativePathIsMadeAbsolute) {
    kxtest::TempDir dir;
    dir.mkdir(".git");
    dir.write("sub/game.toml", "[game]\nname = \"T\"\n");
    InDir cd(dir.path());
    try {
        KestrixV4::load_game_config("sub/game.toml");
        FAIL() << "loaded a file without exe";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), (dir.path() / "sub/game.toml").string() + ": [game] missing 'exe' or 'rom' field");
    }
    dir.write("sub/ok.toml", "[game]\nname = \"T\"\nexe = \"x.exe\"\n" + kLayout + kCodegenTable);
    const GameConfig c = KestrixV4::load_game_config("sub/ok.toml");
    EXPECT_EQ(c.config_path, dir.path() / "sub/ok.toml");
    EXPECT_EQ(c.exe, dir.path() / "x.exe");
}

TEST(GameConfigTest, ProjectRootSearch) {
    struct Case {
        const char* name;
        std::vector<std::string> dirs;   // folders to create
        std::vector<std::string> files;  // files to create
        std::string config_dir;          // folder of game.toml
        std::string expected_root;
    };
    const std::string deep8 = "a/b/c/d/e/f/g/h";  // eight folders below the fixture root
    const std::string deep7 = "a/b/c/d/e/f/g";
    const Case cases[] = {
        {"no marker: the file's folder", {}, {}, "t", "t"},
        {"licence marker wins inside a checkout", {".git", "t/licenses"}, {"t/licenses/kestrix-LICENSE"}, "t", "t"},
        {"licence marker only counts in the file's folder", {".git", "t/licenses"},
         {"t/licenses/kestrix-LICENSE"}, "t/x", ""},
        {"git folder three levels up", {".git"}, {}, "x/y/z", ""},
        {"gitignore file", {}, {"x/.gitignore"}, "x/y", "x"},
        {"CMakeLists.txt", {}, {"x/CMakeLists.txt"}, "x/y", "x"},
        {"nearest marker wins", {".git"}, {"x/CMakeLists.txt"}, "x/y", "x"},
        {"marker seven levels up is found", {".git"}, {}, deep7, ""},
        {"marker eight levels up is not", {".git"}, {}, deep8, deep8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::TempDir dir;
        for (const auto& d : c.dirs) dir.mkdir(d);
        for (const auto& f : c.files) dir.write(f, "");
        const fs::path cfg = dir.write(fs::path(c.config_dir) / "game.toml", "");
        const fs::path expected = c.expected_root.empty() ? dir.path() : dir.path() / c.expected_root;
        EXPECT_EQ(KestrixV4::find_project_root(cfg), expected);
    }
}

}  // namespace
