// The reading of a failed lobby answer as a text for the player.
#include "online/core/codes.h"
#include "online/core/text.h"
#include "online/lobby/lobby.h"

namespace online_detail {

// Status 0 means nothing answered. Otherwise the reply's "error" word picks the text, and a word
// not listed here ends in the general problem line with the HTTP status.
tr::line lobby_answer(const kxnet::http::Reply& reply, const std::string& code, const std::string& version)
{
    if (reply.status == 0)
        return tr::line(tr::ONLINE_DOWN);
    kxnet::json::Value v;
    kxnet::json::parse(reply.body, v);  // a cut-off body still gives what came before the fault
    const kxnet::json::Value& e = v["error"];
    // A missing or non-text "error" becomes an empty string, which matches no case below.
    const std::string error = e.kind == 3 ? e.text : std::string();
    const tr::line code_line = tr::line::plain(code);
    if (error == "no_room")
        return tr::line(tr::LOBBY_NO_ROOM, {{"code", code_line}});
    if (error == "full")
        return tr::line(tr::LOBBY_ROOM_FULL, {{"code", code_line}});
    if (error == "rom")
        return tr::line(tr::LOBBY_HOST_OTHER_ROM);
    if (error == "game")
        return tr::line(tr::LOBBY_OTHER_GAME);
    if (error == "busy")
        return tr::line(tr::LOBBY_BUSY);
    if (error == "version") {
        const kxnet::json::Value& h = v["host_version"];
        const std::string theirs = h.kind == 3 ? h.text : std::string();
        tr::line apart = version_mismatch_line(theirs, version);
        if (!apart.empty())
            return apart;
        std::string shown;
        // The host's version comes from the reply, so only letters, digits and + - . _ are shown,
        // at most 40 of them: "1.2 <b>" becomes "1.2b". If nothing is left, the text names this
        // side's version alone.
        for (char c : theirs) {
            if (shown.size() == 40)
                break;
            if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
                c == '.' || c == '_')
                shown += c;
        }
        if (!shown.empty())
            return tr::line(tr::LOBBY_HOST_VERSION,
                            {{"theirs", tr::line::plain(shown)}, {"mine", tr::line::plain(version)}});
        return tr::line(tr::LOBBY_HOST_OTHER_VERSION, {{"mine", tr::line::plain(version)}});
    }
    return tr::line(tr::LOBBY_PROBLEM, {{"status", tr::line::plain(std::to_string(reply.status))}});
}

}  // namespace online_detail
