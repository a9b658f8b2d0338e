#include "guest.h"

/* Copies a small function above the overlay floor and calls it twice, as a
 * game calls code it loaded at run time: mix(a, b, out) stores and returns
 * a * 3 + b. */
__asm__(".set push\n"
        ".set noreorder\n"
        ".globl mix_src\n"
        ".globl mix_src_end\n"
        "mix_src:\n"
        "  sll  $2, $4, 1\n"
        "  addu $2, $2, $4\n"
        "  addu $2, $2, $5\n"
        "  jr   $31\n"
        "  sw   $2, 0($6)\n"
        "mix_src_end:\n"
        ".set pop\n");
extern u32 mix_src[], mix_src_end[];

#define MIX_DEST ((u32 *)0x80100100u)
typedef u32 (*mix_fn)(u32 a, u32 b, u32 *out);

u32 results[2];

int main(void) {
    for (u32 *s = mix_src, *d = MIX_DEST; s < mix_src_end; s++, d++) *d = *s;
    BARRIER();
    mix_fn mix = (mix_fn)MIX_DEST;
    u32 first = mix(5, 7, &results[0]);
    u32 second = mix(first, 1, &results[1]);
    return (int)(first + second);
}
