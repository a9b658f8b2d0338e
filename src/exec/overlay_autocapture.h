// Overlay auto-capture and the active code provider, polled once per host
// frame.
#pragma once

// Captures newly loaded overlays whose code is not yet known.
void overlay_autocapture_tick();

// The code provider that supplies translated code at run time.
struct CodeProvider {
    const char* name;
    void (*poll)();  // may be null
};
// The active provider, or null when none is installed.
const CodeProvider* code_provider_active();
