// The title's local-viewport aspect when a match starts.
#include <gtest/gtest.h>

#include <string>

#include "host/host_boot.h"
#include "host/host_settings.h"
#include "host/mod_services.h"

namespace netplay_local_viewport_test {

TEST(NetplayLocalViewport, AspectByMode) {
    struct Case {
        int on, mode, active;
        int display_w, display_h;  // before
        int want_w, want_h;        // after
        const char* out;
        int adaptive;
    };
    const Case cases[] = {
        {1, 4, 1, 21, 9, 21, 9, "kestrix: mod selected fixed display aspect 21:9\n", 0},
        {1, 4, 1, 4, 3, 16, 9, "kestrix: mod selected fixed display aspect 16:9\n", 0},
        {1, 1, 1, 4, 3, 16, 9, "kestrix: mod selected fixed display aspect 16:9\n", 0},
        {1, 2, 1, 4, 3, 21, 9, "kestrix: mod selected fixed display aspect 21:9\n", 0},
        {1, 3, 1, 4, 3, 16, 9,
         "kestrix: mod selected fixed display aspect 16:9\n"
         "kestrix: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n",
         1},
        {1, 4, 0, 4, 3, 4, 3, "", 0},
        {0, 4, 1, 4, 3, 4, 3, "", 0},
        {1, 0, 1, 4, 3, 4, 3, "", 0},
        {1, 7, 1, 4, 3, 4, 3, "", 0},
    };
    for (const Case& c : cases) {
        mod_host_selections_reset_for_test();
        g_host_settings.aspect_w = c.display_w;
        g_host_settings.aspect_h = c.display_h;
        netplay_local_viewport_configure(c.on, c.mode);
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(c.active);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.mode;
        EXPECT_EQ(g_host_settings.aspect_w, c.want_w) << c.mode;
        EXPECT_EQ(g_host_settings.aspect_h, c.want_h) << c.mode;
        EXPECT_EQ(mod_host_selections().adaptive_aspect, c.adaptive) << c.mode;
    }
    netplay_local_viewport_configure(0, 0);
    apply_netplay_local_viewport_aspect(0);
    mod_host_selections_reset_for_test();
    g_host_settings.aspect_w = 4;
    g_host_settings.aspect_h = 3;
}

}  // namespace netplay_local_viewport_test
