// The overlay-toolchain worker that start-up runs on its own thread while the
// rest of start-up goes on; start-up joins it before the boot.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

struct OverlayWorkerJob {
    // Inputs, read-only while the thread runs.
    int argc = 0;
    char** argv = nullptr;
    std::filesystem::path config_path;
    std::filesystem::path title_root;
    std::string title_id;
    uint32_t codegen_hash = 0;
    // Result, read after the join: false with `error` when the overlay cache
    // could not be prepared.
    bool ok = false;
    std::string error;
};

// Prepares the overlay cache, the capture store and auto-compilation.
void overlay_toolchain_worker(OverlayWorkerJob* job);
