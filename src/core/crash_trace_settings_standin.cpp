// Crash reports do not show the settings yet: the note is kept only.
#include "core/crash_trace.h"

namespace {
int s_format = 0, s_expected = 0;
bool s_dropped = false;
}  // namespace

void psx_crash_trace_note_settings(int format, int expected_format, bool dropped) {
    s_format = format;
    s_expected = expected_format;
    s_dropped = dropped;
}
