// The wide select screen in the running program: the picture drawing's two
// hooks (the side pictures and the reset between visits), with the kept
// fills read from the data folder.
#pragma once
#include <string>

#include "host/wide_select/wide_select.h"

namespace host {

struct PictureState;

// Installs the hooks on `picture` and sets its option; reads
// "wide_select.cache" from `data_folder` when that is not empty. `log`
// takes whole lines.
void link_wide_select(PictureState& picture, const wide_select::Switches& switches, const std::string& data_folder,
                      std::function<void(const std::string&)> log);

}  // namespace host
