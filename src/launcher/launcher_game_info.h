// What the launcher's first-run wizard is told about the title's setup host:
// the entries it shows and the callbacks it calls. Only the entries the setup
// host fills are here.
#pragma once
#include <cstddef>

#include "launcher/disc_verify.h"

struct DidezoLauncherCDisc {
    int number;  // from 1
    const char* label;
    const char* path;
};

using DidezoLauncherCProgress = void (*)(void* user, const char* message, float fraction);
using DidezoLauncherCBuildStep = int (*)(const char* disc, char* out, size_t out_size, char* err, size_t err_size,
                                         DidezoLauncherCProgress progress, void* user);

struct DidezoLauncherCGameInfo {
    const DidezoLauncherCDisc* discs;
    int disc_count;
    bool (*disc_verify)(const char* path, DidezoLauncherCDiscVerify* out);
    int setup_host_present;
    int setup_required;
    int first_run_setup_needed;
    int (*persist_setup)(void* context, const char* disc, const char* bios);
    void* persist_setup_context;
    int (*persist_discs)(void* context, const char* const* discs, int count, const char* bios);
    DidezoLauncherCBuildStep generate;
    int generate_offered;
    const char* generate_button;
    const char* generate_running;
    const char* generate_done;
    DidezoLauncherCBuildStep rebuild;
    const char* rebuild_running;
    const char* rebuild_done;
    int chain_rebuild_after_generate;
    int relaunch_after_build;
    int toolchain_offered;
    int (*toolchain_ready)();
    int (*toolchain_ensure)(void*, void*, char* err, size_t err_size, void (*progress)(float, const char*, void*),
                            void* user);
    int (*toolchain_update_available)(char* note, size_t note_size, char* detail, size_t detail_size);
    const char* (*toolchain_repair_note)();
    DidezoLauncherCBuildStep optimize;
    const char* optimize_running;
    const char* optimize_done;
    const char* wizard_action_label;
    const char* wizard_action_desc;
};
