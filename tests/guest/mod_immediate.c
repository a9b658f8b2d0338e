#include "guest.h"

/* One ADDIU whose immediate a mod may choose: add_five returns a0 + 5
   unless a selector replaces the 5. */
__asm__(".text\n.set push\n.set noreorder\n.globl add_five\nadd_five:\n"
        "jr $ra\n.globl immediate_site\nimmediate_site:\naddiu $v0, $a0, 5\n.set pop\n");
u32 add_five(u32 x);

u32 result;

int main(void) {
    result = add_five(100);
    return 0;
}
