// Table-driven loading of game.toml texts for the configuration tests: each
// case is a file text with either checks on the record or the expected
// failure.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

#include "config/game_config.h"
#include "support/config_fixtures.h"

namespace kxtest {

// A [game] table that needs nothing detected, and the smallest [didezoiler].
inline const std::string kGameTable =
    "[game]\nname = \"T\"\nexe = \"bin/SLUS_000.01\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n";
inline const std::string kCodegenTable = "[didezoiler]\nseeds = \"seeds.toml\"\n";
inline const std::string kMinimalGame = kGameTable + kCodegenTable;

enum class TomlFails {
    No,
    Exactly,     // std::runtime_error with exactly `error`
    StartsWith,  // std::runtime_error whose text begins with `error`
    MissingKey,  // the TOML library's key-not-found error
    WrongType,   // the TOML library's type error
};

inline std::ostream& operator<<(std::ostream& os, TomlFails f) {
    const char* names[] = {"no failure", "runtime error", "runtime error", "missing key", "type error"};
    return os << names[int(f)];
}

struct TomlCase {
    const char* name;
    std::string toml;  // written to <root>/title/game.toml; <root> holds .git
    std::function<void(const KestrixV4::GameConfig&, const std::filesystem::path& root)> check = nullptr;
    TomlFails fails = TomlFails::No;
    std::string error = "";  // "{cfg}" stands for the configuration file's path
};

inline void run_toml_cases(const std::vector<TomlCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.mkdir(".git");
        const std::filesystem::path cfg_path = dir.write("title/game.toml", c.toml);

        std::optional<KestrixV4::GameConfig> got;
        std::string what;
        TomlFails kind = TomlFails::No;
        testing::internal::CaptureStderr();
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
        EXPECT_EQ(err_out, "");

        std::string expected = c.error;
        if (auto at = expected.find("{cfg}"); at != std::string::npos) expected.replace(at, 5, cfg_path.string());
        switch (c.fails) {
            case TomlFails::No:
                if (!got) {
                    ADD_FAILURE() << "load failed: " << what;
                    break;
                }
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
                EXPECT_EQ(int(kind), int(c.fails)) << what;
                break;
        }
    }
}

}  // namespace kxtest
