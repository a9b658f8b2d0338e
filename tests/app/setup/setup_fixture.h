// Scratch projects for the setup-host tests: a project root laid out by hand,
// a product stub that records its arguments and working folder, environment
// overrides restored afterwards and runs of code that may replace the process.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/setup/setup_host.h"
#include "support/config_fixtures.h"
#include "support/scoped_env.h"

namespace setuptest {

namespace fs = std::filesystem;

using kxtest::ScopedEnv;

using kxtest::read_text;

// The BIOS the setup recognises as a retail one.
constexpr uint32_t kRetailCrc = 0xD786F0B9u;

// Restores the working folder the test started in.
class CwdGuard {
public:
    CwdGuard() : old_(fs::current_path()) {}
    ~CwdGuard() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }

private:
    fs::path old_;
};

inline void write_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Runs `body` in a child process (forwarding and relaunch replace the
// process); the child's standard error goes to `stderr_path` when given.
// Returns the exit status, or -1 when the child did not exit normally.
inline int run_in_child(const std::function<void()>& body, const fs::path& stderr_path = {}) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!stderr_path.empty()) {
            FILE* f = std::freopen(stderr_path.c_str(), "w", stderr);
            if (!f) ::_exit(98);
        }
        body();
        std::fflush(stderr);
        ::_exit(42);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit status of run_in_child when the code under test returned.
constexpr int kReturned = 42;

// A project root with the marker, the tool and complete generated sources,
// and a build-release folder holding the product stub.
struct ScratchProject {
    kxtest::TempDir temp;
    fs::path root;
    fs::path product;
    fs::path record;  // the stub writes its working folder, then one argument a line

    explicit ScratchProject(bool with_product = true) {
        root = fs::canonical(temp.path()) / "proj";
        record = fs::canonical(temp.path()) / "record.txt";
        temp.write("proj/game.toml", "[game]\n");
        temp.write("proj/kestrix/kestrix_cli.py", "");
        write_sources();
        if (with_product) {
            product = root / "build-release" / "brakmor_vellosic_reach";
            write_script(product, "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + record.string() + "'\n");
        }
        setup_host_reset(nullptr);
    }

    void write_sources() { write_sources_into(root); }

    // The game dispatch source and the BIOS backends, complete.
    static void write_sources_into(const fs::path& root) {
        const std::pair<const char*, const char*> files[] = {
            {"generated/SLUS00000_dispatch.c", ""},
            {"kestrix/generated/SCPH5552_full.c", ""},
            {"kestrix/generated/SCPH5552_dispatch.c", "#include <x>\nconst void* p = &SCPH5552_psx_bios_backend;\n"}};
        for (const auto& [rel, text] : files) {
            fs::create_directories((root / rel).parent_path());
            std::ofstream(root / rel) << text;
        }
    }

    // The lines the stub recorded: its working folder first.
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        std::istringstream in(read_text(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

}  // namespace setuptest
