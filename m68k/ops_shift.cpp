#include "m68k/core.h"

namespace m68k {

void add_shift_ops(Handler*) {}

}  // namespace m68k
