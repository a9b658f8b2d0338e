// Load acceleration is not built: the switch is kept and nothing reads it yet.
#include "devices/turbo_audio_sink.h"

int g_turbo_audio_sink_enabled = 0;
