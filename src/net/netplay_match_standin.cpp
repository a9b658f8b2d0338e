// No netplay session in this build: a start fails as "not available" unless
// a test sets its result; a soft exit asks for the lobby like a real one.
#include "net/netplay_match.h"

#include <cstdio>

#include "core/guest_kernel.h"

namespace {
constexpr int kNotAvailable = -1;
int s_start_result = kNotAvailable;
std::string s_soft_exit_reason;
}  // namespace

int psx_netplay_start(PsxNetplayConfig*) { return s_start_result; }

std::string netplay_start_failure(int code, const PsxNetplayConfig& cfg) {
    const std::string text = code == kNotAvailable ? "Online play is not available in this build."
                                                   : "The match session could not be started (code " +
                                                         std::to_string(code) + ").";
    std::fprintf(stderr, "kestrix: netplay start failed (code %d, bind=%s peer=%s): %s\n", code, cfg.bind, cfg.peer,
                 text.c_str());
    return text;
}

void netplay_soft_exit(const char* reason) {
    s_soft_exit_reason = reason ? reason : "";
    std::fprintf(stderr, "kestrix: netplay match ended (%s)\n", s_soft_exit_reason.c_str());
    psx_request_return_to_lobby();
}

const std::string& netplay_soft_exit_reason() { return s_soft_exit_reason; }
void netplay_overlay_pin() {}
KestrixV4::NetplayDiscExpect netplay_expect_for_disc(const std::string&) { return {}; }

void netplay_test_set_start_result(int code) { s_start_result = code; }
void netplay_test_reset_match() {
    s_start_result = kNotAvailable;
    s_soft_exit_reason.clear();
}
