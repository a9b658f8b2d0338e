// Serial rules of the multi-disc roster.
#pragma once
#include <string>

namespace KestrixV4 {

// Comparison key of a serial: SLUS_012.34, slus-01234 and SLUS01234 all give
// SLUS-01234 (a fifth prefix letter is dropped); text of any other shape is
// returned upper-cased as written.
std::string disc_roster_serial_key(const std::string& serial);

}  // namespace KestrixV4
