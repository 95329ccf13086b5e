// Following a link handed to the program.
#include "host/online/link_follow.h"

#include "host/app/links.h"
#include "online/online.h"
#include "online/screens/online_menu.h"
#include "ui/menu/game_menu.h"
#include "ui/tr/tr.h"

namespace host {

// The checks run in order: the text must parse, the online side must not refuse links now, and the
// link must name the running edition. A failure there returns false; past them the result is true
// even when `follow_link` fails, because the Online page was asked by then.
bool follow_link_text(Online& online, settings::OnlineSettings& settings, game_menu& menu,
                      const std::string& running_set, const std::string& text, const LinkHooks& hooks)
{
    const auto log = [&](const std::string& line) {
        if (hooks.log)
            hooks.log(line);
    };
    const auto toast = [&](const std::string& line) {
        if (hooks.toast)
            hooks.toast(line, 4);
    };
    links::Link parsed;
    if (!links::parse(text, parsed)) {
        // Only the first 40 characters are logged, since the text comes from outside and can be of
        // any length.
        log("links: not a link this game takes: " + Online::log_masked(text.substr(0, 40)) + "\n");
        return false;
    }
    const std::string what = "links: " + parsed.verb + " " + parsed.code;
    const tr::line refused = online_menu::link_refused(online);
    if (!refused.str().empty()) {
        toast(refused.str());
        log(what + ": not now (" + refused.en() + ")\n");
        return false;
    }
    if (parsed.game != running_set) {
        toast(tr::get(parsed.game == "kx3bn" ? tr::LINK_IS_BRENNIK : tr::LINK_IS_TAVRIN));
        return false;
    }
    // Taken before the call below, which is handed the settings and could change the name.
    const bool asks_name = parsed.verb != "watch" && settings.name.empty();
    tr::line err;
    // The save callback holds its own copy of the hook, so it does not depend on `hooks` still
    // being there.
    const bool ok = online_menu::follow_link(
        online, settings, menu, [save = hooks.save] { if (save) save(); }, parsed.verb, parsed.code,
        [&] { if (hooks.open_menu) hooks.open_menu(); }, err);
    if (ok) {
        log(what + (asks_name ? " (a name asked for first)" : "") + "\n");
        return true;
    }
    // The Online page the link opened does not carry the reason: it is shown here.
    toast(err.str());
    log(what + ": " + err.en() + "\n");
    return true;
}

}  // namespace host
