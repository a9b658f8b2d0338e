// The host's ICE hub as the lobby sees it. The hub itself is not in this
// build yet; callers ask whether it can run.
#pragma once

// 1 when the host ICE hub can run in this build.
int rnet_host_ice_available();

// Tests: what rnet_host_ice_available answers.
void rnet_host_ice_test_set_available(int available);

// 1 for the session signal types the hub exchanges (131 to 136).
int rnet_host_ice_sig_is_ours(int type);
