#include "app/regional.h"

#include <toml.hpp>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "cdrom/file_digest.h"
#include "app/runtime_paths.h"
#include "base/file_util.h"
#include "cdrom/disc_path.h"
#include "cdrom/disc_identity.h"
#include "config/toml_file.h"

namespace fs = std::filesystem;

namespace KestrixV4::regional {

fs::path self;
fs::path root;
std::vector<Profile> profiles;
bool disc_selection_locked = false;
std::string selected_disc;

namespace {

constexpr const char* kCatalog = "regional-launch.toml";
constexpr const char* kSelection = "europe-selection.toml";
constexpr int kFoldersSearched = 4;  // the program's folder and three above it

fs::path weakly_canonical_or_self(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

bool same_path_or_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return (ec ? p : a).lexically_normal();
}

[[noreturn]] void fail(const char* text) { throw std::runtime_error(text); }

// The catalogue and the selection record are a page of text each.
constexpr uint64_t kMaxTomlBytes = 1u << 20;

toml::value read_toml(const fs::path& path) {
    std::string text, err;
    if (!base_read_file(path, text, &err, kMaxTomlBytes)) throw std::runtime_error(err);
    return toml_file_parse(std::move(text), path);
}

}  // namespace

fs::path inside(const fs::path& path) {
    if (path.empty() || path.is_absolute()) fail("Profile backend must be relative");
    const fs::path c = weakly_canonical_or_self(root / path);
    const fs::path rel = c.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") fail("Profile backend escapes package");
    return c;
}

void load(const char* argv0) {
    profiles.clear();
    root.clear();
    disc_selection_locked = false;
    self = weakly_canonical_or_self(exe_file_from_argv(argv0));

    fs::path folder = self.parent_path();
    fs::path catalog;
    for (int i = 0; i < kFoldersSearched && !folder.empty(); ++i) {
        std::error_code ec;
        if (fs::is_regular_file(folder / kCatalog, ec)) {
            catalog = folder / kCatalog;
            break;
        }
        const fs::path parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    if (catalog.empty()) return;
    root = weakly_canonical_or_self(catalog.parent_path());

    const toml::value doc = read_toml(catalog);
    if (doc.is_table() && doc.contains("disc_selection_locked") && doc.at("disc_selection_locked").is_boolean())
        disc_selection_locked = doc.at("disc_selection_locked").as_boolean();

    std::vector<Profile> loaded;
    for (const toml::value& entry : toml::find<toml::array>(doc, "profile")) {
        Profile p;
        p.id = toml::find<std::string>(entry, "id");
        p.sha256 = toml::find<std::string>(entry, "sha256");
        const toml::integer size = toml::find<toml::integer>(entry, "size");
        const std::string backend = toml::find<std::string>(entry, "backend");
        p.backend = inside(backend);
        if (p.id.empty() || p.sha256.size() != 64 || size <= 0) fail("Invalid regional identity");
        p.size = uint64_t(size);
        for (const Profile& earlier : loaded)
            if (earlier.id == p.id || same_path_or_file(earlier.backend, p.backend))
                fail("Duplicate regional profile");
        loaded.push_back(std::move(p));
    }
    bool declared = false;
    for (const Profile& p : loaded) declared = declared || same_path_or_file(p.backend, self);
    if (!declared) fail("Executable not declared in regional catalog");
    profiles = std::move(loaded);
}

std::optional<Profile> identify(const fs::path& disc, bool need_backend) {
    const DiscPathResolution res = resolve_disc_path(disc);
    const DiscIdentity id = identify_disc(disc.string(), "", 0, false, false, nullptr);
    if (!id.opened || !id.iso_found || res.fell_back_to_image) return std::nullopt;

    const std::string data = res.data_path.string();
    std::error_code ec;
    const uintmax_t size = fs::file_size(data, ec);
    if (ec) return std::nullopt;
    std::optional<std::string> digest;  // computed once, when a profile needs it
    for (const Profile& p : profiles) {
        if (p.id != id.serial || p.size != size) continue;
        if (!digest) {
            uint8_t d[32];
            digest = psx_sha256_file(data, d) == 0 ? psx_sha256_hex(d) : std::string();
        }
        if (digest->empty() || *digest != p.sha256) continue;
        if (need_backend && !fs::is_regular_file(p.backend, ec)) continue;
        return p;
    }
    return std::nullopt;
}

void remember(const Profile& profile, const std::string& disc) {
    const toml::value table{{"profile", profile.id}, {"disc", disc}};
    std::string why;
    if (!base_write_file_atomic(root / kSelection, toml::format(table), &why))
        throw std::runtime_error("Cannot save regional selection: " + why);
}

int picked(const fs::path& disc) {
    if (profiles.empty()) return 0;
    try {
        const fs::path d = absolute_normal(disc);
        const std::optional<Profile> p = identify(d, true);
        if (!p) return -1;
        if (!same_path_or_file(p->backend, self)) return 1;
        remember(*p, d.string());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int startup(int argc, char** argv) {
    try {
        load(argc > 0 ? argv[0] : nullptr);
        if (profiles.empty()) return -1;

        std::string disc;
        bool given = false, probe = false, select_only = false, entry_probe = false, route_probe = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i] ? argv[i] : "";
            if (a == "--disc" && i + 1 < argc) {
                disc = argv[++i] ? argv[i] : "";
                given = true;
            } else if (a == "--regional-probe") {
                probe = true;
            } else if (a == "--regional-select-only") {
                select_only = true;
            } else if (a == "--regional-exec-probe") {
                entry_probe = true;
            } else if (a == "--regional-ui-route-probe") {
                entry_probe = true;
                route_probe = true;
            } else if (a == "--game" && i + 1 < argc) {
                ++i;
            }
        }

        if (disc.empty()) {
            std::error_code ec;
            const fs::path selection = root / kSelection;
            if (fs::exists(selection, ec)) {
                try {
                    disc = toml::find<std::string>(read_toml(selection), "disc");
                } catch (const std::exception&) {
                    std::fprintf(stderr, "Ignoring unreadable European selection record\n");
                }
            }
        }
        if (disc.empty()) return probe || select_only ? 1 : -1;

        const fs::path d = absolute_normal(disc);
        const std::optional<Profile> p = identify(d, true);
        if (!p) {
            std::fprintf(stderr, "Unsupported European disc or missing backend\n");
            return given || probe || select_only ? 1 : -1;
        }
        if (probe || select_only) {
            if (select_only) remember(*p, d.string());
            std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().c_str());
            std::fflush(stdout);
            return 0;
        }
        if (same_path_or_file(p->backend, self)) {
            if (entry_probe) {
                std::printf("regional entered=%s\n", p->id.c_str());
                std::fflush(stdout);
                return 0;
            }
            selected_disc = d.string();
            remember(*p, d.string());
            return -1;
        }
        if (route_probe) picked(d);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

bool profiles_loaded() { return !profiles.empty(); }
fs::path self_program() { return self; }

}  // namespace KestrixV4::regional
