// This side's description for the lobby: what it runs, who it is, where the
// other player can reach it, what it accepts.
#include <cstdio>

#include "online/online.h"

std::string Online::me_json(const std::string& extra) const
{
    std::vector<std::string> cands;
    if (room_link)
        cands = room_link->candidates();
    if (act.quick)
        std::erase_if(cands, online_detail::private_candidate);
    std::string j = "{\"game\":" + json_quote(identity.game);
    j += ",\"version\":" + json_quote(identity.version);
    j += ",\"content\":" + json_quote(online_detail::hex(identity.content));
    j += ",\"name\":" + json_quote(identity.name);
    j += ",\"cands\":" + json_list(cands);
    j += ",\"relay\":" + json_quote(room_link ? room_link->relay_address() : std::string());
    if (!pool.empty()) {
        j += ",\"pool\":" + json_quote(pool);
        j += ",\"accepts\":" + json_list(accepts);
    }
    j += ",\"watchable\":true";
    if (act.quick)
        j += act.settings.quick_listed ? ",\"qm_listed\":true" : ",\"qm_listed\":false";
    j += extra;
    j += '}';
    return j;
}
