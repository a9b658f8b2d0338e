// Least latency ring: no records are kept, so the backend name and present
// mode have nowhere to go yet.
#include "host/latency_ring.h"

void latency_ring_set_backend(const char*) {}
void latency_ring_set_present_mode(int) {}
