// Serial rules of the multi-disc roster.
#pragma once
#include <cstdint>
#include <string>

namespace KestrixV4 {

// Comparison key of a serial: SLUS_012.34, slus-01234 and SLUS01234 all give
// SLUS-01234 (a fifth prefix letter is dropped); text of any other shape is
// returned upper-cased as written.
std::string disc_roster_serial_key(const std::string& serial);

}  // namespace KestrixV4

#include <filesystem>
#include <vector>

namespace KestrixV4 {

// The discs of this program: the positions `program_discs` (1-based) of
// `discs`, in that order; all discs when the title lists no program discs.
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& discs,
                                                              const std::vector<int32_t>& program_discs);
// 0-based position of `path` in the roster, -1 when absent.
int disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);

}  // namespace KestrixV4

// The disc of a 1-based roster index, "" outside the roster.
std::string resolve_selected_disc(const std::vector<std::filesystem::path>& roster, int index);
// True when `path` is a disc of the title's set that this program does not boot.
bool disc_belongs_to_other_program(const std::vector<std::filesystem::path>& all_discs,
                                   const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
// A remembered disc path: absolute as it is, relative against `base`.
std::string resolve_persisted_disc_path(const std::filesystem::path& path, const std::filesystem::path& base);
