// The VR readiness receipt (PSX_OPENXR_READY_FILE) that the host frame
// publishes; openxr_ready_record_load_request is in host/host_boot.h.
#pragma once

// Start-up: a new game session starts (the generation never returns to 0).
void host_game_session_begin();
// The host frame's readiness step, once per frame.
void host_ready_receipt_step();
// Tests: forget the options read and the receipt state.
void ready_receipt_reset_for_test();
