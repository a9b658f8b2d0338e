// The environment switches: every variable the program reads from its
// environment, one row each in one table (src/base/env_switches.cpp), and the
// readers through which they are read: a flag row through base_env_on, a
// number row through base_env_int or base_env_real, text and path rows as
// they stand through base_env. A switch read on a hot path is read once and
// kept by its reader. Any thread; the table is constant.
#pragma once
// <climits> and <cmath> for the ranges callers give (INT_MAX, HUGE_VAL).
#include <climits>
#include <cmath>
#include <cstddef>
#include <optional>

enum class EnvType {
    flag,            // on or off: base_env_on
    flag_one,        // on only for the text "1": base_env_on
    flag_not_zero,   // on unless the text begins with "0": base_env_on
    flag_one_first,  // on when the text begins with "1": base_env_on
    number,          // an integer or decimal number: base_env_int, base_env_real
    text,            // a word, a list or a model name
    path,            // a file or folder
};

struct EnvSwitch {
    const char* name;
    EnvType type;
    const char* fallback;  // what holds when the variable is unset ("" nothing)
    const char* meaning;   // one line
    const char* area;      // the area under src/ that reads it
};

// The variable's value, or null when it is unset. Reads the environment as it
// stands now; `name` need not be a row (the setup host reads variables a
// title's configuration names).
const char* base_env(const char* name);

// A flag, by its row's rule; `unset` when the variable is not set at all.
// flag: off when its text is empty or starts with "0", "n", "f" or "off"
// (any case: 0, no, false, off), on for any other text. flag_one: on only
// for exactly "1", as the diagnostics that must be asked for in those words.
// flag_not_zero: off when the text begins with "0", the empty text counting
// as unset, as the switches that are on unless turned off with a 0.
// flag_one_first: on when the text begins with "1", off for any other text,
// as the overrides of a title's idle-skip and batching settings.
bool base_env_on(const char* name, bool unset = false);
// Set at all, to any text (the empty text too).
bool base_env_is_set(const char* name);
// A number within [lo, hi]: decimal, or hexadecimal after "0x", with nothing
// after it but spaces; nothing when unset, empty, not a number or out of
// range, so the caller's default holds.
std::optional<long long> base_env_int(const char* name, long long lo, long long hi);
std::optional<double> base_env_real(const char* name, double lo, double hi);

// The table, in the order of its rows.
const EnvSwitch* base_env_switches(std::size_t* count);
// The row of `name`, or null.
const EnvSwitch* base_env_switch(const char* name);
