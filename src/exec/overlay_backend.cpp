#include "exec/overlay_backend.h"

#include <cstdlib>
#include <cstring>
#include "base/env_switches.h"

namespace {

int s_active = OVERLAY_BACKEND_REQUEST_AUTO;

int request_kind(const char* want) {
    if (!want || !*want) return OVERLAY_BACKEND_REQUEST_AUTO;
    if (std::strcmp(want, "gcc") == 0) return OVERLAY_BACKEND_GCC;
    if (std::strcmp(want, "tcc") == 0) return OVERLAY_BACKEND_TCC;
    if (std::strcmp(want, "auto-no-gcc") == 0) return OVERLAY_BACKEND_AUTO_NO_GCC;
    return OVERLAY_BACKEND_REQUEST_AUTO;
}

// The environment's choice, or 0 when it does not decide.
int env_kind(int gcc) {
    const char* e = base_env("PSX_OVERLAY_BACKEND");
    if (!e || !*e) return 0;
    if (std::strcmp(e, "gcc") == 0) return OVERLAY_BACKEND_GCC;
    if (std::strcmp(e, "tcc") == 0) return OVERLAY_BACKEND_TCC;
    if (std::strcmp(e, "auto-no-gcc") == 0) return OVERLAY_BACKEND_TCC;
    if (std::strcmp(e, "auto") == 0) return gcc ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    return 0;
}

}  // namespace

const char* overlay_backend_name(int kind) {
    switch (kind) {
        case OVERLAY_BACKEND_GCC: return "gcc";
        case OVERLAY_BACKEND_TCC: return "tcc";
        case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
        default: return "auto";
    }
}

int overlay_backend_resolve(const char* want, int gcc_available) {
    int kind = env_kind(gcc_available);
    if (!kind) {
        switch (request_kind(want)) {
            case OVERLAY_BACKEND_GCC: kind = OVERLAY_BACKEND_GCC; break;
            case OVERLAY_BACKEND_TCC:
            case OVERLAY_BACKEND_AUTO_NO_GCC: kind = OVERLAY_BACKEND_TCC; break;
            default: kind = gcc_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC; break;
        }
    }
    s_active = kind;
    return kind;
}

int overlay_backend_active() { return s_active; }
