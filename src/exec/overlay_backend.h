// Compiler tier of the runtime's overlay compilation: "gcc" or "tcc", from
// the configuration, PSX_OVERLAY_BACKEND and whether a gcc toolchain exists.
#pragma once

enum OverlayBackendKind {
    OVERLAY_BACKEND_REQUEST_AUTO = 0,  // request only
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_AUTO = 2,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4,
};

// "gcc", "auto", "tcc" or "auto-no-gcc" for kinds 1 to 4; "auto" otherwise.
const char* overlay_backend_name(int kind);
// Resolves a request (null or a configured name) to 1 (gcc) or 3 (tcc) and
// remembers it as the active backend.
int overlay_backend_resolve(const char* want, int gcc_available);
// The last resolved kind; 0 before the first resolution.
int overlay_backend_active();
