#include "guest.h"

/* A screen-X cull as games write it: an object whose X lies outside 0..319
   is skipped. main returns a mask of the objects kept and leaves the address
   of the cull test in the first scratchpad word, so that a test can name it
   as a widescreen site. */

extern char cull_site[];
static const int xs[5] = {-30, 10, 300, 350, -100};

__attribute__((noinline)) static int on_screen(int x) {
    int r;
    /* noreorder: the assembler must not move the test into a delay slot. */
    __asm__ volatile(".set push\n.set noreorder\n.globl cull_site\ncull_site:\n\tsltiu %0, %1, 320\n.set pop"
                     : "=r"(r)
                     : "r"(x));
    return r;
}

int main(void) {
    MMIO32(0x1F800000u) = (u32)cull_site;
    int kept = 0;
    for (int i = 0; i < 5; i++)
        if (on_screen(xs[i])) kept |= 1 << i;
    return kept;
}
