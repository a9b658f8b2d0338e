// Until private voices exist, nothing can restore them.
#include "devices/spu_banks.h"

bool spu_private_voices_available() { return false; }
