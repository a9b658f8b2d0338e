// The environment switches: every variable the program reads from its
// environment, one row each in one table (src/base/env_switches.cpp), and the
// one accessor through which they are read. Callers that read a switch once
// keep the value themselves, as before. Any thread; the table is constant.
#pragma once
#include <cstddef>

enum class EnvType {
    flag,    // on or off; how a value counts as on is the reader's rule
    number,  // an integer or decimal number
    text,    // a word, a list or a model name
    path,    // a file or folder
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

// The table, in the order of its rows.
const EnvSwitch* base_env_switches(std::size_t* count);
// The row of `name`, or null.
const EnvSwitch* base_env_switch(const char* name);
