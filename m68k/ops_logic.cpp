#include "m68k/core.h"

namespace m68k {

void add_logic_ops(Handler*) {}

}  // namespace m68k
