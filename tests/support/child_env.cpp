#include "support/child_env.h"

#include <utility>

extern char** environ;

namespace kxtest {
namespace {

std::string_view name_of(std::string_view entry) {
    const size_t eq = entry.find('=');
    return eq == std::string_view::npos ? entry : entry.substr(0, eq + 1);
}

}  // namespace

ChildEnv::ChildEnv(const std::vector<std::string>& own, const std::function<bool(std::string_view)>& drop)
    : own_(own) {
    std::string asan;
    for (char** e = environ; *e; ++e) {
        const std::string_view kv = *e;
        if (kv.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = kv.substr(13);
            continue;
        }
        if (drop && drop(kv)) continue;
        entries_.emplace_back(kv);
    }
    for (const auto& kv : own) {
        if (kv.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = kv.substr(13);
            continue;
        }
        set(kv);
    }
    entries_.push_back("ASAN_OPTIONS=" + (asan.empty() ? std::string() : asan + ":") + "detect_leaks=0");
}

void ChildEnv::keep_user_folders_in(const std::string& dir) {
    const std::pair<std::string_view, std::string_view> folders[] = {
        {"XDG_DATA_HOME=", "xdg-data"}, {"XDG_CACHE_HOME=", "xdg-cache"}, {"XDG_CONFIG_HOME=", "xdg-config"}};
    for (const auto& [name, sub] : folders) {
        bool own = false;
        for (const auto& kv : own_) own = own || std::string_view(kv).rfind(name, 0) == 0;
        if (!own) set(std::string(name) + dir + "/" + std::string(sub));
    }
}

void ChildEnv::add_default(const std::string& entry) {
    const std::string_view name = name_of(entry);
    for (const auto& kv : entries_)
        if (std::string_view(kv).rfind(name, 0) == 0) return;
    entries_.push_back(entry);
}

void ChildEnv::set(const std::string& entry) {
    const std::string_view name = name_of(entry);
    for (auto& kv : entries_)
        if (std::string_view(kv).rfind(name, 0) == 0) {
            kv = entry;
            return;
        }
    entries_.push_back(entry);
}

char** ChildEnv::envp() {
    ptrs_.clear();
    for (auto& kv : entries_) ptrs_.push_back(kv.data());
    ptrs_.push_back(nullptr);
    return ptrs_.data();
}

bool env_starts_with_any(std::string_view entry, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
        if (entry.rfind(p, 0) == 0) return true;
    return false;
}

}  // namespace kxtest
