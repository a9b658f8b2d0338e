// Overlay auto-capture and the active code provider, polled once per host
// frame on the emulation thread.
#pragma once

// Captures interpreted code periodically and asks the provider to compile it.
void overlay_autocapture_tick();

// The record through which the runtime drives compiles; callers test an
// operation for null before calling it.
struct CodeProvider {
    const char* name;
    int (*configured)();
    int (*request)();  // 1 when a compile was started
    int (*busy)();
    void (*poll)();
};
// The active provider (the auto-compiler's "gcc" record, always).
const CodeProvider* code_provider_active();
// Resolves the active overlay backend once more; returns its kind.
int code_provider_init(const char* backend_name, int gcc_possible);
