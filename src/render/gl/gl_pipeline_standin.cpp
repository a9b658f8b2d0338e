// Least texture banks, as the renderer core and presentation call them: no
// bank exists.
#include "render/gl/gl_internal.h"

namespace kxgl {

void end_hr_pass() {}
void texture_banks_delete_all() {}
void texture_bank_deselect() {}

}  // namespace kxgl
