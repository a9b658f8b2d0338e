// Host timing profiler: the span ring and the frame-wall ring that any
// thread records into, their readers, and the host address sampler (not
// supported on this host: it reports nothing).
#pragma once
#include <stdint.h>

#include "cdrom/host_span.h"  // host_clock_us, host_span_*, host_frame_stamp

inline constexpr uint64_t kHostSpanSlots = 65536;
inline constexpr uint64_t kHostFrameStampSlots = 131072;
inline constexpr uint64_t kHostSamplerSlots = 1048576;
inline constexpr uint64_t kHostSpanMinUs = 50;

struct HostSpanInfo {
    uint64_t begin_us;
    uint32_t duration_us;  // 0xFFFFFFFF when longer
    uint32_t frame;
    uint32_t detail;
    uint16_t kind;
    uint16_t main;  // recorded on the emulation thread
};

struct HostSample {
    uint64_t address;
    uint32_t frame;
    uint32_t pass;
};

extern "C" {
uint64_t host_span_total(void);
// 1 and span n when it is still held and not being written, else 0.
int host_span_get(uint64_t n, HostSpanInfo* out);
// "?" for a kind outside the table.
const char* host_span_kind_name(uint32_t kind);
uint64_t host_frame_stamp_total(void);
// Same rules as host_span_get; every output may be null.
int host_frame_stamp_get(uint64_t n, uint32_t* frame, uint64_t* time_us, uint32_t* value, uint32_t* extra,
                         uint32_t* faults, uint32_t* blocks);

void host_sampler_start(void);
int host_sampler_supported(void);
uint64_t host_sampler_seq(void);
uint64_t host_sampler_image_base(void);
int host_sampler_get(uint64_t n, HostSample* out);
}
