#include "m68k/core.h"

namespace m68k {

void add_flow_ops(Handler*) {}

}  // namespace m68k
