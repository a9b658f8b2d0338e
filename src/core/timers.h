// Root counters 0-2 (0x1F801100-0x1F80112F). They advance lazily: the device
// scheduler hands them the elapsed guest cycles, and register accesses arrive
// after the devices were brought up to date. Spans that reach no target and no
// wrap are only summed until the next access. Emulation thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RootCounter {
    uint16_t counter;
    uint32_t mode;    // bits 0-12
    uint16_t target;
    uint32_t toggle;  // toggle-mode state (0/1)
    uint32_t fired;   // an interrupt fired since the last mode write
    uint8_t reset_delay;  // counter 2: cycles held at 0 after a reset at its target
} RootCounter;

// Interrupt line of each counter.
extern const uint32_t timer_irq[3];

// Whether physical address p is one of the counters' registers.
static inline int timers_register_at(uint32_t p) { return p - 0x1F801100u < 0x30u; }

void timers_init(void);
void timers_advance(uint32_t cycles);
uint32_t timers_read(uint32_t addr);
// What timers_read(addr) would return once the counters were advanced by
// `span` more cycles, found without advancing them, while that span brings
// the register's counter to neither its target nor its wrap (another
// counter's may come: its flags are its own): 1 with the value in *out (a
// mode read clears its flags, as timers_read does). 0, with nothing changed,
// for a span that reaches one, while the reference clocks drive counters, or
// for an address outside the counters.
int timers_read_ahead(uint32_t addr, uint64_t span, uint32_t* out);
// The spans timers_read_ahead answers for every counter it read since the
// counters were last advanced, written or restored (for every counter when
// it read none) are those below this one (0: none); it holds until then.
uint64_t timers_read_ahead_span(void);
// timers_read_ahead of a register and span it answered (1) for since the
// counters were last advanced, written or restored: the read without its
// checks, which answer as they did. Gives the value.
uint32_t timers_read_ahead_again(uint32_t addr, uint64_t span);
// Whether each such read of addr, at any span read-ahead answers, would give
// v and change nothing: the target, an unused word, or the mode with no
// reached flag (none rises within those spans) read as v. Never the count.
int timers_read_ahead_holds(uint32_t addr, uint32_t v);
void timers_write(uint32_t addr, uint32_t value);
uint32_t timers_cycles_to_irq(uint32_t irq_mask);
// Mode words are packed as mode bits 0-12, fired at bit 16, reset delay at
// bits 17-18.
void timers_get_snapshot(uint16_t counters[3], uint32_t modes[3], uint16_t targets[3], uint32_t toggles[3],
                         uint32_t remainders[3]);
void timers_set_snapshot(const uint16_t counters[3], const uint32_t modes[3], const uint16_t targets[3],
                         const uint32_t toggles[3], const uint32_t remainders[3]);
void timers_get_debug(int index, uint32_t* counter, uint32_t* target, uint32_t* mode, uint64_t* fired_count);
// Whole-frame tick of the exported interface.
void timers_tick(uint32_t cycles);

#ifdef __cplusplus
}
#endif
