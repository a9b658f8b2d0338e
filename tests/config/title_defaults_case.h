// Runs one game.toml whose runtime-family tables are under test: the file is
// written under a fresh project root and loaded through the real loader.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <toml.hpp>

#include "config/game_config.h"
#include "support/config_fixtures.h"

namespace title_defaults {

namespace fs = std::filesystem;
using KestrixV4::RuntimeConfig;

enum class Outcome { Loads, Message, TypeError };

struct Case {
    const char* name;
    std::string tables;  // appended to a minimal valid [game] and [didezoiler]
    std::function<void(const RuntimeConfig&, const fs::path& root)> check = nullptr;
    Outcome outcome = Outcome::Loads;
    std::string message = "";  // the exact error text for Outcome::Message
};

inline Case fails(const char* name, std::string tables, std::string message) {
    return {name, std::move(tables), nullptr, Outcome::Message, std::move(message)};
}

inline Case wrong_type(const char* name, std::string tables) {
    return {name, std::move(tables), nullptr, Outcome::TypeError, ""};
}

inline void run(const Case& c) {
    SCOPED_TRACE(c.name);
    kxtest::TempDir dir;
    dir.mkdir(".git");  // makes the folder the project root
    const fs::path cfg = dir.write(
        "title/game.toml",
        "[game]\nname = \"T\"\nexe = \"x.exe\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
        "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n"
        "[didezoiler]\nseeds = \"seeds.toml\"\n" +
            c.tables);
    testing::internal::CaptureStderr();
    std::optional<KestrixV4::GameConfig> got;
    Outcome outcome = Outcome::Loads;
    std::string what;
    try {
        got = KestrixV4::load_game_config(cfg);
    } catch (const toml::type_error& e) {
        outcome = Outcome::TypeError;
        what = e.what();
    } catch (const std::runtime_error& e) {
        outcome = Outcome::Message;
        what = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(int(outcome), int(c.outcome)) << what;
    if (c.outcome == Outcome::Message) {
        EXPECT_EQ(what, c.message);
    }
    if (got && c.check) {
        c.check(got->runtime, dir.path());
    }
}

}  // namespace title_defaults
