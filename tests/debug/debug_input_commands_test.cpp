// Input commands: pad overrides frame by frame, the debug route, host input
// and host menus, and the removed run-control commands.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug_machine.h"
#include "host/host_pause.h"

namespace {
using namespace kxdbg;
using nlohmann::json;

TEST_F(DebugMachineTest, PadOverrideRefusalsInCheckOrder) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        // connected is checked before port, port before the layer, and so on.
        {R"({"cmd":"set_input","connected":2,"port":9,"buttons":"FFFF"})", "connected must be -1 (automatic), 0, or 1"},
        {R"({"cmd":"set_input","port":9,"pad_type":7})", "port must be 1..8"},
        {R"({"cmd":"set_input","port":0,"buttons":"FFFF"})", "port must be 1..8"},
        {R"({"cmd":"set_input","layer":"host","port":2})", "host input layer supports port 1 only"},
        {R"({"cmd":"set_input","pad_type":7})", "missing buttons"},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":3})", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {R"({"cmd":"press","connected":-2})", "connected must be -1 (automatic), 0, or 1"},
        {R"({"cmd":"press","buttons":65535,"port":12})", "port must be 1..8"},
        {R"({"cmd":"press","buttons":-1,"pad_type":9})", "missing buttons"},
        {R"({"cmd":"press","pad_type":9})", "missing buttons"},
        {R"({"cmd":"press","buttons":"0xFFFE","pad_type":-2})", "pad_type must be -1 (automatic), 0, 1, or 2"},
        {R"({"cmd":"clear_input","port":9})", "port must be 0..8"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    // A refused request changed nothing.
    const json s = ask(R"({"cmd":"pad_status"})");
    EXPECT_EQ(s["override"], -1);
    EXPECT_EQ(s["override_pad_type"], -1);
    EXPECT_EQ(s["host_layer"], false);
}

TEST_F(DebugMachineTest, PressHoldsTheWordForExactlyItsFrames) {
    ASSERT_EQ(ask(R"({"cmd":"press","buttons":"0xFFBF","id":3})"), json::parse(R"({"id":3,"ok":true})"));
    EXPECT_EQ(frame().p1, 0xFFBF);
    EXPECT_EQ(frame().p1, 0xFFBF);
    EXPECT_EQ(frame().p1, -1);

    ASSERT_EQ(ask(R"({"cmd":"press","buttons":4095,"frames":5,"port":2})")["ok"], true);
    int held = 0;
    for (int i = 0; i < 8; ++i) held += frame().p2 == 4095 ? 1 : 0;
    EXPECT_EQ(held, 5);

    // frames 0 holds until cleared.
    ASSERT_EQ(ask(R"({"cmd":"press","buttons":61439,"frames":0})")["ok"], true);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(frame().p1, 61439);
    ASSERT_EQ(ask(R"({"cmd":"clear_input"})")["ok"], true);
    EXPECT_EQ(frame().p1, -1);

    // A quoted press value needs its prefix to be hexadecimal.
    ASSERT_EQ(ask(R"({"cmd":"press","buttons":"100","frames":1})")["ok"], true);
    EXPECT_EQ(frame().p1, 100);
}

TEST_F(DebugMachineTest, SetInputReadsQuotedHexAndBareDecimalAlike) {
    ASSERT_EQ(ask(R"({"cmd":"set_input","buttons":"FFBF"})")["ok"], true);
    const json hex = ask(R"({"cmd":"pad_status"})");
    ASSERT_EQ(ask(R"({"cmd":"set_input","buttons":65471})")["ok"], true);
    const json dec = ask(R"({"cmd":"pad_status"})");
    EXPECT_EQ(hex["override"], 0xFFBF);
    EXPECT_EQ(dec["override"], 0xFFBF);
    EXPECT_EQ(hex["override_frames"], 0);
    // Held until cleared.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(frame().p1, 0xFFBF);
}

TEST_F(DebugMachineTest, PortTwoLeavesPortOneAlone) {
    ASSERT_EQ(ask(R"({"cmd":"set_input","buttons":"FFFE","lx":10,"pad_type":1})")["ok"], true);
    ASSERT_EQ(ask(R"({"cmd":"set_input","port":2,"buttons":"1FFFD","lx":200,"ry":0,"pad_type":2})")["ok"], true);
    const json s = ask(R"({"cmd":"pad_status"})");
    EXPECT_EQ(s["override_axes"], json::parse("[10,128,128,128]"));
    EXPECT_EQ(s["override_axes_valid"], true);
    EXPECT_EQ(s["override_pad_type"], 1);
    EXPECT_EQ(s["override_p2"], 0xFFFD);  // low 16 bits kept
    EXPECT_EQ(s["override"], 0xFFFE);

    // Ports 3..8 are their own words.
    ASSERT_EQ(ask(R"({"cmd":"press","port":5,"buttons":"0x12345","frames":1})")["ok"], true);
    EXPECT_EQ(debug_server_get_input_override_extra(4), 0x2345);
    EXPECT_EQ(debug_server_get_input_override_extra(4), -1);
    EXPECT_EQ(debug_server_get_input_override_extra(8), -1);
}

TEST_F(DebugMachineTest, AxesTriggersAndHostLayerQueries) {
    uint8_t axes[4] = {};
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    ASSERT_EQ(ask(R"({"cmd":"set_input","buttons":"FFFF","lx":300,"ly":-5,"rt":999,"connected":0})")["ok"], true);
    ASSERT_EQ(debug_server_get_axis_override(axes), 1);
    EXPECT_EQ(std::vector<int>(axes, axes + 4), (std::vector<int>{255, 128, 128, 128}));
    int lt = -7, rt = -7;
    ASSERT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
    EXPECT_EQ(lt, 0);
    EXPECT_EQ(rt, 255);
    EXPECT_EQ(debug_server_get_pad_connected_override(0), 0);
    EXPECT_EQ(debug_server_get_pad_connected_override(2), -1);
    EXPECT_TRUE(debug_server_input_override_active());

    ASSERT_EQ(ask(R"({"cmd":"set_input","layer":"host","buttons":"0xFFF0","lx":7,"rt":400,"lt":-1})")["ok"], true);
    uint16_t hb = 0;
    uint8_t ha[4] = {};
    uint8_t hl = 9, hr = 9;
    ASSERT_EQ(debug_server_get_host_pad(&hb, ha, &hl, &hr), 1);
    EXPECT_EQ(hb, 0xFFF0);
    EXPECT_EQ(std::vector<int>(ha, ha + 4), (std::vector<int>{7, 128, 128, 128}));
    EXPECT_EQ(hl, 0);
    EXPECT_EQ(hr, 255);

    // Clearing port 2 touches neither port 1 nor the host layer.
    ASSERT_EQ(ask(R"({"cmd":"clear_input","port":2})")["ok"], true);
    json s = ask(R"({"cmd":"pad_status"})");
    EXPECT_EQ(s["override"], 0xFFFF);
    EXPECT_EQ(s["host_layer"], true);
    // Clearing everything keeps the trigger override.
    ASSERT_EQ(ask(R"({"cmd":"clear_input"})")["ok"], true);
    s = ask(R"({"cmd":"pad_status"})");
    EXPECT_EQ(s["override"], -1);
    EXPECT_EQ(s["host_layer"], false);
    EXPECT_EQ(s["host_buttons"], "0xFFFF");
    EXPECT_EQ(debug_server_get_axis_override(axes), 0);
    EXPECT_EQ(debug_server_get_trigger_override(&lt, &rt), 1);
    EXPECT_FALSE(debug_server_input_override_active());
}

TEST_F(DebugMachineTest, PadStatusKeysInOrder) {
    const std::string reply = request("{\"cmd\":\"pad_status\",\"id\":4}\n");
    const auto doc = nlohmann::ordered_json::parse(reply);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> want = {
        "id", "ok", "pad", "slot0", "slot1", "override", "override_frames", "override_pad_type", "override_p2",
        "override_p2_frames", "override_axes", "override_axes_valid", "host_layer", "host_buttons", "host_axes",
        "host_lt", "host_rt"};
    EXPECT_EQ(keys, want);
    std::vector<std::string> slot;
    for (auto it = doc["slot0"].begin(); it != doc["slot0"].end(); ++it) slot.push_back(it.key());
    EXPECT_EQ(slot, (std::vector<std::string>{"buttons", "connected", "analog", "type", "sticks", "negcon",
                                              "mode_locked"}));
    EXPECT_EQ(doc["slot1"]["sticks"].size(), 4u);
    EXPECT_EQ(doc["slot1"]["negcon"].size(), 3u);
}

TEST_F(DebugMachineTest, RoutePlaysStepsFrameByFrame) {
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start"})"), "input route is empty");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":0,"buttons":1})"), "frames must be positive");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1,"buttons":65536})"),
              "buttons must be a 16-bit pad word");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1})"), "buttons must be a 16-bit pad word");
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":2,"buttons":"0xFFFE","id":1})"),
              json::parse(R"({"id":1,"ok":true,"steps":1})"));
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":65533})")["steps"], 2);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","port":3})"), "port must be 1 or 2");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","after_load":2})"),
              "after_load must be 0 or 1 and cannot combine with at_frame");
    EXPECT_EQ(error_of(R"({"cmd":"input_route_start","after_load":1,"at_frame":5})"),
              "after_load must be 0 or 1 and cannot combine with at_frame");

    // A held override is replaced by the route.
    ASSERT_EQ(ask(R"({"cmd":"set_input","buttons":"0"})")["ok"], true);
    s_frame_count = 10;
    EXPECT_EQ(ask(R"({"cmd":"input_route_start","at_frame":12})"),
              json::parse(R"({"id":0,"ok":true,"steps":2,"port":1,"waiting_for_load":false,"start_frame":12})"));
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1,"buttons":1})"), "input route is active");
    std::vector<int> seen;
    for (int i = 0; i < 6; ++i) seen.push_back(frame().p1);
    EXPECT_EQ(seen, (std::vector<int>{-1, -1, 0xFFFE, 0xFFFE, 0xFFFD, -1}));
    EXPECT_EQ(ask(R"({"cmd":"input_route_status"})"),
              json::parse(R"({"id":0,"ok":true,"active":false,"steps":2,"port":1,"waiting_for_load":false,)"
                          R"("index":2,"remaining":0})"));

    // A past at_frame starts at once and reports the current frame; a
    // full clear stops the route but keeps its steps for a replay.
    const json start = ask(R"({"cmd":"input_route_start","port":2,"at_frame":3})");
    EXPECT_EQ(start["start_frame"], s_frame_count);
    EXPECT_EQ(frame().p2, 0xFFFE);
    ASSERT_EQ(ask(R"({"cmd":"clear_input"})")["ok"], true);
    EXPECT_EQ(frame().p2, -1);
    EXPECT_EQ(ask(R"({"cmd":"input_route_status"})")["steps"], 2);
    ASSERT_EQ(ask(R"({"cmd":"input_route_start","port":2})")["ok"], true);
    EXPECT_EQ(frame().p2, 0xFFFE);
    // Clearing the other port leaves it playing; clearing its own stops it.
    ASSERT_EQ(ask(R"({"cmd":"clear_input","port":1})")["ok"], true);
    EXPECT_EQ(frame().p2, 0xFFFE);
    ASSERT_EQ(ask(R"({"cmd":"clear_input","port":2})")["ok"], true);
    EXPECT_EQ(frame().p2, -1);
}

TEST_F(DebugMachineTest, RouteHoldsAtMost4096Steps) {
    // The first 4095 steps go straight to the handler (its reply is dropped
    // outside a poll); the last ones through the socket.
    const DebugCommandFn append = debug_server_find_command("input_route_append");
    ASSERT_NE(append, nullptr);
    for (int i = 0; i < 4095; ++i) append(0, R"({"cmd":"input_route_append","frames":1,"buttons":1})");
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":2})")["steps"], 4096);
    EXPECT_EQ(error_of(R"({"cmd":"input_route_append","frames":1,"buttons":3})"), "input route is full");
    // Clearing empties it.
    ASSERT_EQ(ask(R"({"cmd":"input_route_clear"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":3})")["steps"], 1);
}

TEST_F(DebugMachineTest, RouteWaitingForLoadStartsAfterALoad) {
    ASSERT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":4660})")["ok"], true);
    ASSERT_EQ(ask(R"({"cmd":"input_route_append","frames":1,"buttons":22136})")["ok"], true);
    s_frame_count = 40;
    EXPECT_EQ(ask(R"({"cmd":"input_route_start","after_load":1})"),
              json::parse(R"({"id":0,"ok":true,"steps":2,"port":1,"waiting_for_load":true,"start_frame":0})"));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(frame().p1, -1);
    EXPECT_TRUE(debug_server_input_override_active());
    debug_server_note_savestate_loaded();
    EXPECT_EQ(frame().p1, 4660);
    EXPECT_EQ(frame().p1, 22136);
    EXPECT_EQ(frame().p1, -1);
    // A finished route is not restarted by a later load.
    debug_server_note_savestate_loaded();
    EXPECT_EQ(frame().p1, -1);
}

TEST_F(DebugMachineTest, TurboFlag) {
    EXPECT_EQ(error_of(R"({"cmd":"turbo"})"), "missing enabled");
    EXPECT_EQ(error_of(R"({"cmd":"turbo","enabled":-1,"on":"x"})"), "missing enabled");
    EXPECT_EQ(ask(R"({"cmd":"turbo","on":5})"), json::parse(R"({"id":0,"ok":true,"enabled":1})"));
    EXPECT_EQ(debug_server_turbo_enabled(), 1);
    EXPECT_EQ(ask(R"({"cmd":"turbo","enabled":0,"on":1})")["enabled"], 0);
    EXPECT_EQ(ask(R"({"cmd":"turbo_state","id":2})"), json::parse(R"({"id":2,"ok":true,"enabled":0})"));
}

TEST_F(DebugMachineTest, HostPauseDebugKeyAndMenus) {
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();
    for (int i = 1; i <= 8; ++i) {
        const json r = ask(R"({"cmd":"host_pause","on":1})");
        ASSERT_EQ(r["ok"], true);
        ASSERT_EQ(r["depth"], i);
    }
    EXPECT_EQ(ask(R"({"cmd":"host_pause","on":1})"), json::parse(R"({"id":0,"ok":false,"depth":8})"));
    EXPECT_EQ(ask(R"({"cmd":"host_pause","on":7})"), json::parse(R"({"id":0,"ok":true,"depth":8})"));
    EXPECT_EQ(ask(R"({"cmd":"host_pause","on":0})")["depth"], 7);
    while (psx_host_pause_depth() > 0) psx_host_pause_pop();

    EXPECT_EQ(ask(R"({"cmd":"debug_key","key":1})"),
              json::parse(R"J({"id":0,"ok":false,"state":"unavailable (debug tools not built)"})J"));
    EXPECT_EQ(ask(R"({"cmd":"debug_key","key":111})")["state"], "unavailable (debug tools not built)");
    EXPECT_EQ(ask(R"({"cmd":"debug_key","key":10})"), json::parse(R"({"id":0,"ok":false,"state":""})"));
    EXPECT_EQ(error_of(R"({"cmd":"window_size","w":640,"h":480})"), "need a window and 64<=w,h<=16384");

    const json menu = ask(R"({"cmd":"menu_host"})");
    ASSERT_FALSE(menu.is_discarded());
    for (const char* key : {"provider", "attached", "pause_depth", "p1_cross_button"})
        EXPECT_TRUE(menu.contains(key)) << key;

    EXPECT_EQ(ask(R"({"cmd":"runtime_menu"})"),
              json::parse(R"({"id":0,"ok":true,"open":false,"selected":0,"mounted":0,"tray_events":0,)"
                          R"("last_result":0})"));
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"open"})")["ok"], false);
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"close"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"runtime_menu","op":"dance"})")["ok"], false);
}

TEST_F(DebugMachineTest, RemovedRunControlAnswersItsFixedError) {
    struct Case {
        const char* cmd;
        const char* error;
    };
    const Case cases[] = {
        {"pause",
         "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
         "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step",
         "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
         "synchronously"},
        {"run_to_frame",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":6}\n"),
                  std::string("{\"id\":6,\"ok\":false,\"error\":\"") + c.error + "\"}\n");
    }
}

}  // namespace
