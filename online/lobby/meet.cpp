// Meeting the opponent as the joining side: what the lobby says about the
// host is kept, the terms are settled, and the session starts over the room
// link towards the host's addresses.
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

namespace online_lobby {

void Lobby::joined(const kxnet::json::Value& answer)
{
    auto text = [&answer](const char* key) {
        const kxnet::json::Value& v = answer[key];
        return v.kind == 3 ? v.text : std::string();
    };
    // The caller has refused an answer without a usable token; this only reads it.
    match.token = 0;
    online_detail::session_token(text("token"), match.token);
    match.peer_name = text("name");
    match.peer_country = online_detail::country(text("country"));
    const std::string wid = text("wid");
    if (wid.size() == 6)
        watch.watch_code = online_menu::clean_code(wid);
    if (!match.use_terms(text("as"), text("them"))) {
        room_failed(tr::line(tr::MATCHED_UNPLAYABLE));
        return;
    }
    std::vector<std::string> cands;
    for (const kxnet::json::Value& c : answer["cands"].items)
        if (c.kind == 3)
            cands.push_back(c.text);
    const std::string relay = text("relay");
    match.room_link->set_peer(cands, relay, false);
    match.room_session(false);
    act.lobby_step = 6;
    online_detail::log("found room " + act.room_code_text() + " (" + online_menu::clean_name(match.peer_name) +
                       "): their addresses " + online_detail::mask_list(cands) + ", relay " +
                       online_detail::mask_endpoint(relay) + "; connecting");
}

}  // namespace online_lobby
