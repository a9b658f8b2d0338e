// Latency ring: the backend name and present mode its records carry.
#pragma once

// Copies at most 15 characters; null is ignored.
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
