// The atomic file writes live below the host, beside the settings that use
// them too; the host's callers keep their names.
#pragma once
#include "settings/file_write.h"

namespace host {

using settings::rename_into_place;
using settings::write_file_atomic;
using settings::write_file_atomic_with;

}  // namespace host
