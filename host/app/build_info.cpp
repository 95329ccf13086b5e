#include "host/app/build_info.h"

// The build system defines both for this file alone, so a new identity
// recompiles nothing else.
#ifndef KX3_BUILD_DATE
#error "KX3_BUILD_DATE comes from the build's configuration"
#endif
#ifndef KX3_BUILD_REVISION
#error "KX3_BUILD_REVISION comes from the build's configuration"
#endif

namespace host {

const char* build_date() { return KX3_BUILD_DATE; }
const char* build_revision() { return KX3_BUILD_REVISION; }

}  // namespace host
