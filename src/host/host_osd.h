// On-screen messages of the host window.
#pragma once

// Shows `text` over the game picture for `ms` milliseconds.
void host_osd_push(const char* text, int ms = 2000);
// Shows or hides the recording mark.
void host_osd_set_rec(int on);
