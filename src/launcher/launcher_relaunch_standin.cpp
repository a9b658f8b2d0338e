// Least relaunch record: no launcher window records a relaunch yet, so there
// is never an executable to name unless a test names one.
#include "launcher/launcher_relaunch.h"

#include <string>

namespace {
std::string s_test_exe;
}  // namespace

int didezo_launcher_relaunch_exe(char* out, size_t size) {
    if (s_test_exe.empty() || !out || s_test_exe.size() >= size) return 0;
    s_test_exe.copy(out, s_test_exe.size());
    out[s_test_exe.size()] = '\0';
    return 1;
}

void launcher_relaunch_set_for_test(const char* exe) {
    s_test_exe = exe ? exe : "";
}
