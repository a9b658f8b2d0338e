#include "core/start_report.h"

namespace {

std::size_t no_fragment(char* buf, std::size_t size) {
    if (buf && size) buf[0] = 0;
    return 0;
}

constexpr PsxStartReport kNothingRecorded = {no_fragment, no_fragment, no_fragment};

}  // namespace

constinit const PsxStartReport* g_psx_start_report = &kNothingRecorded;

void psx_start_report_set(const PsxStartReport* report) {
    g_psx_start_report = report ? report : &kNothingRecorded;
}
