// Audio discarded while loads are accelerated (opt-in per title).
#pragma once

extern int g_turbo_audio_sink_enabled;
