#include "guest.h"

/* Sites that mod hooks watch: a load whose address a hook may move and an
   add a hook may see before it runs; and a call into the reserved window
   of native guest functions when the test asks for it. */
__asm__(".text\n.set push\n.set noreorder\n"
        ".globl load_cell\nload_cell:\n.globl load_site\nload_site:\nlw $v0, 0($a0)\nnop\njr $ra\nnop\n"
        ".globl add_one\nadd_one:\n.globl add_site\nadd_site:\naddiu $v0, $a0, 1\njr $ra\nnop\n"
        ".set pop\n");
u32 load_cell(volatile u32* p);
u32 add_one(u32 x);

typedef u32 (*Native2)(u32, u32);

volatile u32 cells[2] = {11, 22};
volatile u32 call_native = 1; /* in data, so that the test may clear it after loading */
u32 loaded, added, native_sum;

int main(void) {
    loaded = load_cell(cells);
    added = add_one(41);
    if (call_native) native_sum = ((Native2)0x8F000100u)(6, 7);
    return 0;
}
