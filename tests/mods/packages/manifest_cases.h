// Building manifests for the reader's tests and running tables of them: each
// case names the first fault the reader must report, or none.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_package_manager.h"
#include "support/config_fixtures.h"

namespace kxtest::manifest_cases {

using namespace KestrixV4;

// Expected error meaning "the TOML library's own text": only the framing is ours.
inline constexpr const char* kLibraryText = "<library>";

// Package-level keys every case starts from; a case's own lines replace the
// key of the same name, and "-key" drops it.
inline std::string top_keys(std::string_view overrides) {
    const std::pair<const char*, const char*> base[] = {
        {"format_version", "13"}, {"id", "\"demo.pack\""}, {"version", "\"1.0.0\""}, {"name", "\"Demo\""}};
    auto mentioned = [&](std::string_view line) {
        size_t at = 0;
        while (at <= overrides.size()) {
            size_t end = overrides.find('\n', at);
            std::string_view l = overrides.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            if (l.starts_with(line)) return true;
            if (end == std::string_view::npos) break;
            at = end + 1;
        }
        return false;
    };
    std::string out;
    for (const auto& [key, value] : base) {
        if (mentioned(std::string(key) + " =") || mentioned(std::string("-") + key)) continue;
        out += std::string(key) + " = " + value + "\n";
    }
    for (size_t at = 0; at < overrides.size();) {
        size_t end = overrides.find('\n', at);
        if (end == std::string_view::npos) end = overrides.size();
        std::string_view line = overrides.substr(at, end - at);
        if (!line.starts_with("-")) out += std::string(line) + "\n";
        at = end + 1;
    }
    return out;
}

inline constexpr const char* kTarget = "[[target]]\ngame_id = \"SLUS-00001\"\n";

inline std::string manifest(std::string_view top, std::string_view tables = "", bool target = true) {
    return top_keys(top) + (target ? kTarget : "") + std::string(tables);
}

// Overlays need a target that names the exact disc.
inline std::string disc_manifest(std::string_view top, std::string_view tables = "") {
    return manifest(top, "[[target]]\ngame_id = \"SLUS-00001\"\ndisc_sha256 = \"" + std::string(64, 'd') + "\"\n" +
                             std::string(tables),
                    false);
}

struct Reader {
    kxtest::TempDir dir;
    std::filesystem::path path;
    std::string error;

    // The package folder the manifest is written into.
    std::filesystem::path folder() const { return dir.path() / "demo.pack/1.0.0"; }

    bool read(const std::string& text, ModPackage& package) {
        path = dir.write("demo.pack/1.0.0/manifest.toml", text);
        error.clear();
        return ModPackageManager::read_manifest(path, package, &error);
    }
    // The message after the framing, or "" on success.
    std::string first_fault(const std::string& text) {
        ModPackage package;
        if (read(text, package)) return "";
        std::string prefix = path.string() + ": ";
        if (!error.starts_with(prefix)) return "unframed: " + error;
        return error.substr(prefix.size());
    }
};

struct FaultCase {
    const char* what;
    std::string text;
    const char* fault;  // "" when the manifest is good
};

// `reader` may hold files the manifests name beside themselves.
inline void run_cases(const std::vector<FaultCase>& cases, Reader& reader) {
    const std::vector<std::string> own_messages = [&] {
        std::vector<std::string> v;
        for (const FaultCase& c : cases)
            if (std::string_view(c.fault) != kLibraryText) v.push_back(c.fault);
        return v;
    }();
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + "\n" + c.text);
        std::string got = reader.first_fault(c.text);
        if (std::string_view(c.fault) == kLibraryText) {
            EXPECT_FALSE(got.empty());
            EXPECT_FALSE(got.starts_with("unframed: ")) << got;
            for (const std::string& own : own_messages) EXPECT_NE(got, own);
        } else {
            EXPECT_EQ(got, c.fault);
        }
    }
}
inline void run_cases(const std::vector<FaultCase>& cases) {
    Reader reader;
    run_cases(cases, reader);
}

inline std::string feature(const char* id, const char* extra = "") {
    return std::string("[[feature]]\nid = \"") + id + "\"\nname = \"Feature " + id + "\"\n" + extra;
}

inline std::string option(const char* feature_id, const char* id, const char* type, const char* extra) {
    std::string out = "[[option]]\n";
    if (feature_id) out += std::string("feature = \"") + feature_id + "\"\n";
    return out + "id = \"" + id + "\"\nlabel = \"Option " + id + "\"\ntype = \"" + type + "\"\n" + extra;
}

inline std::string at_version(int version, const std::string& tables) {
    return manifest("format_version = " + std::to_string(version), tables);
}

}  // namespace kxtest::manifest_cases
