// The BIOS high-level plan: which parts of high-level emulation a boot
// enables, and which it wanted but the image cannot give.
#pragma once

struct PsxBiosHlePlanInput {
    bool kernel_hle;         // kernel-call HLE requested
    bool keep_intro;
    bool fast_boot;
    bool deliver_event;      // the image has the DeliverEvent anchor
    bool shell_entry;        // the image has the shell entry anchor
    bool game_entry_known;
};

struct PsxBiosHlePlan {
    int kernel_tier = 0;
    int boot_skip = 0;
    bool tier_unavailable = false;
    bool skip_unavailable = false;
};

PsxBiosHlePlan psx_bios_hle_plan(const PsxBiosHlePlanInput& in);
// "HLE (LLE fallback)" with the kernel-call tier enabled, else "LLE (didezoiled BIOS)".
const char* psx_bios_hle_backend_name();
