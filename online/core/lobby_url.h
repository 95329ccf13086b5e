// Which lobby the online areas talk to: the built-in one or KX_LOBBY, the
// player's own setting, and whether an address is this machine's.
#pragma once

#include <string>

#include "settings/settings.h"

namespace online_detail {

// KX_LOBBY when set, else the built-in lobby; no trailing slashes.
std::string lobby_default();
// The lobby's base address for these settings.
std::string lobby_base(const settings::OnlineSettings& s);
// An "http://" address of this machine (loopback by name or number, an
// optional port): the one plain-HTTP lobby allowed.
bool lobby_local(const std::string& url);

}  // namespace online_detail
