// Fuzz target for the command line's replay options ("--replay",
// "--replay-verdict", "--replay-fast" among the rest): the input is the
// argument list, NUL-separated, after the program path. The parse never reads
// past the list, and a replay path it keeps is one of the arguments.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/launch_request.h"
#include "app/startup.h"
#include "fuzz_support.h"

namespace {

bool one_of(const char* p, const std::vector<char*>& argv) {
    for (char* a : argv)
        if (a == p) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Kept small: the parse is linear, and longer lists reach nothing new.
    if (size > 4096) return 0;
    static std::string program = "kestrix";
    std::vector<std::string> args;
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += char(data[i]);
        }
    }
    args.push_back(current);
    if (args.size() > 64) return 0;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    LaunchRequest req;
    StartupSwitches sw;
    // Unknown options are reported on standard error.
    std::FILE* saved = stderr;
    static std::FILE* sink = std::fopen("/dev/null", "w");
    stderr = sink;
    parse_command_line(int(argv.size() - 1), argv.data(), req, sw);
    stderr = saved;
    if (sw.replay_path && !one_of(const_cast<char*>(sw.replay_path), argv)) __builtin_trap();
    if (sw.replay_verdict_path && !one_of(const_cast<char*>(sw.replay_verdict_path), argv)) __builtin_trap();
    return 0;
}
