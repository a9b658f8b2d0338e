// Regional profiles: a package may hold one build per regional edition of the
// title's disc; a catalog names each edition's disc and the build that runs
// it, and a run hands over (or ends) when the disc belongs to another build.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace KestrixV4::regional {

struct Profile {
    std::string id;      // the edition's boot serial
    std::string sha256;  // of its data file, lower-case hex
    uint64_t size = 0;   // of its data file
    std::filesystem::path backend;  // absolute, canonical, inside the package
};

extern std::filesystem::path self;  // this program, absolute and weakly canonical
extern std::filesystem::path root;  // the package folder holding the catalog
extern std::vector<Profile> profiles;  // empty: no regional package
extern bool disc_selection_locked;
extern std::string selected_disc;  // the disc the hand-off chose for this run

// -1: go on with the normal start; 0 or more: end the run with that status.
int startup(int argc, char** argv);
// Loads "regional-launch.toml" from the program's folder or up to three
// above it; throws std::runtime_error with the reason on a broken catalog.
void load(const char* argv0);
// The profile of the disc's edition, or none.
std::optional<Profile> identify(const std::filesystem::path& disc, bool need_backend);
// Writes the selection file; throws on failure.
void remember(const Profile& profile, const std::string& disc);
// The launcher's pick: -1 unknown disc or error, 0 this build's edition (the
// selection is remembered), 1 another edition.
int picked(const std::filesystem::path& disc);
// A backend path checked to stay inside the package; throws otherwise.
std::filesystem::path inside(const std::filesystem::path& path);

// True when the regional hand-off loaded profiles for this run.
bool profiles_loaded();
// The regional backend's own program file.
std::filesystem::path self_program();

}  // namespace KestrixV4::regional
