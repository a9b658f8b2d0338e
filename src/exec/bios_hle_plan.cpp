#include "exec/bios_hle_plan.h"

PsxBiosHlePlan psx_bios_hle_plan(const PsxBiosHlePlanInput& in) {
    PsxBiosHlePlan plan;
    if (in.kernel_hle) {
        plan.kernel_tier = in.deliver_event ? 1 : 0;
        plan.tier_unavailable = !in.deliver_event;
    }
    const bool skip_wanted = (in.kernel_hle && !in.keep_intro) || in.fast_boot;
    if (skip_wanted && in.game_entry_known) {
        plan.boot_skip = in.shell_entry ? 1 : 0;
        plan.skip_unavailable = !in.shell_entry;
    }
    return plan;
}
