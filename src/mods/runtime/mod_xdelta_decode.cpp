// The trusted VCDIFF decoder runs as a child process started from an argument
// list: no shell ever sees the paths, so no file name can change the command.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "mods/runtime/mod_runtime_state.h"

namespace KestrixV4 {

bool run_xdelta_decode(RuntimeMods& mods, const std::filesystem::path& decoder, const std::filesystem::path& source,
                       const std::filesystem::path& patch, const std::filesystem::path& output) {
    std::vector<std::string> args = {decoder.string(), "-f", "-n", "-d", "-s", source.string(), patch.string(),
                                     output.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0) {
        mods.last_error = "cannot start trusted xdelta3 decoder";
        return false;
    }
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        mods.last_error = "trusted xdelta3 decoder failed";
        return false;
    }
    return true;
}

}  // namespace KestrixV4
