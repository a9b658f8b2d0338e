// The environment of a program a test starts as a child process.
//
// A sanitizer build's leak checker has to stop every thread of the exiting
// program, which sandboxes that forbid ptrace refuse: the child then dies
// with status 1 after a run that was otherwise fine. Children therefore run
// with detect_leaks=0 added to ASAN_OPTIONS (the caller's options kept);
// memory and undefined-behaviour checks stay on.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kxtest {

class ChildEnv {
public:
    // The test's own environment less every NAME=VALUE entry `drop` refuses,
    // then `own` (NAME=VALUE), each replacing an inherited value of its name.
    explicit ChildEnv(const std::vector<std::string>& own = {},
                      const std::function<bool(std::string_view entry)>& drop = {});

    // Points the per-user data, cache and configuration folders (XDG_DATA_HOME,
    // XDG_CACHE_HOME, XDG_CONFIG_HOME) under `dir` unless the test's own
    // entries name them, so the
    // shared BIOS folder, cache packs and the like never land in the home
    // folder of whoever runs the tests.
    void keep_user_folders_in(const std::string& dir);

    // Adds NAME=VALUE only when no entry has that name yet.
    void add_default(const std::string& entry);
    // Adds or replaces NAME=VALUE.
    void set(const std::string& entry);

    const std::vector<std::string>& entries() const { return entries_; }
    // A null-terminated array for exec and posix_spawn; valid until the next
    // change to this object.
    char** envp();

private:
    std::vector<std::string> entries_;
    std::vector<std::string> own_;  // the test's own entries
    std::vector<char*> ptrs_;
};

// True when `entry` (NAME=VALUE) starts with one of the prefixes.
bool env_starts_with_any(std::string_view entry, std::initializer_list<std::string_view> prefixes);

}  // namespace kxtest
