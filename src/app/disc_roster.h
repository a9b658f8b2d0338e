// The title's multi-disc set: which discs exist, the serial each carries,
// which of them this build boots, and the serial rules the disc checks use.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrixV4 {
struct DiscIdentity;

// The set as the title configuration gives it (start-up fills these):
// every disc in set order, the serial of each (may be empty or shorter), and
// the 1-based positions this build boots (empty: all of them).
extern std::vector<std::filesystem::path> g_disc_roster;
extern std::vector<std::string> g_disc_roster_serials;
extern std::vector<int32_t> g_disc_program_subset;

// Comparison key of a path: absolute, lexically normal, extension removed.
std::string disc_roster_key(const std::filesystem::path& path);
// 0-based position of `path` in the roster: by key, else by a file stem that
// exactly one entry has (case ignored); -1 when none or ambiguous.
int disc_roster_index(const std::vector<std::filesystem::path>& roster, const std::filesystem::path& path);
// The discs of this program: the positions `program_discs` (1-based) of
// `discs`, in that order; all discs when the title lists no program discs.
std::vector<std::filesystem::path> disc_roster_program_subset(const std::vector<std::filesystem::path>& discs,
                                                              const std::vector<int32_t>& program_discs);
// The serial a disc at `path` must carry, or "" (then the whole list judges).
std::string disc_roster_expected_serial(const std::vector<std::filesystem::path>& roster,
                                        const std::vector<std::string>& serials, const std::vector<int32_t>& subset,
                                        const std::filesystem::path& path, const std::string& title_serial);
// The non-empty serials joined by ", ", normal-shaped ones as their keys.
std::string disc_roster_serial_list(const std::vector<std::string>& serials);
// 0: the list cannot judge; 1: the serial is listed; 2: it is not.
int disc_roster_judge_serial(const std::vector<std::string>& serials, size_t roster_size, const std::string& serial);
// What to tell the user about a disc that is not the one needed; "" when
// neither serial is known.
std::string disc_roster_wrong_disc_sentence(const std::string& found_serial, const std::string& needed_list);

}  // namespace KestrixV4

// The serial a disc outside the roster is judged by: its boot serial, or the
// first roster serial found in its early metadata when it has none.
std::string serial_for_list_judgement(const std::filesystem::path& path, const KestrixV4::DiscIdentity& identity);
// The disc for a 1-based roster number; `current` when the roster has fewer
// than two discs, the number is outside it, or current already is that disc.
std::string resolve_selected_disc(const std::vector<std::filesystem::path>& roster, int number,
                                  const std::string& current);
// True when `path` is a disc of the title's set that this build does not boot.
bool disc_belongs_to_other_program(const std::filesystem::path& path);
// A remembered disc path (relative to `base` or absolute) as the path to mount.
std::string resolve_persisted_disc_path(const std::filesystem::path& remembered, const std::filesystem::path& base);
