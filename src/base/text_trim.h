// Trimming of text read from configuration and binding files.
#pragma once
#include <string>
#include <string_view>

// `text` without leading and trailing white space (as the C library's
// classification in the current locale calls it).
std::string trim_copy(std::string_view text);
