// Names of test screenshots come from input scripts and environment
// variables and are joined into paths under the shots folder ("build/host_"
// + name + ".png"): only letters, digits, ".", "_" and "-" are taken, so no
// name can reach another folder ("/", "..") or hide a control character.
#pragma once
#include <string_view>

namespace host {

// Whether `name` may be joined into a screenshot's path: 1 to 128
// characters of [A-Za-z0-9._-] (128 keeps the file name under the system's
// 255-byte limit with any prefix and suffix the tools add).
bool shot_name_ok(std::string_view name);

}  // namespace host
