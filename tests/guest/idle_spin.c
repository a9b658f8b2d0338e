#include "guest.h"

/* Leaves a mark, then waits in "j ." for ever: the idle loop that the run
   skips over to the next device event. */
u32 spin_mark;

int main(void) {
    spin_mark = 0x5917u;
    __asm__ volatile(".set push\n.set noreorder\n1: j 1b\nnop\n.set pop");
    return 0;
}
