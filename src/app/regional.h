// Regional profiles: a build may hand a run to the build for another region.
#pragma once
#include <string>

namespace KestrixV4::regional {

// Negative: go on with this process; 0 or more: the run ends with that status.
int startup(int argc, char** argv);
// The disc the regional hand-off left selected, or "".
std::string selected_disc();

}  // namespace KestrixV4::regional

#include <filesystem>

namespace KestrixV4::regional {

// True when the regional hand-off loaded profiles for this run.
bool profiles_loaded();
// The regional backend's own program file.
std::filesystem::path self_program();

}  // namespace KestrixV4::regional
