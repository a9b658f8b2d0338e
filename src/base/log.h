// Log lines: standard error, one whole line per call so that lines from
// several threads do not interleave.
#pragma once
#include <cstdarg>

// Writes the formatted text as given (callers include their own prefix such
// as "kestrix: "); a line feed is added when the text lacks one.
void base_logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void base_vlogf(const char* fmt, va_list ap);
