#include "guest.h"

/* Kernel event calls through the B0 table, as a game makes them: the
   function number in t1, a jump to 0xB0. The results land in `results`. */
#define B0_CALL(name, fn)                                                   \
    __asm__(".text\n.set push\n.set noreorder\n.globl " #name "\n" #name ":\n" \
            "li $t2, 0xB0\njr $t2\nli $t1, " #fn "\n.set pop\n");
B0_CALL(DeliverEvent, 0x07)
B0_CALL(OpenEvent, 0x08)
B0_CALL(CloseEvent, 0x09)
B0_CALL(TestEvent, 0x0B)
B0_CALL(EnableEvent, 0x0C)
u32 DeliverEvent(u32 cls, u32 spec);
u32 OpenEvent(u32 cls, u32 spec, u32 mode, void (*handler)(void));
u32 CloseEvent(u32 event);
u32 TestEvent(u32 event);
u32 EnableEvent(u32 event);

#define EVENT_CLASS 0xF0000011u
#define SPEC_MARK 0x0020u
#define SPEC_CALL 0x0040u
#define MODE_CALL 0x1000u
#define MODE_MARK 0x2000u

u32 results[8];
volatile u32 handler_runs;

static void on_event(void) { handler_runs++; }

int main(void) {
    const u32 mark = OpenEvent(EVENT_CLASS, SPEC_MARK, MODE_MARK, 0);
    const u32 call = OpenEvent(EVENT_CLASS, SPEC_CALL, MODE_CALL, on_event);
    results[0] = mark;
    results[1] = call;
    results[2] = TestEvent(mark); /* opened, not enabled: 0 */
    EnableEvent(mark);
    EnableEvent(call);
    DeliverEvent(EVENT_CLASS, SPEC_MARK);
    DeliverEvent(EVENT_CLASS, SPEC_CALL);
    results[3] = TestEvent(mark); /* delivered: 1 */
    results[4] = TestEvent(mark); /* re-armed by the test: 0 */
    results[5] = handler_runs;
    results[6] = CloseEvent(mark);
    results[7] = 0x600DF00Du;
    return 0;
}
