// Shared by the settings.toml tests: a scratch folder and small file helpers.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "config/settings_overrides.h"
#include "config/user_settings.h"
#include "support/temp_dir.h"

namespace settings_test {

namespace fs = std::filesystem;

using kxtest::read_text;

inline void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder per test, and an empty override store before and after.
class SettingsDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("kx-settings-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        dir = fs::canonical(dir);
        KestrixV4::clear_user_settings_run_overrides();
        KestrixV4::set_user_settings_install_root({});
    }
    void TearDown() override {
        KestrixV4::clear_user_settings_run_overrides();
        KestrixV4::set_user_settings_install_root({});
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }

    KestrixV4::UserSettings load_text(const std::string& text) {
        fs::path p = dir / "settings.toml";
        write_text(p, text);
        return KestrixV4::load_user_settings(p);
    }

    fs::path dir;
};

}  // namespace settings_test
