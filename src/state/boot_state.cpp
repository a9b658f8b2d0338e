// Raw in-memory snapshots over the snapshot container.
#include "state/boot_state.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "state/savestate.h"

namespace {

// Every snapshot stores the whole of VRAM, so this stays at all rows.
constexpr uint32_t kVramRows = 512;
uint32_t s_last_dirty_rows = kVramRows;

void put_reason(char* reason, size_t cap, const char* text) {
    if (reason && cap) snprintf(reason, cap, "%s", text);
}

}  // namespace

int boot_state_capture_into(const CPUState* cpu, uint8_t** data, size_t* capacity, size_t* out_size) {
    if (!savestate_capture_unsealed_into(cpu, data, capacity, out_size, nullptr)) return 0;
    s_last_dirty_rows = kVramRows;
    return 1;
}

int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t, uint32_t, uint8_t** out_data, size_t* out_size) {
    if (!out_data || !out_size) return 0;
    *out_data = nullptr;
    *out_size = 0;
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t size = 0;
    if (!boot_state_capture_into(cpu, &data, &capacity, &size)) {
        free(data);
        return 0;
    }
    *out_data = data;
    *out_size = size;
    return 1;
}

bool boot_state_check_buffer(const uint8_t* data, size_t size, uint32_t, uint32_t, char* reason, size_t reason_cap) {
    put_reason(reason, reason_cap, "");
    if (!data || size < 36) {
        put_reason(reason, reason_cap, "missing_or_truncated");
        return false;
    }
    if (size > kBootStateMaxBytes) {
        put_reason(reason, reason_cap, "too_large");
        return false;
    }
    std::string error;
    if (!savestate_check_unsealed(data, size, &error)) {
        put_reason(reason, reason_cap, error.c_str());
        return false;
    }
    return true;
}

int boot_state_load_buffer(const uint8_t* data, size_t size, uint32_t, uint32_t, CPUState* cpu) {
    std::string error;
    if (!data || size == 0 || size > kBootStateMaxBytes) {
        error = !data || size == 0 ? "missing_or_truncated" : "too_large";
    } else if (!savestate_restore_unsealed(cpu, data, size, &error)) {
        // error holds the container's reason
    } else {
        return 1;
    }
    fprintf(stderr, "boot_state: reject — %s\n", error.c_str());
    fflush(stderr);
    return 0;
}

int boot_state_vram_mirror_reset(int value) {
    s_last_dirty_rows = kVramRows;
    return value;
}

uint32_t boot_state_last_vram_dirty_rows() { return s_last_dirty_rows; }

bool boot_state_last_vram_incremental() { return false; }
