// The build's identity: the date and the source revision the tree was
// configured with (the build system passes them in), and with the version
// the id that the settings' GPU failure list and the GPU start's crash marker
// hold, so a new build tries the GPU again.
#pragma once

namespace host {

// "Nov 29 2026", in the form of the compiler's __DATE__.
const char* build_date();
// Seven hexadecimal digits, or "outside-git" for a build from sources that
// were not a git checkout.
const char* build_revision();

}  // namespace host
