// No regional profiles yet: every run stays in this process, with no disc
// selected by a hand-off.
#include "app/regional.h"

namespace KestrixV4::regional {

int startup(int, char**) { return -1; }
std::string selected_disc() { return {}; }
bool profiles_loaded() { return false; }
std::filesystem::path self_program() { return {}; }

}  // namespace KestrixV4::regional
