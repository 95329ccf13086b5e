// This side's description for the lobby: what it runs, who it is, where the
// other player can reach it, what it accepts.
#include <cstdio>

#include "online/online.h"

std::string Online::me_json(const std::string& extra) const
{
    std::vector<std::string> cands;
    if (match_.room_link)
        cands = match_.room_link->candidates();
    if (act.quick)
        std::erase_if(cands, online_detail::private_candidate);
    std::string j = "{\"game\":" + json_quote(match_.identity.game);
    j += ",\"version\":" + json_quote(match_.identity.version);
    j += ",\"content\":" + json_quote(online_detail::hex(match_.identity.content));
    j += ",\"name\":" + json_quote(match_.identity.name);
    j += ",\"cands\":" + json_list(cands);
    j += ",\"relay\":" + json_quote(match_.room_link ? match_.room_link->relay_address() : std::string());
    if (!match_.pool.empty()) {
        j += ",\"pool\":" + json_quote(match_.pool);
        j += ",\"accepts\":" + json_list(match_.accepts);
    }
    j += ",\"watchable\":true";
    if (act.quick)
        j += act.settings.quick_listed ? ",\"qm_listed\":true" : ",\"qm_listed\":false";
    j += extra;
    j += '}';
    return j;
}
