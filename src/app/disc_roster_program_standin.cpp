// Multi-disc sets with lexical path comparison only; disc identities are not
// consulted yet.
#include "app/disc_roster.h"

namespace fs = std::filesystem;

namespace KestrixV4 {

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& discs,
                                                 const std::vector<int32_t>& program_discs) {
    if (program_discs.empty()) return discs;
    std::vector<fs::path> out;
    for (int32_t n : program_discs)
        if (n >= 1 && uint64_t(n) <= discs.size()) out.push_back(discs[size_t(n) - 1]);
    return out;
}

int disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
    const fs::path want = path.lexically_normal();
    for (size_t i = 0; i < roster.size(); ++i)
        if (roster[i].lexically_normal() == want) return int(i);
    return -1;
}

}  // namespace KestrixV4

std::string resolve_selected_disc(const std::vector<fs::path>& roster, int index) {
    if (index < 1 || size_t(index) > roster.size()) return {};
    return roster[size_t(index) - 1].string();
}

bool disc_belongs_to_other_program(const std::vector<fs::path>& all_discs, const std::vector<fs::path>& roster,
                                   const fs::path& path) {
    return KestrixV4::disc_roster_index(all_discs, path) >= 0 && KestrixV4::disc_roster_index(roster, path) < 0;
}

std::string resolve_persisted_disc_path(const fs::path& path, const fs::path& base) {
    if (path.empty() || path.is_absolute()) return path.string();
    return (base / path).lexically_normal().string();
}
