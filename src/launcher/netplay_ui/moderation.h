// The netplay moderation list (muted and blocked players), kept beside the
// program. UI thread only.
#pragma once

extern "C" {
// Loads the list from `folder`; 1 when a list was read.
int didezo_moderation_load(const char* folder);
}
