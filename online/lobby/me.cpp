// This side's description for the lobby: what it runs, who it is, where the
// other player can reach it, what it accepts.
#include <cstdio>

#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

namespace online_lobby {

std::string Lobby::me_json(const std::string& extra) const
{
    std::vector<std::string> cands;
    if (match.room_link)
        cands = match.room_link->candidates();
    if (act.quick)
        std::erase_if(cands, online_detail::private_candidate);
    std::string j = "{\"game\":" + json_quote(match.identity.game);
    j += ",\"version\":" + json_quote(match.identity.version);
    j += ",\"content\":" + json_quote(online_detail::hex(match.identity.content));
    j += ",\"name\":" + json_quote(match.identity.name);
    j += ",\"cands\":" + json_list(cands);
    j += ",\"relay\":" + json_quote(match.room_link ? match.room_link->relay_address() : std::string());
    if (!match.pool.empty()) {
        j += ",\"pool\":" + json_quote(match.pool);
        j += ",\"accepts\":" + json_list(match.accepts);
    }
    j += ",\"watchable\":true";
    if (act.quick)
        j += act.settings.quick_listed ? ",\"qm_listed\":true" : ",\"qm_listed\":false";
    j += extra;
    j += '}';
    return j;
}

}  // namespace online_lobby
