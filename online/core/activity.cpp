// The running activity's small readings: the room code as shown and the
// activity's lobby address.
#include "online/core/activity.h"

#include "online/core/lobby_url.h"

namespace online_core {

std::string Activity::room_code_text() const
{
    return room_code.size() == 6 ? room_code.substr(0, 3) + "-" + room_code.substr(3) : std::string();
}

bool Activity::lobby_address(tr::line& error)
{
    lobby_url = online_detail::lobby_base(settings);
    if (lobby_url.empty()) {
        error = tr::line(tr::NO_LOBBY);
        return false;
    }
    if (lobby_url.rfind("https://", 0) != 0 && !online_detail::lobby_local(lobby_url)) {
        error = tr::line(tr::LOBBY_NOT_HTTPS);
        return false;
    }
    return true;
}

}  // namespace online_core
